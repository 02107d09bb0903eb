#include <array>
#include <atomic>
#include <cstdint>

#include <pthread.h>

#include "sys/src/spawn_support.hpp"

namespace kvx::sys::detail {
namespace {

// Enough for waitpid; the default stack (megabytes of address space) would
// be wasted on it.
constexpr size_t kReaperStack = 256 * 1024;

std::array<std::atomic<int>, 64> unreaped{};

void* reap(void* arg) noexcept {
  const int pid = static_cast<int>(reinterpret_cast<intptr_t>(arg));
  int status = 0;
  wait_pid(pid, &status, 0);
  return nullptr;
}

bool start_reaper(int pid) noexcept {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, kReaperStack);
  pthread_t thread;
  // The process id travels in the argument itself: nothing is allocated
  // that the thread would have to free.
  const int rc =
      pthread_create(&thread, &attr, reap, reinterpret_cast<void*>(static_cast<intptr_t>(pid)));
  pthread_attr_destroy(&attr);
  return rc == 0;
}

}  // namespace

void keep_unreaped(int pid) noexcept {
  for (auto& slot : unreaped) {
    int expected = 0;
    if (slot.compare_exchange_strong(expected, pid)) return;
  }
}

void collect_unreaped() noexcept {
  for (auto& slot : unreaped) {
    // Taken out of its place while it is asked about, so that no one else
    // waits for the same child at the same time.
    const int pid = slot.exchange(0);
    if (pid <= 0) continue;
    int status = 0;
    if (wait_pid(pid, &status, WNOHANG) == 0) keep_unreaped(pid);
  }
}

void reap_in_background(int pid) noexcept {
  collect_unreaped();
  if (start_reaper(pid)) return;
  int status = 0;
  if (wait_pid(pid, &status, WNOHANG) == 0) keep_unreaped(pid);
}

}  // namespace kvx::sys::detail
