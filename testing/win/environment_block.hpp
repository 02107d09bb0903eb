// The environment of a program a test starts on Windows, as CreateProcessW
// takes it (CREATE_UNICODE_ENVIRONMENT).
#pragma once

#include <windows.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "base/src/win/wide.hpp"

namespace kvx::testing {

// "name=value" entries, each ended by a zero, and a zero after the last.
// The block is sorted by name without regard to case, as the system keeps
// it; std::map sorts by bytes, which differs only for names that differ in
// case alone.
inline std::wstring environment_block(const std::map<std::string, std::string>& env) {
  std::vector<std::wstring> entries;
  for (const auto& [k, v] : env) entries.push_back(win::wide(k) + L'=' + win::wide(v));
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return _wcsicmp(a.c_str(), b.c_str()) < 0;
  });
  std::wstring block;
  for (const auto& e : entries) block += e + L'\0';
  return block + L'\0';
}

}  // namespace kvx::testing
