// The program's background threads and their end. Every thread that fetches,
// posts or runs a job is started through one group, which counts it until
// its work and everything the work carried are gone. When the program ends
// it asks the group to stop: waits and transfers that look at the group's
// stop token give up, and the program waits until no thread runs any more,
// so nothing it destroys on the way out is still in use.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

namespace kvx {

class ThreadGroup {
 public:
  ThreadGroup() = default;
  // Stops the group and waits for its threads without a time limit.
  ~ThreadGroup();
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // Runs `body` on a new thread of the group. The thread counts as running
  // until `body` has returned and has been destroyed with what it carried.
  // False when the system cannot start a thread (nothing runs then) or the
  // group has been stopped; nothing is thrown.
  template <class Body>
  bool start(Body body) noexcept {
    try {
      return start_task(std::make_unique<TaskOf<Body>>(std::move(body)));
    } catch (...) {
      return false;  // no memory for it: nothing runs
    }
  }

  // Set once stop() was called; long waits of the group's threads end early.
  std::stop_token stop_token() const noexcept { return stop_.get_token(); }
  bool stop_requested() const noexcept { return stop_.stop_requested(); }

  // Sleeps for `d`, or less when the group is stopped; false then.
  bool sleep_for(std::chrono::milliseconds d) const;

  // Asks every thread to stop and waits until none runs, at most `limit`.
  // True when no thread is left; threads still running after that are the
  // caller's problem (see end_process in the start-up code).
  bool stop(std::chrono::milliseconds limit) noexcept;

  // Threads whose body has not yet ended.
  size_t running() const;

  // Joins the threads whose body has ended (waiting for those that are
  // just letting go of it), which start() and stop() do too; the program's
  // group does it once more as the process exits.
  void join_ended() noexcept;

 private:
  // A body of any type, move-only ones included, on the heap, so that the
  // thread can destroy it (with whatever it carries) before it counts
  // itself out.
  struct Task {
    virtual ~Task() = default;
    virtual void run() = 0;
  };
  template <class Body>
  struct TaskOf final : Task {
    explicit TaskOf(Body b) : body(std::move(b)) {}
    void run() override { body(); }
    Body body;
  };
  bool start_task(std::unique_ptr<Task> task) noexcept;

  using Threads = std::list<std::thread>;
  void closing() noexcept;
  void finished(Threads::iterator self) noexcept;
  void join_finished(std::unique_lock<std::mutex>& lock) noexcept;

  std::stop_source stop_;
  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  // Lists, so that a thread moves itself from one to the other without
  // allocating (nothing may fail at its end).
  Threads running_;
  // Threads whose body has ended; joined by the next start() or stop().
  Threads ended_;
  // Threads of running_ whose body is done and being destroyed.
  size_t closing_ = 0;
};

// The group of the program's own background threads. It is never destroyed,
// so a thread that is still running while the process ends never sees it go;
// the threads that have ended are joined on every way out of the process,
// also one that never stops the group (a test program).
ThreadGroup& background_threads();

}  // namespace kvx
