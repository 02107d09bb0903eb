/*
 * Collects the visible top-level windows of the dialog class and picks from them the first that
 * this process owns.
 */
#include "testing/win/dialog_windows.hpp"

#include <string_view>

namespace kvx::testing {

std::vector<HWND> visible_dialogs() {
  std::vector<HWND> found;
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        // Room for "#32770" and more; a longer class name is cut short and cannot match.
        wchar_t name[16] = {};
        GetClassNameW(window, name, 16);
        if (IsWindowVisible(window) && std::wstring_view(name) == L"#32770")
          reinterpret_cast<std::vector<HWND>*>(data)->push_back(window);
        // Goes on to the next window; FALSE would end the enumeration.
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

HWND own_dialog() {
  for (HWND window : visible_dialogs()) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == GetCurrentProcessId()) return window;
  }
  return nullptr;
}

}  // namespace kvx::testing
