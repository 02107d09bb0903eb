/*
 * Turns SIGINT and SIGTERM into calls of the termination handler on a thread of its own, where
 * ordinary code may run, unlike in a signal handler. Both signals are blocked, then the watching
 * thread takes them with sigwait. When the handler reports false, the process dies of the signal.
 */
#include "sys/src/termination.hpp"

#include <pthread.h>
#include <signal.h>

#include <mutex>
#include <thread>

#include "sys/src/threads.hpp"

namespace kvx::sys {
namespace {

sigset_t termination_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Ends the process as the signal would have without this module.
[[noreturn]] void die_of(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  // The signal is blocked here too, and raise would leave it pending.
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

void watch() {
  name_this_thread("kvx-signals");
  const sigset_t set = termination_set();
  for (;;) {
    int sig = 0;
    if (::sigwait(&set, &sig) != 0) continue;
    if (!detail::run_termination_handler()) die_of(sig);
  }
}

}  // namespace

void watch_termination_signals() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Threads inherit this mask, so the call belongs before other threads start.
    const sigset_t set = termination_set();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // An ignored signal would be dropped before sigwait could take it.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGINT, &dfl, nullptr);
    ::sigaction(SIGTERM, &dfl, nullptr);
    std::thread(watch).detach();
  });
}

}  // namespace kvx::sys
