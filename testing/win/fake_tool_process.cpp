/*
 * Gives the fake tool its own path and process id, raw output to the standard handles, and a
 * sleeping child. That child is this same program started without arguments, told apart by an
 * environment variable that start_sleeper sets and is_sleeper reads.
 */
#include <windows.h>

#include "testing/fake_tool/fake_tool_process.hpp"
#include "testing/win/fake_program.hpp"

namespace kvx::testing::fake_tool {
namespace {

// The variable that marks the sleeping child; the fake's arguments stay
// those of the tool it stands in for.
constexpr const wchar_t* kSleeper = L"KVX_FAKE_TOOL_SLEEPER";

}  // namespace

std::filesystem::path own_program() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A result that fills the buffer was cut off, so the buffer doubles: 260, 520, 1040.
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
  SetEnvironmentVariableW(kSleeper, L"1");
  const uint32_t pid = fake_program::start_again({}, true);
  // Left set, it would make this process count as a sleeper too.
  SetEnvironmentVariableW(kSleeper, nullptr);
  return pid;
}

bool is_sleeper() {
  return GetEnvironmentVariableW(kSleeper, nullptr, 0) > 0;
}

}  // namespace kvx::testing::fake_tool
