// State that one thread alone may touch (the window's state belongs to the
// UI thread) keeps a ThreadOwner and checks it where the state changes. A
// check from another thread ends the program with the place of the call, so
// that a race shows up where it starts rather than as a corrupted map later.
// Checks are on in debug builds and in tests (enable_thread_checks); release
// builds skip them.
#pragma once

#include <thread>

namespace kvx {

// Turns the checks on or off for the whole process.
void enable_thread_checks(bool on);
bool thread_checks_enabled();

class ThreadOwner {
 public:
  // Owned by the thread that makes it.
  ThreadOwner() = default;

  // Hands the state to the calling thread, for a test that builds it on one
  // thread and drives it from another.
  void adopt() { owner_ = std::this_thread::get_id(); }

  // Ends the program when checks are on and the caller is not the owner;
  // the message names the place of the call.
  void check(const char* file = __builtin_FILE(), int line = __builtin_LINE(),
             const char* function = __builtin_FUNCTION()) const {
    if (thread_checks_enabled() && std::this_thread::get_id() != owner_) fail(file, line, function);
  }

 private:
  [[noreturn]] static void fail(const char* file, int line, const char* function);

  std::thread::id owner_ = std::this_thread::get_id();
};

}  // namespace kvx
