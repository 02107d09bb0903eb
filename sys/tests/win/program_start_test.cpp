// The start of a Windows program: its arguments as UTF-8 whatever the ANSI
// code page, and its output byte for byte. The test program runs itself as
// the child whose output it reads. That a program of the window kind shows
// its output in the cmd.exe window that started it (AttachConsole) only a
// real console shows: under Wine the program's console is the terminal.
#include "sys/src/program_start.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <windows.h>

#include <gtest/gtest.h>

#include "sys/src/termination.hpp"
#include "sys/src/win/wide.hpp"

namespace kvx::sys {
namespace {

constexpr std::string_view kBegin = "<<args>>\n", kEnd = "<<end>>\n";

// Runs this test program with `args` after a filter that runs only the
// child below; gives what it wrote to its standard output.
std::string run_child(const std::wstring& args) {
  wchar_t self[MAX_PATH];
  EXPECT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  std::wstring command = L"\"" + std::wstring(self) +
                         L"\" --gtest_also_run_disabled_tests "
                         L"--gtest_filter=ProgramStart.DISABLED_ChildWritesItsArguments " +
                         args;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  EXPECT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 0));
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  start.hStdOutput = write_end;
  start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(self, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &start, &process);
  CloseHandle(write_end);
  std::string out;
  if (started) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0)
      out.append(buffer, got);
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  CloseHandle(read_end);
  EXPECT_TRUE(started) << win::last_error().message();
  return out;
}

// The child: its arguments after the filter, one a line, between markers.
TEST(ProgramStart, DISABLED_ChildWritesItsArguments) {
  attach_parent_console();
  const std::vector<std::string> args = program_arguments(__argc, __argv);
  std::string text(kBegin);
  for (size_t i = 3; i < args.size(); ++i) text += args[i] + "\n";
  text += kEnd;
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

TEST(ProgramStart, ArgumentsArriveAsUtf8AndLinesKeepTheirEnds) {
  const std::string out =
      run_child(L"plain \"with blank\" Gr\u00fc\u00dfe \u2713\u65e5\u672c \"\\\"quoted\\\"\"");
  const size_t begin = out.find(kBegin), end = out.find(kEnd);
  ASSERT_NE(begin, std::string::npos) << out;
  ASSERT_NE(end, std::string::npos) << out;
  EXPECT_EQ(out.substr(begin + kBegin.size(), end - begin - kBegin.size()),
            "plain\nwith blank\nGr\xc3\xbc\xc3\x9f"
            "e\n\xe2\x9c\x93\xe6\x97\xa5\xe6\x9c\xac\n"
            "\"quoted\"\n");
}

// ---- The parent's console after the end -----------------------------------

// Starts this test program with only the test `filter` and `args` and
// `flags` for CreateProcessW. Standard handles lead nowhere, as for a
// program started from a console without redirection.
PROCESS_INFORMATION start_self(const std::wstring& filter, const std::wstring& args, DWORD flags) {
  wchar_t self[MAX_PATH];
  EXPECT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  std::wstring command = L"\"" + std::wstring(self) +
                         L"\" --gtest_also_run_disabled_tests --gtest_filter=" + filter + L" " +
                         args;
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                      &start, &process))
    ADD_FAILURE() << win::last_error().message();
  return process;
}

// Its exit code, after ending it when it runs longer than a minute.
DWORD exit_code_of(const PROCESS_INFORMATION& process) {
  if (!process.hProcess) return 1000;
  DWORD code = 1001;
  if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0)
    GetExitCodeProcess(process.hProcess, &code);
  else
    TerminateProcess(process.hProcess, 1002);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return code;
}

constexpr UINT kParentCodePage = 850;

// The children of the console's owner: each attaches to its console, which
// is then UTF-8 (8 when it is not), and ends at once (7), the ordinary way
// (0), or by the console's Ctrl+C without a handler of its own, the
// system's way.
TEST(ProgramStart, DISABLED_AttachesAndEndsAtOnce) {
  attach_parent_console();
  exit_now(GetConsoleOutputCP() == CP_UTF8 ? 7 : 8);
}

TEST(ProgramStart, DISABLED_AttachesAndEndsAsUsual) {
  attach_parent_console();
  if (GetConsoleOutputCP() != CP_UTF8) std::exit(8);
}

TEST(ProgramStart, DISABLED_AttachesAndWaitsForCtrlC) {
  watch_termination_signals();
  attach_parent_console();
  if (GetConsoleOutputCP() != CP_UTF8) std::_Exit(8);
  Sleep(30000);
  std::_Exit(9);
}

// The console's owner, in a console of its own: sets its code page, runs
// the child named by its last argument (sending Ctrl+C to the console once
// the child has attached, when the child waits for it) and ends with what
// it saw: 0 when its code page is its own again after the child's end,
// else 100 + the child's exit code, or 300 when the code page could not be
// set.
TEST(ProgramStart, DISABLED_OwnsTheConsole) {
  if (!SetConsoleOutputCP(kParentCodePage)) std::_Exit(300);
  const std::wstring child = win::wide(program_arguments(__argc, __argv).back());
  PROCESS_INFORMATION process = start_self(child, L"", DETACHED_PROCESS);
  bool interrupted = false;
  if (child.ends_with(L"CtrlC")) {
    // The child has attached when the console is UTF-8; the Ctrl+C is for
    // the child alone.
    for (int i = 0; i < 3000 && GetConsoleOutputCP() != CP_UTF8; ++i) Sleep(10);
    SetConsoleCtrlHandler(nullptr, TRUE);
    interrupted = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  }
  const DWORD code = exit_code_of(process);
  const bool ended = code == 7 || code == 0 || (interrupted && code == STATUS_CONTROL_C_EXIT);
  const bool restored = GetConsoleOutputCP() == kParentCodePage;
  std::_Exit(restored && ended ? 0 : 100 + static_cast<int>(code % 1000));
}

TEST(ProgramStart, TheParentsConsoleGetsItsCodePageBackOnEveryEnd) {
  for (const wchar_t* child : {L"ProgramStart.DISABLED_AttachesAndEndsAtOnce",
                               L"ProgramStart.DISABLED_AttachesAndEndsAsUsual",
                               L"ProgramStart.DISABLED_AttachesAndWaitsForCtrlC"}) {
    EXPECT_EQ(exit_code_of(
                  start_self(L"ProgramStart.DISABLED_OwnsTheConsole", child, CREATE_NEW_CONSOLE)),
              0u)
        << win::utf8(child);
  }
}

}  // namespace
}  // namespace kvx::sys
