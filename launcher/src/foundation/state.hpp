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

#include "core/src/channel.hpp"
#include "core/src/datetime.hpp"
#include "base/src/error.hpp"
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
// Gives the write's error unchanged; an install_dir or exe that is not UTF-8
// gives "path contains invalid UTF-8 characters" and nothing is written.
Status save_state(const State& state, const Paths& paths);

// The record shared by the window, the worker and the install engine of one
// process. Whoever changes it saves it while still holding the lock, so two
// saves of one process never overlap.
class SharedState {
 public:
  explicit SharedState(State state) : state_(std::move(state)) {}
  SharedState(const SharedState&) = delete;
  SharedState& operator=(const SharedState&) = delete;

  // Access to the record for as long as the guard lives.
  class Guard {
   public:
    State& operator*() const { return *state_; }
    State* operator->() const { return state_; }

   private:
    friend class SharedState;
    Guard(std::mutex& m, State& s) : lock_(m), state_(&s) {}
    std::unique_lock<std::mutex> lock_;
    State* state_;
  };
  Guard lock() { return Guard(mutex_, state_); }

 private:
  std::mutex mutex_;
  State state_;
};

// load_state's record behind a new lock.
std::shared_ptr<SharedState> load_shared_state(const Paths& paths);

}  // namespace kvx
