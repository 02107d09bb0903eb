// Ctrl+C and the system's request to end a program (SIGINT, SIGTERM; on
// Windows the console's Ctrl+C and the end-of-session messages). The window
// and the helper end through their own close path when they come, as if
// the user had closed them; every other part of the program ends at once,
// as without this module.
#pragma once

#include <functional>

namespace kvx::sys {

// Takes the two signals away from every thread and hands them to a thread
// of its own, which calls the handler in force (in an ordinary thread, so it
// may lock, post and log). Call it first in main, before any other thread
// starts: threads started later inherit the held-back signals. Programs
// started from here get them back (the starters reset the signal mask).
// A signal that the program's starter had set to be ignored (a background
// job of a script ignores Ctrl+C) is caught all the same. Calling it again
// does nothing.
void watch_termination_signals();

// While an object lives, its handler is the one called on a signal (the
// latest object's, when several live). Without a handler a signal ends the
// process the system's way. The destructor waits for a running call of its
// handler to finish.
class TerminationHandler {
 public:
  explicit TerminationHandler(std::function<void()> handler);
  ~TerminationHandler();
  TerminationHandler(const TerminationHandler&) = delete;
  TerminationHandler& operator=(const TerminationHandler&) = delete;

 private:
  std::function<void()> previous_;
};

namespace detail {

// Calls the handler in force, for the system's watcher; false when there is
// none, and the request is to end the process the system's way.
bool run_termination_handler();

}  // namespace detail

}  // namespace kvx::sys
