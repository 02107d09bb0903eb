/*
 * Makes a hidden, zero-sized popup window of a given class and title, and tells whether messages
 * were posted to it.
 */
#include "testing/other_window.hpp"

#include <windows.h>

#include "base/src/win/wide.hpp"

namespace kvx::testing {

struct OtherWindow::State {
  HWND window = nullptr;
};

OtherWindow::OtherWindow(const std::string& window_class, const std::string& title)
    : state_(std::make_unique<State>()) {
  // Owned by the creating thread, whose queue takes what is posted to it.
  state_->window =
      CreateWindowExW(0, win::wide(window_class).c_str(), win::wide(title).c_str(), WS_POPUP, 0, 0,
                      0, 0, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

OtherWindow::~OtherWindow() {
  // DestroyWindow fails on any thread but the one that created the window.
  if (state_->window) DestroyWindow(state_->window);
}

bool OtherWindow::made() const {
  return state_->window != nullptr;
}

// Removes every waiting message from WM_USER to 0xBFFF, so a second call gives false until another
// is posted.
bool OtherWindow::got_a_message() {
  MSG m;
  bool got = false;
  while (state_->window && PeekMessageW(&m, state_->window, WM_USER, 0xBFFF, PM_REMOVE)) got = true;
  return got;
}

}  // namespace kvx::testing
