// How the test support starts a program on Windows: its own command line,
// environment and standard handles.
#pragma once

#include <windows.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "base/src/win/wide.hpp"
#include "sys/src/spawn.hpp"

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

// Starts `program` with `args` (quoted as the OS layer quotes every
// program's arguments), exactly the environment `env` and the given
// standard handles, which must be inheritable. False when it cannot start;
// else `process` holds its handles.
inline bool start_process(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env, HANDLE in, HANDLE out,
                          HANDLE err, DWORD flags, PROCESS_INFORMATION& process) {
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::wstring command_line = win::wide(sys::join_arguments(words));
  std::wstring block = environment_block(env);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  process = {};
  const std::wstring path = win::wide(program);
  return CreateProcessW(path.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | flags, block.data(), nullptr, &startup,
                        &process) != FALSE;
}

}  // namespace kvx::testing
