// The install engine: installing, updating and uninstalling the catalog's
// Windows apps, keeping the installed records in line with the system's
// "Installed apps" entries, starting an installed app, replacing the
// launcher's own executable with a newer release, and running Docker.
//
// An install goes from the signed release to a verified installer in the
// cache, runs it, maps its exit code, finds the entry that it created among
// the "Installed apps" and records the app in the shared State. Everything
// here blocks the calling thread (the job thread of the window, or the main
// thread of the command line); the State lock is held only for short steps,
// never while downloading, while an installer runs or while waiting.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/src/error.hpp"
#include "core/src/catalog.hpp"
#include "core/src/channel.hpp"
#include "core/src/releases.hpp"
#include "core/src/version.hpp"
#include "launcher/src/engine/platform.hpp"
#include "launcher/src/engine/programs.hpp"
#include "launcher/src/foundation/paths.hpp"
#include "launcher/src/foundation/state.hpp"
#include "sys/src/launch.hpp"

namespace kvx {

struct Repo;

// ---- Context and progress -------------------------------------------------

// The stages of an operation, in the order they happen.
enum class InstallStage {
  Preparing = 0,
  Downloading = 1,
  Verifying = 2,
  Installing = 3,
  Uninstalling = 4
};

// "Preparing", "Downloading", "Verifying", "Installing", "Uninstalling".
std::string_view install_stage_text(InstallStage stage);

struct InstallProgress {
  uint64_t done = 0;
  uint64_t total = 0;  // 0: unknown
  InstallStage stage = InstallStage::Preparing;

  // done ÷ total, at most 1; none while the total is unknown.
  std::optional<float> fraction() const;

  friend bool operator==(const InstallProgress&, const InstallProgress&) = default;
};

// Receives each progress report, on the engine's thread.
using ProgressSink = std::function<void(const InstallProgress&)>;

// The engine's waits. The defaults are the program's; tests shorten them.
struct EngineTimings {
  // Looking for the entry that an installer made, and waiting for the entry
  // of an uninstalled app to go.
  std::chrono::milliseconds entry_poll{500};
  std::chrono::milliseconds entry_deadline{30000};
  // Watching an uninstaller and the programs it started.
  TreeWaitTimes uninstaller{};
};

// How installers and uninstallers are started and waited for. An empty
// member uses the system's way (start_via_shell and a wait without time
// limit; run_and_wait_for_tree); tests put fakes here to see every exit
// code that a Windows installer can give.
struct ProgramStarter {
  // Runs an installer to its end; its exit code.
  std::function<Result<uint32_t>(const std::filesystem::path& program, std::string_view arguments)>
      run_installer{};
  // Runs an uninstaller until it and its helper programs have ended (or the
  // entry has been gone a while); its exit code. Cancelled when the flag is
  // set.
  std::function<Result<uint32_t>(const std::filesystem::path& program, std::string_view arguments,
                                 const std::atomic<bool>& cancel,
                                 const std::function<bool()>& entry_gone, TreeWaitTimes times)>
      run_uninstaller{};
};

// What one engine operation is given; everything but the sink, the waits
// and the starter is borrowed from the caller.
struct EngineContext {
  const Repo& repo;
  const Paths& paths;
  SharedState& state;
  const std::atomic<bool>& cancel;  // the job's flag; only read here
  ProgressSink progress{};          // empty: nobody listens
  EngineTimings timings{};
  ProgramStarter starter{};
};

// ---- Installing -----------------------------------------------------------

struct InstallRequest {
  InstallerFile installer{};  // the release's installer
  const AppEntry& app;
  Version version{};
  Channel channel = Channel::Stable;
  bool pinned = false;  // stored in the record: the user chose this version
  // Forces a silent install; false lets the app's own setting decide.
  bool silent = false;
};

struct InstallResult {
  bool restart_required = false;         // exit code 1641 or 3010
  bool found_in_installed_apps = false;  // an entry was found and recorded

