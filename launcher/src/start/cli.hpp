// The command runner: the face without a window. It runs one command of the
// command line, prints to the console and gives the process exit code.
// Results, listings and progress go to standard output, errors and the
// "running" message to standard error, all in English; only the message
// boxes of the two uninstall commands follow the German setting.
//
// Each command's decisions are plain functions below, so that the window
// takes the same ones.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/error.hpp"
#include "core/src/catalog.hpp"
#include "core/src/catalog_query.hpp"
#include "launcher/src/engine/engine.hpp"
#include "launcher/src/foundation/paths.hpp"
#include "launcher/src/foundation/settings.hpp"
#include "launcher/src/foundation/state.hpp"
#include "launcher/src/net/repo.hpp"
#include "launcher/src/start/cli_args.hpp"

namespace kvx {

// Exit codes of a command.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitRunning = 2;  // another process holds launcher.lock
inline constexpr int kExitUpdates = 3;  // --check-updates found updates

// The help text of --help, without its final line break.
extern const std::string_view kHelpText;

// ---- The commands' decisions ------------------------------------------------

// The release "--install" takes for an app: the pointer of the given
// channel; without one, what offered_channel_pointer offers with the user's
// beta choice. Errors: "{} has no release yet", "{} has no {} release" (id,
// "stable" or "beta") and "{} has no installer" (the id).
Result<ChosenPointer> release_to_install(const AppEntry& app, const std::optional<Channel>& channel,
                                         const Settings& settings);

// The app entry an uninstall works with: the catalog's entry for the
// record's id, else a placeholder made of the record's id and name, so an
// app that has left the catalog can still be removed.
AppEntry app_to_uninstall(const InstalledApp& record, const Catalog* catalog);

// One line of "--list": id, version and channel in columns, then the folder.
std::string installed_app_line(std::string_view id, const InstalledApp& record);

// Whether errors and the "running" message are also shown in a box: only for
// the uninstall commands without --quiet.
bool shows_dialogs(const CliCommand& command);

// How long a command waits for launcher.lock before it gives up.
inline constexpr std::chrono::milliseconds kCliLockWait{20000};
// Tests shorten that wait with this environment variable (whole
// milliseconds); it can only shorten it, never make it longer.
inline constexpr std::string_view kCliLockWaitEnv = "KVX_TEST_LOCK_WAIT_MS";

struct CliOptions {
  std::chrono::milliseconds lock_wait = kCliLockWait;
};

// The options of this process: the lock wait, shortened by kCliLockWaitEnv.
CliOptions cli_options_from_environment();

// Runs the command with cli_options_from_environment().
int run_cli(const CliCommand& command, const Paths& paths);
int run_cli(const CliCommand& command, const Paths& paths, const CliOptions& options);

// The console's progress lines of one app: one line when a stage begins and
// one more each time the percentage of a step of known size enters a new
// tenth. Copies share one state, so it can be handed to the engine as a
// ProgressSink.
class ProgressPrinter {
 public:
  explicit ProgressPrinter(std::string label);
  // The line for this report ("  <label>: <stage>[ <percent>%]"), or none
  // when nothing is to be printed; remembers what it gave.
  std::optional<std::string> next_line(const InstallProgress& progress);
  // Prints next_line's line, if any, to standard output.
  void operator()(const InstallProgress& progress);

 private:
  struct Shared {
    std::mutex mutex;
    std::string label;
    std::optional<InstallStage> stage;
    int tenth = -1;
  };
  std::shared_ptr<Shared> shared_;
};

// The sink of the uninstall command: prints nothing.
void ignore_progress(const InstallProgress& progress);

// Message boxes of the command runner: a question with Yes and No (true
// only for Yes) and a notice with an OK button.
bool confirm_dialog(std::string_view title, std::string_view message);
void info_dialog(std::string_view title, std::string_view message, bool error);

// A repository client that needs no configuration, for uninstalling when the
// build configuration cannot be read: its address can never resolve and its
// one trusted key is made fresh and thrown away, so nothing fetched or
// cached verifies through it. Error: "no secure random source: {}".
Result<Repo> offline_catalog_source();

// The catalog for a command: fetched and verified, never the cached copy.
// Fails with the job's error; when the job had to fall back to the cache,
// with its notice, else "the update server is not reachable".
Result<Catalog> fetch_catalog_for_cli(const Repo& repo, const Paths& paths, SharedState& state);

}  // namespace kvx
