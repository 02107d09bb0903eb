// Moving and resizing an undecorated window on Windows: the system's own
// move and size loop, started as a press on the caption or a border would
// start it, the window's minimum size, and the system's diagonal and move
// cursors.
#include "sys/src/window_manager.hpp"

#include <windows.h>

#include <commctrl.h>

#include <algorithm>

namespace kvx::sys {
namespace {

// Where a cursor of ours is kept on a window while it is shown.
constexpr wchar_t kCursorProperty[] = L"KVX.Cursor";
constexpr UINT_PTR kCursorSubclass = 0x4b5658;  // any ids of our own
constexpr UINT_PTR kMinimumSubclass = 0x4b5659;
constexpr UINT_PTR kLoopSubclass = 0x4b565a;

HWND handle_of(const NativeWindow& window) {
  return reinterpret_cast<HWND>(window.window);
}

// The hit-test code whose press starts that move or resize.
WPARAM hit_of(MoveResize what) {
  switch (what) {
    case MoveResize::Move:
      return HTCAPTION;
    case MoveResize::North:
      return HTTOP;
    case MoveResize::South:
      return HTBOTTOM;
    case MoveResize::East:
      return HTRIGHT;
    case MoveResize::West:
      return HTLEFT;
    case MoveResize::NorthEast:
      return HTTOPRIGHT;
    case MoveResize::NorthWest:
      return HTTOPLEFT;
    case MoveResize::SouthEast:
      return HTBOTTOMRIGHT;
    case MoveResize::SouthWest:
      return HTBOTTOMLEFT;
  }
  return HTCAPTION;
}

// The window's own procedure (GLFW's) sets its cursor again on every
// WM_SETCURSOR over the client area; while a cursor of ours is set, this
// answers first.
LRESULT CALLBACK cursor_subclass(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                 DWORD_PTR) {
  if (message == WM_SETCURSOR && LOWORD(lparam) == HTCLIENT) {
    if (HANDLE cursor = GetPropW(window, kCursorProperty)) {
      SetCursor(static_cast<HCURSOR>(cursor));
      return TRUE;
    }
  }
  if (message == WM_NCDESTROY) {
    RemovePropW(window, kCursorProperty);
    RemoveWindowSubclass(window, cursor_subclass, kCursorSubclass);
  }
  return DefSubclassProc(window, message, wparam, lparam);
}

// Every size the window is given, by the system's size loop or by another
// program's SetWindowPos, is held to the minimum that the window's own
// procedure (GLFW's) answers WM_GETMINMAXINFO with. The system does this
// itself only for windows with a sizing frame; a minimised window keeps
// the system's small size.
LRESULT CALLBACK minimum_subclass(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                  DWORD_PTR) {
  if (message == WM_WINDOWPOSCHANGING) {
    auto* pos = reinterpret_cast<WINDOWPOS*>(lparam);
    const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    if (pos && !(pos->flags & SWP_NOSIZE) && !(style & (WS_MINIMIZE | WS_THICKFRAME))) {
      MINMAXINFO limits{};
      SendMessageW(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
      pos->cx = std::max<int>(pos->cx, limits.ptMinTrackSize.x);
      pos->cy = std::max<int>(pos->cy, limits.ptMinTrackSize.y);
    }
  }
  if (message == WM_NCDESTROY) RemoveWindowSubclass(window, minimum_subclass, kMinimumSubclass);
  return DefSubclassProc(window, message, wparam, lparam);
}

// The system's move and size loop takes the release of the button whose
// press started it. The window's own procedure (GLFW's) saw that press in
// the client area and would hold the button down until it saw a release;
// holding it, it takes no capture at the next press, so the release of a
// drag that ends outside the window would be lost too, and the window's
// next click with it. When the loop ends, the window is told of the
// release where the pointer is.
LRESULT CALLBACK loop_subclass(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                               DWORD_PTR) {
  const LRESULT result = DefSubclassProc(window, message, wparam, lparam);
  if (message == WM_EXITSIZEMOVE || message == WM_NCDESTROY)
    RemoveWindowSubclass(window, loop_subclass, kLoopSubclass);
  if (message == WM_EXITSIZEMOVE) {
    POINT at{};
    GetCursorPos(&at);
    ScreenToClient(window, &at);
    SendMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(at.x, at.y));
  }
  return result;
}

}  // namespace

void keep_minimum_size(const NativeWindow& window) {
  HWND w = handle_of(window);
  if (IsWindow(w)) SetWindowSubclass(w, minimum_subclass, kMinimumSubclass, 0);
}

bool window_manager_moves_windows(const NativeWindow& window) {
  // The system moves and sizes every window on request.
  return IsWindow(handle_of(window)) != FALSE;
}

bool begin_native_move_resize(const NativeWindow& window, MoveResize what, int root_x, int root_y,
                              int button) {
  HWND w = handle_of(window);
  if (button != 1 || !IsWindow(w)) return false;
  // The press gave the window the mouse capture; the system's loop takes
  // the pointer itself. Posted, the loop starts when the window's thread
  // next takes its messages, as the press on a border would.
  ReleaseCapture();
  if (!SetWindowSubclass(w, loop_subclass, kLoopSubclass, 0)) return false;
  return PostMessageW(w, WM_NCLBUTTONDOWN, hit_of(what), MAKELPARAM(root_x, root_y)) != FALSE;
}

NativeCursor create_cursor(const NativeWindow&, ExtraCursor kind) {
  const wchar_t* shape = MAKEINTRESOURCEW(32646);                        // IDC_SIZEALL
  if (kind == ExtraCursor::ResizeNwSe) shape = MAKEINTRESOURCEW(32642);  // IDC_SIZENWSE
  if (kind == ExtraCursor::ResizeNeSw) shape = MAKEINTRESOURCEW(32643);  // IDC_SIZENESW
  return reinterpret_cast<NativeCursor>(LoadCursorW(nullptr, shape));
}

void set_window_cursor(const NativeWindow& window, NativeCursor cursor) {
  HWND w = handle_of(window);
  if (!IsWindow(w)) return;
  if (cursor == 0) {
    RemovePropW(w, kCursorProperty);
    return;
  }
  HCURSOR c = reinterpret_cast<HCURSOR>(cursor);
  if (!SetWindowSubclass(w, cursor_subclass, kCursorSubclass, 0)) return;
  SetPropW(w, kCursorProperty, c);
  // Shown at once when the pointer is over the window; otherwise the next
  // WM_SETCURSOR shows it.
  POINT at{};
  if (GetCursorPos(&at) && WindowFromPoint(at) == w) SetCursor(c);
}

void free_cursor(const NativeWindow&, NativeCursor) {
  // The system's shared cursors are never destroyed.
}

}  // namespace kvx::sys
