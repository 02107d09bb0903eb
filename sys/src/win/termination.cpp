#include "sys/src/termination.hpp"

#include <mutex>

#include <windows.h>

#include "sys/src/win/console_code_page.hpp"

namespace kvx::sys {
namespace {

// Called by the system on a thread of its own for the console's Ctrl+C,
// Ctrl+Break and close and for the end of the session.
BOOL WINAPI on_console_event(DWORD event) {
  if (!detail::run_termination_handler()) {
    // The system's way: the process ends without its atexit handlers, so
    // the parent's console gets its code page back here.
    win::restore_console_code_page();
    return FALSE;
  }
  switch (event) {
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The system ends the process as soon as this returns: it waits here
      // while the program closes itself, until the program's end or the
      // system's own time limit comes first.
      Sleep(INFINITE);
      return TRUE;
    default:
      return TRUE;
  }
}

}  // namespace

void watch_termination_signals() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A program started with Ctrl+C ignored (a new process group) takes it
    // all the same.
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(on_console_event, TRUE);
  });
}

}  // namespace kvx::sys
