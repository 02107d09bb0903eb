/*
 * Passes settings and state from the caller to one writer thread through two single-place slots
 * guarded by one mutex. A save call fills a slot and wakes the thread, which empties both slots
 * and writes without the lock, settings before state. Failed settings writes collect in a list
 * until the caller takes them.
 */
#include "launcher/src/controller/saves.hpp"

#include <system_error>
#include <utility>

#include "sys/src/threads.hpp"

namespace kvx {

BackgroundSaver::BackgroundSaver(Paths paths, RepaintRequest repaint)
    : paths_(std::move(paths)), repaint_(std::move(repaint)) {
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    detail::stop_on_thread_start_failure();
  }
}

BackgroundSaver::~BackgroundSaver() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, or the thread could test its condition, miss the notify and sleep on
    // while join waits.
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void BackgroundSaver::save_settings(Settings settings) {
  {
    std::lock_guard lock(mutex_);
    settings_ = std::move(settings);
  }
  wake_.notify_all();
}

void BackgroundSaver::save_state(std::shared_ptr<SharedState> state) {
  {
    std::lock_guard lock(mutex_);
    state_ = std::move(state);
  }
  wake_.notify_all();
}

std::vector<std::string> BackgroundSaver::take_failures() {
  std::lock_guard lock(mutex_);
  return std::exchange(failures_, {});
}

void BackgroundSaver::flush() {
  std::unique_lock lock(mutex_);
  // busy_ covers the time when the slots are already empty but their contents are still being
  // written.
  idle_.wait(lock, [&] { return !busy_ && !settings_ && !state_; });
}

void BackgroundSaver::run() {
  sys::name_this_thread("kvx-saves");
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || settings_ || state_; });
    // A stop request alone does not end the loop; filled slots are written first.
    if (!settings_ && !state_) return;  // stopping with nothing left
    std::optional<Settings> settings = std::exchange(settings_, std::nullopt);
    std::shared_ptr<SharedState> state = std::exchange(state_, nullptr);
    busy_ = true;
    lock.unlock();
    std::optional<std::string> failure;
    if (settings) {
      if (Status saved = kvx::save_settings(*settings, paths_); !saved)
        failure = saved.error().chain_text();
    }
    // The shared record numbers its copies, so this one never replaces a
    // newer one that the engine wrote meanwhile; a failure is logged there.
    if (state) (void)state->save(state->lock(), paths_);
    lock.lock();
    busy_ = false;
    if (failure) failures_.push_back(std::move(*failure));
    idle_.notify_all();
    if (failure && repaint_) {
      // The callback runs unlocked: the mutex is not recursive, so a callback that calls
      // take_failures would deadlock.
      lock.unlock();
      repaint_();
      lock.lock();
    }
  }
}

}  // namespace kvx
