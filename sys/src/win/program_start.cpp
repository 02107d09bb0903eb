#include "sys/src/program_start.hpp"

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

#include <windows.h>

#include <shellapi.h>

#include "sys/src/win/console_code_page.hpp"
#include "sys/src/win/wide.hpp"

namespace kvx::sys {
namespace {

// A standard handle that leads somewhere: a console, a pipe or a file.
bool leads_somewhere(DWORD which) {
  HANDLE h = GetStdHandle(which);
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}

// The parent console's own code page while it is set to UTF-8, else 0.
std::atomic<UINT> g_console_code_page{0};

std::terminate_handler g_previous_terminate = nullptr;

// An unhandled exception ends the program through abort, which runs no
// atexit handler: the console gets its code page back first.
[[noreturn]] void on_terminate() {
  win::restore_console_code_page();
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

void restore_at_exit() {
  win::restore_console_code_page();
}

// Points a C stream, and the standard handle behind it, at the console.
void to_console(FILE* stream, DWORD which) {
  if (std::freopen("CONOUT$", "w", stream) == nullptr) return;
  SetStdHandle(which, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
}

}  // namespace

void win::restore_console_code_page() {
  // The console is the parent's: its code page is given back as it was,
  // once.
  if (const UINT code_page = g_console_code_page.exchange(0); code_page != 0)
    SetConsoleOutputCP(code_page);
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide_args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide_args == nullptr) {
    // Without the system's split, the C runtime's is all there is.
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
  }
  std::vector<std::string> args;
  args.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) args.push_back(win::utf8(wide_args[i]));
  LocalFree(wide_args);
  return args;
}

void attach_parent_console() {
  static std::once_flag once;
  std::call_once(once, [] {
    const bool out = leads_somewhere(STD_OUTPUT_HANDLE);
    const bool err = leads_somewhere(STD_ERROR_HANDLE);
    if ((!out || !err) && AttachConsole(ATTACH_PARENT_PROCESS)) {
      if (!out) to_console(stdout, STD_OUTPUT_HANDLE);
      if (!err) to_console(stderr, STD_ERROR_HANDLE);
      const UINT code_page = GetConsoleOutputCP();
      if (code_page != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
        g_console_code_page = code_page;
        std::atexit(restore_at_exit);
        g_previous_terminate = std::set_terminate(on_terminate);
      }
    }
    // The program's texts end their lines with "\n" alone, as on Linux.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
  });
}

void exit_now(int code) {
  win::restore_console_code_page();
  std::_Exit(code);
}

std::string_view os_name() {
  return "windows";
}

}  // namespace kvx::sys
