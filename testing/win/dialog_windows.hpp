// The system's dialog windows (class "#32770": message boxes, the shell's
// file dialogs) as the tests look for them to answer them.
#pragma once

#include <windows.h>

#include <vector>

namespace kvx::testing {

// The visible top-level dialog windows of every process.
std::vector<HWND> visible_dialogs();
// A visible dialog window of this process; null when none shows.
HWND own_dialog();

}  // namespace kvx::testing