  friend bool operator==(const InstallResult&, const InstallResult&) = default;
};

// Installs or updates one app: refuses while it runs (AppInUse), takes the
// verified installer from the cache or downloads it, runs it with busy.txt
// in place, maps its exit code, finds its "Installed apps" entry (waiting
// up to `timings.entry_deadline`), records the app, saves state.json,
// empties the app's installer cache and posts the install counter.
// Errors: AppInUse, Cancelled, the download's, the start's, the exit code's,
// the state save's.
Result<InstallResult> install_app(const EngineContext& context, const InstallRequest& request);

// The verified installer in the cache: reused when its size and SHA-256 are
// right (no download, no progress, no counter), else downloaded from the
// release's address, then from each mirror, and checked. Errors: the
// installer record's, "no download address", Cancelled, or the last
// address's error ("the downloaded installer is damaged – please try again"
// over the integrity error for a damaged file).
Result<std::filesystem::path> download_installer(const EngineContext& context,
                                                 std::string_view app_id, const Version& version,
                                                 const InstallerFile& installer);

// busy.txt while an installer or uninstaller runs: written when made,
// removed when dropped. Neither failure matters to the operation.
class BusyMarker {
 public:
  explicit BusyMarker(std::filesystem::path path) : path_(std::move(path)) {}
  BusyMarker(BusyMarker&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  BusyMarker& operator=(BusyMarker&&) = delete;
  BusyMarker(const BusyMarker&) = delete;
  BusyMarker& operator=(const BusyMarker&) = delete;
  ~BusyMarker();

 private:
  std::filesystem::path path_;
};

// Writes the current UTC time (RFC 3339 with "+00:00") into busy.txt.
BusyMarker write_busy_marker(const Paths& paths);

// Whether busy.txt holds a time less than 2 hours before now (a time in the
// future counts as fresh); false when it is missing or unreadable.
bool busy_marker_fresh(const Paths& paths);

// 0: success; 1641 and 3010: success, restart required; 1223 and 1602:
// Cancelled; 1618: "another installation is running – try again in a
// moment"; anything else: "the installer of {} failed (exit code {})".
// The restart flag.
Result<bool> check_installer_exit_code(uint32_t exit_code, std::string_view app_name);

// How well an entry fits an app: the match level of score_entry_for_app and
// the number of characters that the version-free keys of the entry's name
// and of the app's display name share at their start.
struct EntryScore {
  int level = 0;
  size_t shared_length = 0;
  const UninstallEntry* entry = nullptr;
};
EntryScore score_uninstall_entry(const AppEntry& app, const UninstallEntry& entry);

// The app's program from its entry: `program_name` (trimmed) inside the
// entry's install location when that file exists, else the entry's program
// icon when that exists; none otherwise.
std::optional<std::filesystem::path> resolve_app_program(const UninstallEntry& entry,
                                                         std::string_view program_name);

// ---- Uninstalling ---------------------------------------------------------

// Runs the uninstaller that the app's "Installed apps" entry names (the
// quiet one when silent and there is one), waits for it and its helpers,
// waits until the entry is gone and forgets the app's record. An app whose
// entry was removed outside the launcher is just forgotten. Errors: see
// the texts in engine_uninstall.cpp; AppInUse, Cancelled.
Status uninstall_app(const EngineContext& context, const AppEntry& app, bool silent);

// Removes the app's record and saves state.json when there was one.
Status forget_app(const Paths& paths, SharedState& state, std::string_view app_id);

// ---- Reconciliation, launch, self-update, Docker --------------------------

// Brings the records in line with the "Installed apps" entries: adopts
// catalog apps installed without the launcher, follows version changes made
// outside it and forgets apps removed outside it (but never on a scan that
// could not read every Uninstall key or found no entry at all). Saves
// state.json when something changed; a failed save is dropped.
void reconcile_installed_apps(const std::vector<AppEntry>& apps, SharedState& state,
                              const Paths& paths);

// Starts the app's program in its own folder, without arguments and
// without standard handles. Errors: "the program of {} is unknown – set
// "Program to start" in KVX Control", "{} is missing – reinstall the app",
// "cannot start {}" over the system's error.
Result<sys::LaunchedProcess> launch_app(const InstalledApp& record);

// Replaces the running launcher executable with the release's program
// (which must be an EXE installer) and posts the install counter; restarting
// is the caller's business. Errors: the download's, "cannot replace the
// launcher executable" over the reason.
Status self_update(const EngineContext& context, const AppEntry& app, const Version& version,
                   const InstallerFile& installer);
// The same for a given executable path instead of the running one.
Status self_update(const EngineContext& context, const AppEntry& app, const Version& version,
                   const InstallerFile& installer, const std::filesystem::path& executable);

// Runs "docker" with the arguments in `folder` and gives its standard
// output followed by its standard error. Errors: "docker cannot be started"
// over the system's error; "docker {}: {}" (the arguments, the output's
// last 6 lines) when it ends with a failure.
Result<std::string> run_docker(const std::filesystem::path& folder,
                               const std::vector<std::string>& args);

// Up to n lines from the end of a text, the last line first, without their
// line ends ("\n" or "\r\n"); a final line end makes no empty line.
std::vector<std::string> output_lines(std::string_view text, size_t n);

}  // namespace kvx
