// state.json: what the launcher knows about the machine rather than what the
// user chose — the newest catalog and news revisions it has accepted and the
// apps it installed or found installed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/src/error.hpp"
#include "core/src/channel.hpp"
#include "core/src/datetime.hpp"
#include "core/src/version.hpp"
#include "launcher/src/foundation/paths.hpp"

namespace kvx {

// One installed app; members in the order they are written.
struct InstalledApp {
  std::string id{};
  std::string name{};  // the app's name when it was recorded
  Version version{};
  Channel channel = Channel::Stable;
  std::optional<std::string> install_dir{};  // path text, UTF-8
  std::optional<std::string> exe{};          // path text, UTF-8
  DateTime installed_at{};                   // first recorded; updates keep it
  DateTime updated_at{};
  bool pinned = false;   // automatic updates leave the app alone
  bool managed = false;  // installed by the launcher, not found on the machine
  // "<root>\<Uninstall key path>\<entry>" of the app's "Installed apps"
  // entry; the only key left out of the file when none.
  std::optional<std::string> reg_key{};

  friend bool operator==(const InstalledApp&, const InstalledApp&) = default;
};

struct State {
  uint64_t catalog_revision = 0;
  uint64_t news_revision = 0;
  std::map<std::string, InstalledApp> apps{};  // by app id, in byte order

  friend bool operator==(const State&, const State&) = default;
};

// <data folder>/state.json
std::filesystem::path state_path(const Paths& paths);
// <data folder>/state.json.invalid: the last state.json that could not be
// parsed, kept so that the apps it recorded can still be recovered by hand.
std::filesystem::path invalid_state_copy_path(const Paths& paths);

// The state of the data folder; never fails. A file that cannot be read
// gives an empty record silently. One that cannot be parsed gives an empty
// record and an error in the log, and is first copied to state.json.invalid
// (replacing an older copy), since the next save replaces it.
State load_state(const Paths& paths);

// Writes the whole record to state.json, replacing the file in one step.
// The shared record saves through SharedState::save instead.
// Gives the write's error unchanged; an install_dir or exe that is not UTF-8
// gives "path contains invalid UTF-8 characters" and nothing is written.
Status save_state(const State& state, const Paths& paths);

// A copy of the shared record, numbered in the order in which the copies
// were taken: a higher number holds every change that a lower one holds.
struct StateSnapshot {
  State state{};
  uint64_t sequence = 0;
};

// The record shared by the window, the worker and the install engine of one
// process. The lock guards the record in memory only and is never held for
// a disk write: whoever changes the record hands the guard to save(), which
// copies the record, lets the lock go and then writes the copy. A reader
// that must never wait for the disk (the window, each frame) takes
// snapshot().
class SharedState {
 public:
  explicit SharedState(State state) : state_(std::move(state)) {}
  SharedState(const SharedState&) = delete;
  SharedState& operator=(const SharedState&) = delete;

  // Access to the record for as long as the guard lives. Every guard may
  // have changed the record, so letting one go counts as a change.
  class Guard {
   public:
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    ~Guard() { release(); }
    State& operator*() const { return *state_; }
    State* operator->() const { return state_; }
    // A copy of the record as it is now, with the next number.
    StateSnapshot snapshot() const;

   private:
    friend class SharedState;
    explicit Guard(SharedState& owner)
        : lock_(owner.mutex_), owner_(&owner), state_(&owner.state_) {}
    void release();
    std::unique_lock<std::mutex> lock_;
    SharedState* owner_;
    State* state_;
  };
  Guard lock() { return Guard(*this); }

  // The installed apps, copied only when a guard has been let go since the
  // copy numbered `seen` was taken (0: none taken yet) or `seen` is a number
  // of another record; `seen` then becomes the new copy's number. None when nothing can have
  // changed. For the window, which asks in every frame and must not copy thousands of records each
  // time.
  std::optional<std::map<std::string, InstalledApp>> apps_if_changed(uint64_t& seen);

  // A copy of the record, taken under the lock and nothing else.
  StateSnapshot snapshot() { return lock().snapshot(); }

  // Saves the record as the guard holds it: copies it, releases the lock and
  // writes the copy with write().
  Status save(Guard guard, const Paths& paths);

  // Writes a copy to state.json with save_state, unless a copy with a higher
  // number has been written already (the file then holds this copy's changes
  // and more; nothing is written and the result is success). Saves of this
  // record take their turn one after another, so an older copy never
  // replaces a newer one. A failed save is logged at Warn with its whole
  // error chain and its error given back, so no caller can drop it unseen.
  Status write(const StateSnapshot& copy, const Paths& paths);

 private:
  std::mutex mutex_;  // guards state_ and taken_
  State state_;
  uint64_t taken_ = 0;  // the number of the last copy
  // The number of the last change: numbers are unique in the process, so a
  // number seen on another record never stands for this one.
  uint64_t changes_ = next_change_number();
  static uint64_t next_change_number();
  std::mutex save_mutex_;  // guards written_ and the file; taken without mutex_
  uint64_t written_ = 0;   // the number of the copy on disk
};

// load_state's record behind a new lock.
std::shared_ptr<SharedState> load_shared_state(const Paths& paths);

}  // namespace kvx
