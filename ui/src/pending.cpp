/*
 * Logs the two ways a background job can go wrong: a job that threw is only reported, while a
 * thread that cannot start ends the process.
 */
#include "ui/src/pending.hpp"

#include <cstdlib>

#include "core/src/logger.hpp"

namespace kvx::detail {

namespace {
constexpr std::string_view kTarget = "kvx_ui::pending";
}  // namespace

void report_failed_pending_job(std::string_view what) noexcept {
  try {
    log_error(kTarget, "background job stopped without a result: {}", what);
  } catch (...) {
    // Nothing more can be said about it.
  }
}

void stop_on_thread_start_failure() noexcept {
  try {
    log_error(kTarget, "cannot start a background thread");
    // abort runs no destructors or exit handlers, so the line is flushed first.
    log_flush();
  } catch (...) {
  }
  std::abort();
}

}  // namespace kvx::detail
