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
// `flags` for CreateProcessW; gives its exit code. Standard handles lead
// nowhere, as for a program started from a console without redirection.
DWORD run_self(const std::wstring& filter, const std::wstring& args, DWORD flags) {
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
                      &start, &process)) {
    ADD_FAILURE() << win::last_error().message();
    return 1000;
  }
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

// The child of the console's owner: attaches to its console, which is then
// UTF-8, and ends at once (7) or the ordinary way; 8 when the console's
// code page was not UTF-8 while attached.
TEST(ProgramStart, DISABLED_AttachesAndEndsAtOnce) {
  attach_parent_console();
  exit_now(GetConsoleOutputCP() == CP_UTF8 ? 7 : 8);
}

TEST(ProgramStart, DISABLED_AttachesAndEndsAsUsual) {
  attach_parent_console();
  if (GetConsoleOutputCP() != CP_UTF8) std::exit(8);
}

// The console's owner, in a console of its own: sets its code page, runs
// the child named by its last argument and ends with what it saw: 0 when
// its code page is its own again, else 100 + the child's exit code, or 300
// when the code page could not be set.
TEST(ProgramStart, DISABLED_OwnsTheConsole) {
  if (!SetConsoleOutputCP(kParentCodePage)) std::_Exit(300);
  const std::vector<std::string> args = program_arguments(__argc, __argv);
  const DWORD child = run_self(win::wide(args.back()), L"", DETACHED_PROCESS);
  const bool restored = GetConsoleOutputCP() == kParentCodePage;
  std::_Exit(restored && (child == 7 || child == 0) ? 0 : 100 + static_cast<int>(child));
}

TEST(ProgramStart, TheParentsConsoleGetsItsCodePageBackOnEveryEnd) {
  for (const wchar_t* child : {L"ProgramStart.DISABLED_AttachesAndEndsAtOnce",
                               L"ProgramStart.DISABLED_AttachesAndEndsAsUsual"}) {
    EXPECT_EQ(run_self(L"ProgramStart.DISABLED_OwnsTheConsole", child, CREATE_NEW_CONSOLE), 0u)
        << win::utf8(child);
  }
}

}  // namespace
}  // namespace kvx::sys
