#include "base/src/threads.hpp"

#include <cstdlib>
#include <iterator>
#include <memory>
#include <new>
#include <system_error>
#include <utility>

namespace kvx {

ThreadGroup::~ThreadGroup() {
  stop_.request_stop();
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return running_.empty(); });
  while (!ended_.empty()) join_finished(lock);
}

bool ThreadGroup::start_task(std::unique_ptr<Task> task) noexcept {
  try {
    std::unique_lock lock(mutex_);
    join_finished(lock);
    if (stop_.stop_requested()) return false;
    running_.emplace_back();
    const Threads::iterator self = std::prev(running_.end());
    try {
      // The new thread counts itself out under the lock, so it cannot end
      // before its slot holds it.
      *self = std::thread([this, self, work = task.get()]() noexcept {
        try {
          work->run();
        } catch (...) {
          // Errors are values here and the bodies catch what they expect;
          // anything else ends this thread alone, not the program.
        }
        // Counted as closing first: whoever sees what the body carried go
        // (and then ends the process) finds the thread on its way out, and
        // join_ended() waits for it.
        closing();
        delete work;
        finished(self);
      });
    } catch (...) {
      running_.erase(self);
      throw;
    }
    (void)task.release();  // the thread deletes it
    return true;
  } catch (const std::system_error&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void ThreadGroup::closing() noexcept {
  std::lock_guard lock(mutex_);
  ++closing_;
}

void ThreadGroup::finished(Threads::iterator self) noexcept {
  {
    std::lock_guard lock(mutex_);
    --closing_;
    ended_.splice(ended_.end(), running_, self);
  }
  changed_.notify_all();
}

void ThreadGroup::join_finished(std::unique_lock<std::mutex>& lock) noexcept {
  Threads ended;
  ended.swap(ended_);
  lock.unlock();
  // Their bodies are done; what is left of each is the end of the thread.
  for (auto& t : ended) t.join();
  lock.lock();
}

bool ThreadGroup::sleep_for(std::chrono::milliseconds d) const {
  std::unique_lock lock(mutex_);
  (void)changed_.wait_for(lock, stop_.get_token(), d, [] { return false; });
  return !stop_.stop_requested();
}

bool ThreadGroup::stop(std::chrono::milliseconds limit) noexcept {
  stop_.request_stop();
  std::unique_lock lock(mutex_);
  (void)changed_.wait_for(lock, limit, [&] { return running_.empty(); });
  // A thread may end while others are joined; no new one can start.
  while (!ended_.empty()) join_finished(lock);
  return running_.empty();
}

size_t ThreadGroup::running() const {
  std::lock_guard lock(mutex_);
  return running_.size();
}

void ThreadGroup::join_ended() noexcept {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return closing_ == 0; });
  join_finished(lock);
}

ThreadGroup& background_threads() {
  static ThreadGroup* const group = [] {
    auto* created = new ThreadGroup;
    std::atexit([] { background_threads().join_ended(); });
    return created;
  }();
  return *group;
}

}  // namespace kvx
