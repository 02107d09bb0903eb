/*
 * Keeps one process-wide handler behind a mutex; each object swaps its own in and later restores
 * the one it replaced, so objects must end in reverse order.
 */
#include "sys/src/termination.hpp"

#include <mutex>
#include <utility>

namespace kvx::sys {
namespace {

std::mutex& handler_mutex() {
  static std::mutex m;
  return m;
}

std::function<void()>& current_handler() {
  static std::function<void()> h;
  return h;
}

}  // namespace

namespace detail {

bool run_termination_handler() {
  // Held during the call, so a handler must not create or destroy a TerminationHandler: the mutex
  // is not recursive.
  std::lock_guard lock(handler_mutex());
  if (!current_handler()) return false;
  current_handler()();
  return true;
}

}  // namespace detail

TerminationHandler::TerminationHandler(std::function<void()> handler) {
  std::lock_guard lock(handler_mutex());
  previous_ = std::exchange(current_handler(), std::move(handler));
}

TerminationHandler::~TerminationHandler() {
  std::lock_guard lock(handler_mutex());
  current_handler() = std::move(previous_);
}

}  // namespace kvx::sys
