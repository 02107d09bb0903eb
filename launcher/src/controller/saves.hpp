// The window's writes of settings.json and state.json, off the UI thread: a
// slow or stalled disk must never freeze a frame. One thread of the window
// writes what the UI thread hands over, in order; a settings copy that has
// not been written yet is replaced by a newer one, so an older copy never
// lands after a newer one. The state is copied from the shared record at the
// moment it is written, so it too is always the newest.
//
// A failed write is handed back to the UI thread (take_failures), which shows
// it; dropping the saver writes what is still waiting before it ends, so a
// choice made just before the window closes is not lost.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "launcher/src/foundation/paths.hpp"
#include "launcher/src/foundation/settings.hpp"
#include "launcher/src/foundation/state.hpp"
#include "ui/src/pending.hpp"

namespace kvx {

class BackgroundSaver {
 public:
  // `repaint` asks the window for a frame after a failed write, so that its
  // message shows at once.
  BackgroundSaver(Paths paths, RepaintRequest repaint);
  ~BackgroundSaver();
  BackgroundSaver(const BackgroundSaver&) = delete;
  BackgroundSaver& operator=(const BackgroundSaver&) = delete;

  // Queues a write of these settings, replacing a copy not yet written.
  void save_settings(Settings settings);
  // Queues a write of the shared state as it is when the write happens.
  // Failures are only logged: the window shows no message for them.
  void save_state(std::shared_ptr<SharedState> state);
  // The errors of failed settings writes since the last call, each with its
  // chain of causes.
  std::vector<std::string> take_failures();
  // Waits until everything queued before the call is written.
  void flush();

 private:
  void run();

  Paths paths_;
  RepaintRequest repaint_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::optional<Settings> settings_;
  std::shared_ptr<SharedState> state_;
  std::vector<std::string> failures_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kvx
