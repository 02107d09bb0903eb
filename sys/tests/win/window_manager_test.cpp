// The window-manager requests on Windows, on a real window of the system
// whose procedure behaves as GLFW's: it sets its own cursor over the client
// area, and records the presses that start the system's move and size loop.
#include "sys/src/window_manager.hpp"

#include <vector>

#include <windows.h>

#include <gtest/gtest.h>

namespace kvx::sys {
namespace {

// Holds the hit-test code of each recorded press, in order of arrival. It is a global because the
// window procedure is a plain function with no fixture to reach; SetUp empties it so that one
// test's presses don't count in the next.
std::vector<WPARAM> g_presses;

LRESULT CALLBACK toolkit_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  // The low word of lParam is the hit-test code. Returning TRUE ends the handling here, so
  // DefWindowProcW cannot replace the cursor just set.
  if (m == WM_SETCURSOR && LOWORD(lp) == HTCLIENT) {
    SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)));
    return TRUE;
  }
  if (m == WM_NCLBUTTONDOWN) {
    // Recorded, not passed on: the system's loop would wait for the mouse.
    g_presses.push_back(wp);
    return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}

class NativeWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = toolkit_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"KVXTestToolkitWindow";
    // The result is not checked: the class stays registered for the process, so a second test's
    // call fails and its window uses the class that is already there. The assertion on the window
    // catches a real failure.
    RegisterClassExW(&wc);
    window_ = CreateWindowExW(0, wc.lpszClassName, L"toolkit", WS_POPUP, 10, 10, 200, 100, nullptr,
                              nullptr, wc.hInstance, nullptr);
    ASSERT_NE(window_, nullptr);
    native_.window = reinterpret_cast<uint64_t>(window_);
    g_presses.clear();
  }
  void TearDown() override { DestroyWindow(window_); }

  // SendMessageW runs the window's procedure before it returns, so GetCursor then gives the cursor
  // which that handling chose.
  HCURSOR cursor_over_client() {
    SendMessageW(window_, WM_SETCURSOR, reinterpret_cast<WPARAM>(window_),
                 MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    return GetCursor();
  }

  HWND window_ = nullptr;
  NativeWindow native_{};
};

TEST_F(NativeWindowTest, EachDirectionStartsTheSystemsLoopAtItsBorder) {
  EXPECT_TRUE(window_manager_moves_windows(native_));
  const std::pair<MoveResize, WPARAM> cases[] = {
      {MoveResize::Move, HTCAPTION},
      {MoveResize::North, HTTOP},
      {MoveResize::South, HTBOTTOM},
      {MoveResize::East, HTRIGHT},
      {MoveResize::West, HTLEFT},
      {MoveResize::NorthEast, HTTOPRIGHT},
      {MoveResize::NorthWest, HTTOPLEFT},
      {MoveResize::SouthEast, HTBOTTOMRIGHT},
      {MoveResize::SouthWest, HTBOTTOMLEFT},
  };
  // Gathers the expected codes in the order of the calls, so the comparison at the end checks
  // order as well as values.
  std::vector<WPARAM> want;
  for (const auto& [what, hit] : cases) {
    EXPECT_TRUE(begin_native_move_resize(native_, what, 50, 40, 1));
    want.push_back(hit);
  }
  // Only the primary button, and only a live window.
  EXPECT_FALSE(begin_native_move_resize(native_, MoveResize::Move, 50, 40, 3));
  EXPECT_FALSE(begin_native_move_resize(NativeWindow{}, MoveResize::Move, 50, 40, 1));
  EXPECT_FALSE(window_manager_moves_windows(NativeWindow{}));

  // Presses that were posted lie in this thread's queue until they are dispatched to toolkit_proc,
  // so the queue is emptied before the comparison.
  MSG m;
  while (PeekMessageW(&m, window_, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  // Equality also shows that the refused calls sent no press: a tenth entry after the nine cases
  // would fail here.
  EXPECT_EQ(g_presses, want);
}

TEST_F(NativeWindowTest, ACursorOfOursStaysOverTheToolkitsUntilItIsTakenBack) {
  const HCURSOR arrow = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
  EXPECT_EQ(cursor_over_client(), arrow);
  const ExtraCursor kinds[] = {ExtraCursor::ResizeNwSe, ExtraCursor::ResizeNeSw, ExtraCursor::Move};
  std::vector<NativeCursor> made;
  for (ExtraCursor kind : kinds) {
    NativeCursor c = create_cursor(native_, kind);
    ASSERT_NE(c, 0u);
    // A cursor equal to the arrow would make the check after set_window_cursor pass without
    // proving anything.
    EXPECT_NE(reinterpret_cast<HCURSOR>(c), arrow);
    set_window_cursor(native_, c);
    EXPECT_EQ(cursor_over_client(), reinterpret_cast<HCURSOR>(c));
    made.push_back(c);
  }
  // The two diagonals must be different cursors, not one shape used for both.
  EXPECT_NE(made[0], made[1]);
  // Zero takes the extra cursor back, and the toolkit's arrow shows again. This comes before the
  // cursors are freed, so the window is not left with a freed one.
  set_window_cursor(native_, 0);
  EXPECT_EQ(cursor_over_client(), arrow);
  for (NativeCursor c : made) free_cursor(native_, c);
}

}  // namespace
}  // namespace kvx::sys
