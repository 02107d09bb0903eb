/*
 * Holds a message window whose creation may fail; a failure leaves the optional empty, which
 * made() reports and got_a_message() answers with false.
 */
#include "testing/other_window.hpp"

#include <optional>

#include "sys/src/ipc.hpp"

namespace kvx::testing {

struct OtherWindow::State {
  std::optional<sys::MessageWindow> window;
};

OtherWindow::OtherWindow(const std::string& window_class, const std::string& title)
    : state_(std::make_unique<State>()) {
  if (auto w = sys::MessageWindow::create(window_class, title))
    state_->window.emplace(std::move(*w));
}

OtherWindow::~OtherWindow() = default;

bool OtherWindow::made() const {
  return state_->window.has_value();
}

bool OtherWindow::got_a_message() {
  if (!state_->window) return false;
  // Waits zero milliseconds. A message counts only when the receive succeeded and its inner
  // optional is filled.
  auto got = state_->window->receive(std::chrono::milliseconds(0));
  return got && got->has_value();
}

}  // namespace kvx::testing
