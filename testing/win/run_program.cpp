#include "testing/run_program.hpp"

#include <algorithm>
#include <chrono>
#include <string>

#include <windows.h>

#include "base/src/win/wide.hpp"
#include "testing/win/start_process.hpp"

namespace kvx::testing {
namespace {

// Takes what a pipe holds now into `sink`; false once the pipe has ended
// (no writer is left) and is empty.
bool take(HANDLE pipe, std::string* sink) {
  DWORD available = 0;
  if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
  while (available > 0) {
    char buf[4096];
    DWORD n = 0;
    if (!ReadFile(pipe, buf, std::min<DWORD>(available, sizeof buf), &n, nullptr) || n == 0)
      return false;
    sink->append(buf, n);
    available -= n;
  }
  return true;
}

}  // namespace

// Runs `program` with `args` and exactly the environment `env` (Windows
// programs need some of the system's variables, such as SystemRoot: the
// caller gives them), standard input from NUL; collects both output streams.
// A run that takes longer than `limit` is ended (and fails the test through
// its code).
Outcome run_program(const std::string& program, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env,
                    std::chrono::milliseconds limit) {
  Outcome run;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
  if (!CreatePipe(&out_read, &out_write, &inherit, 0)) return run;
  if (!CreatePipe(&err_read, &err_write, &inherit, 0)) {
    CloseHandle(out_read);
    CloseHandle(out_write);
    return run;
  }
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  HANDLE null_in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr);

  PROCESS_INFORMATION process{};
  const bool started =
      start_process(program, args, env, null_in, out_write, err_write, CREATE_NO_WINDOW, process);
  // Taken before the handles are closed, which may set it again.
  const DWORD start_error = started ? 0 : GetLastError();
  CloseHandle(out_write);
  CloseHandle(err_write);
  if (null_in != INVALID_HANDLE_VALUE) CloseHandle(null_in);
  if (!started) {
    CloseHandle(out_read);
    CloseHandle(err_read);
    // The system's reason tells a program that is not there from one that
    // died while it started (Wine's 1359 under a loaded machine).
    run.err = "cannot start " + program + " (os error " + std::to_string(start_error) + ")";
    return run;
  }
  CloseHandle(process.hThread);
  // Both streams are read until every writer (the program and whatever it
  // started with them) has closed them, as on Linux.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool out_open = true, err_open = true, ended_early = false;
  while (out_open || err_open) {
    if (std::chrono::steady_clock::now() > deadline) {
      TerminateProcess(process.hProcess, 1);
      ended_early = true;
      break;
    }
    const size_t before = run.out.size() + run.err.size();
    if (out_open) out_open = take(out_read, &run.out);
    if (err_open) err_open = take(err_read, &run.err);
    if (run.out.size() + run.err.size() == before) Sleep(10);
  }
  CloseHandle(out_read);
  CloseHandle(err_read);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  if (!ended_early && GetExitCodeProcess(process.hProcess, &code))
    run.code = static_cast<int>(code);
  CloseHandle(process.hProcess);
  return run;
}

std::map<std::string, std::string> current_environment() {
  // The wide block: the C runtime's narrow copy holds the code page's bytes.
  std::map<std::string, std::string> env;
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return env;
  for (const wchar_t* e = block; *e; e += wcslen(e) + 1) {
    std::wstring_view entry(e);
    // Names such as "=C:" (the drive's current folder) begin with '='.
    const size_t eq = entry.find(L'=', 1);
    if (eq != std::wstring_view::npos)
      env.emplace(win::utf8(entry.substr(0, eq)), win::utf8(entry.substr(eq + 1)));
  }
  FreeEnvironmentStringsW(block);
  return env;
}

}  // namespace kvx::testing
