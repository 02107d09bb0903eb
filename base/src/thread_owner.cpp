/*
 * Keeps the process-wide switch that ThreadOwner::check reads first, and the abort it ends in.
 */
#include "base/src/thread_owner.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace kvx {
namespace {

#ifdef NDEBUG
std::atomic<bool> g_checks{false};
#else
std::atomic<bool> g_checks{true};
#endif

}  // namespace

void enable_thread_checks(bool on) {
  // Relaxed order is enough, as the flag publishes no other data.
  g_checks.store(on, std::memory_order_relaxed);
}

bool thread_checks_enabled() {
  return g_checks.load(std::memory_order_relaxed);
}

void ThreadOwner::fail(const char* file, int line, const char* function) {
  std::fprintf(stderr, "%s:%d: %s: called on a thread that does not own this state\n", file, line,
               function);
  // abort() need not flush streams, so this comes first.
  std::fflush(stderr);
  std::abort();
}

}  // namespace kvx
