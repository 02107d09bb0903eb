/*
 * Loads and saves state.json and lets several threads share one record of it. Changes are made
 * through a guard that holds the record's lock; save() then takes a numbered copy, lets the lock
 * go and hands the copy to write(), which takes a lock of its own. Two numbers serve different
 * ends: the copy number orders the disk writes, and the change number tells a reader whether the
 * apps must be copied again.
 */
#include "launcher/src/foundation/state.hpp"

#include <atomic>

#include "base/src/files.hpp"
#include "base/src/path_text.hpp"
#include "base/src/utf8.hpp"
#include "core/src/json.hpp"
#include "core/src/json_write.hpp"
#include "core/src/logger.hpp"

namespace kvx::json {

// One app without a required key fails the whole parse, and load_state then starts with no apps at
// all, so a key added later should be optional.
template <>
struct Record<InstalledApp> {
  static constexpr std::string_view name = "InstalledApp";
  static constexpr auto fields = std::make_tuple(
      required("id", &InstalledApp::id), required("name", &InstalledApp::name),
      required("version", &InstalledApp::version), required("channel", &InstalledApp::channel),
      optional("install_dir", &InstalledApp::install_dir), optional("exe", &InstalledApp::exe),
      required("installed_at", &InstalledApp::installed_at),
      required("updated_at", &InstalledApp::updated_at), optional("pinned", &InstalledApp::pinned),
      optional("managed", &InstalledApp::managed), optional("reg_key", &InstalledApp::reg_key));
  static constexpr std::array<std::string_view, 1> omit_when_none = {"reg_key"};
};

template <>
struct Record<State> {
  static constexpr std::string_view name = "State";
  static constexpr auto fields = std::make_tuple(
      optional("catalog_revision", &State::catalog_revision),
      optional("news_revision", &State::news_revision), optional("apps", &State::apps));
};

}  // namespace kvx::json

namespace kvx {
namespace {

constexpr std::string_view kTarget = "kvx_launcher::state";

bool valid_path_text(const std::optional<std::string>& p) {
  return !p || is_valid_utf8(*p);
}

// The next save replaces the invalid file with the record then in memory,
// which no longer holds its apps; a copy keeps them recoverable.
void keep_invalid_copy(const Paths& paths, std::string_view bytes) {
  const auto copy = invalid_state_copy_path(paths);
  if (auto st = write_file_atomic(copy, bytes); !st) {
    log_error(kTarget, "cannot keep a copy of the invalid state.json: {}", st.error().chain_text());
    return;
  }
  log_warn(kTarget, "the invalid state.json was copied to {}", path_to_utf8(copy));
}

}  // namespace

std::filesystem::path state_path(const Paths& paths) {
  return paths.dir / "state.json";
}

std::filesystem::path invalid_state_copy_path(const Paths& paths) {
  return paths.dir / "state.json.invalid";
}

State load_state(const Paths& paths) {
  auto bytes = read_file(state_path(paths));
  if (!bytes) return State{};
  auto parsed = json::read<State>(*bytes);
  if (!parsed) {
    log_error(kTarget, "state.json is invalid: {}", parsed.error().message());
    keep_invalid_copy(paths, *bytes);
    return State{};
  }
  return std::move(*parsed);
}

Status save_state(const State& state, const Paths& paths) {
  for (const auto& [id, app] : state.apps)
    if (!valid_path_text(app.install_dir) || !valid_path_text(app.exe))
      return fail("path contains invalid UTF-8 characters");
  std::string text = KVX_TRY(json::write_document(state));
  return write_file_atomic(state_path(paths), text);
}

StateSnapshot SharedState::Guard::snapshot() const {
  // The guard still holds mutex_, so the copy and its number belong together. The first number is
  // 1, above the 0 that written_ starts with, so the first copy gets written.
  return StateSnapshot{*state_, ++owner_->taken_};
}

uint64_t SharedState::next_change_number() {
  // Atomic because records with different mutexes draw from it. The first number given is 1, so a
  // `seen` of 0 never matches.
  static std::atomic<uint64_t> last{0};
  return ++last;
}

void SharedState::Guard::release() {
  // A guard that was moved from, or that save() has released, owns no lock; its destructor must
  // neither count a change nor unlock again.
  if (!lock_.owns_lock()) return;
  owner_->changes_ = next_change_number();
  lock_.unlock();
}

std::optional<std::map<std::string, InstalledApp>> SharedState::apps_if_changed(uint64_t& seen) {
  // A plain lock, not a Guard: letting a Guard go would renew changes_ and make the next call copy
  // again.
  const std::lock_guard<std::mutex> lock(mutex_);
  if (seen == changes_) return std::nullopt;
  seen = changes_;
  return state_.apps;
}

Status SharedState::save(Guard guard, const Paths& paths) {
  const StateSnapshot copy = guard.snapshot();
  guard.release();
  return write(copy, paths);
}

Status SharedState::write(const StateSnapshot& copy, const Paths& paths) {
  std::lock_guard<std::mutex> turn(save_mutex_);
  // If copy 6 is written before copy 5 gets its turn, 5 <= 6 skips the older one.
  if (copy.sequence <= written_) return {};
  Status saved = save_state(copy.state, paths);
  if (!saved) {
    log_warn(kTarget, "cannot save state.json: {}", saved.error().chain_text());
    return saved;
  }
  // Set only after success, so when copy 6 fails, a waiting copy 5 is still written.
  written_ = copy.sequence;
  return {};
}

std::shared_ptr<SharedState> load_shared_state(const Paths& paths) {
  return std::make_shared<SharedState>(load_state(paths));
}

}  // namespace kvx
