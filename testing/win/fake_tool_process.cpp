#include <windows.h>

#include <shellapi.h>

#include "base/src/win/wide.hpp"
#include "testing/fake_tool/fake_tool_process.hpp"

namespace kvx::testing::fake_tool {
namespace {

// The variable that marks the sleeping child; the fake's arguments stay
// those of the tool it stands in for.
constexpr const wchar_t* kSleeper = L"KVX_FAKE_TOOL_SLEEPER";

}  // namespace

std::vector<std::string> arguments(int, char**) {
  int count = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(win::utf8(wargv[i]));
  LocalFree(wargv);
  return args;
}

std::filesystem::path own_program() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n < path.size()) return std::filesystem::path(path.substr(0, n));
    path.resize(path.size() * 2);
  }
}

void write_stream(int stream, const std::string& bytes) {
  HANDLE h = GetStdHandle(stream == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD done = 0;
  if (!bytes.empty()) WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
}

uint32_t own_pid() {
  return GetCurrentProcessId();
}

uint32_t start_sleeper() {
  const std::wstring program = own_program().wstring();
  std::wstring line = L"\"" + program + L"\"";
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  start.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  for (HANDLE h : {start.hStdInput, start.hStdOutput, start.hStdError})
    if (h && h != INVALID_HANDLE_VALUE)
      SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  SetEnvironmentVariableW(kSleeper, L"1");
  PROCESS_INFORMATION info{};
  const BOOL started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW, nullptr, nullptr, &start, &info);
  SetEnvironmentVariableW(kSleeper, nullptr);
  if (!started) return 0;
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return info.dwProcessId;
}

bool is_sleeper() {
  return GetEnvironmentVariableW(kSleeper, nullptr, 0) > 0;
}

}  // namespace kvx::testing::fake_tool
