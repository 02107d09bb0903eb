/*
 * Runs this test program again as a child and owns it through its process handle. A null handle
 * marks a child that never started or was moved from; wait, kill and the destructor all check for
 * it first.
 */
#include "sys/tests/win/child_process.hpp"

#include <thread>
#include <utility>

#include "sys/src/win/wide.hpp"

namespace kvx::sys::testing {
namespace {

// One argument as the C runtime splits a command line again.
std::wstring quoted(const std::wstring& arg) {
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only before a quote: n of them become 2n + 1, so a\"b is written
    // with three. Before other characters they stay as they are.
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  // Trailing backslashes are doubled so that they do not escape the closing quote.
  out.append(2 * backslashes, L'\\');
  return out + L"\"";
}

}  // namespace

ChildProcess ChildProcess::start(const std::string& role, const std::vector<std::string>& args) {
  wchar_t self[MAX_PATH * 4] = {};
  GetModuleFileNameW(nullptr, self, static_cast<DWORD>(std::size(self)));
  std::wstring line = quoted(self) + L" --kvx-child " + quoted(win::wide(role));
  for (const auto& a : args) line += L" " + quoted(win::wide(a));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ChildProcess child;
  // CreateProcessW may write into the command line, so it gets a mutable buffer.
  if (CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    CloseHandle(pi.hThread);
    child.process_ = pi.hProcess;
    child.pid_ = pi.dwProcessId;
  }
  return child;
}

// Clearing the source's handle keeps its destructor from ending the child.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : process_(std::exchange(other.process_, nullptr)), pid_(other.pid_) {}

ChildProcess::~ChildProcess() {
  if (!process_) return;
  kill();
  CloseHandle(process_);
}

std::optional<DWORD> ChildProcess::wait(std::chrono::milliseconds limit) {
  if (!process_ ||
      WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
    return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  return code;
}

void ChildProcess::kill() {
  // A zero wait only asks whether the child still runs.
  if (process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
    TerminateProcess(process_, 99);
    // TerminateProcess returns before the process is gone, so this waits for its end.
    WaitForSingleObject(process_, 10000);
  }
}

bool wait_for_file(const std::filesystem::path& path, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace kvx::sys::testing
