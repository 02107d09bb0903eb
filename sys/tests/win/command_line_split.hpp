// How a Windows program reads its command line (CommandLineToArgvW, the
// rules of the C runtime), for tests of what the OS layer writes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

#include <shellapi.h>

#include "sys/src/win/wide.hpp"

namespace kvx::sys::win {

inline std::vector<std::string> split_command_line(std::wstring_view line) {
  std::vector<std::string> out;
  int count = 0;
  const std::wstring text(line);
  wchar_t** words = CommandLineToArgvW(text.c_str(), &count);
  if (!words) return out;
  for (int i = 0; i < count; ++i) out.push_back(utf8(words[i]));
  LocalFree(words);
  return out;
}

inline std::vector<std::string> split_command_line(std::string_view line) {
  return split_command_line(wide(line));
}

}  // namespace kvx::sys::win
