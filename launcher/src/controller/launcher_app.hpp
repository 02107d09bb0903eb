// The main window's application object: everything the window knows lives
// here, and every screen, timer, worker event and UI action works on it.
// Only the UI thread touches it. Background threads reach it through the
// worker's event channel, the result slots of one-shot jobs (Pending) and
// the shared State, which it holds together with the worker.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "base/src/error.hpp"
#include "base/src/thread_owner.hpp"
#include "core/src/catalog.hpp"
#include "core/src/datetime.hpp"
#include "core/src/news.hpp"
#include "core/src/releases.hpp"
#include "core/src/stats.hpp"
#include "core/src/version.hpp"
#include "launcher/src/controller/app_list.hpp"
#include "launcher/src/controller/dialog_state.hpp"
#include "launcher/src/controller/view_cache.hpp"
#include "launcher/src/engine/engine.hpp"
#include "launcher/src/engine/platform_locks.hpp"
#include "launcher/src/engine/running_apps.hpp"
#include "launcher/src/foundation/config.hpp"
#include "launcher/src/foundation/deeplink.hpp"
#include "launcher/src/foundation/paths.hpp"
#include "launcher/src/foundation/settings.hpp"
#include "launcher/src/foundation/state.hpp"
#include "launcher/src/foundation/window_options.hpp"
#include "launcher/src/repo/worker.hpp"
#include "sys/src/launch.hpp"
#include "ui/src/markdown.hpp"
#include "ui/src/pending.hpp"
#include "ui/src/textures.hpp"
#include "ui/src/toast.hpp"

namespace kvx {

class BackgroundSaver;
class DerivedData;
class OpenFailures;

// ---- Catalog and jobs as the window sees them -----------------------------

// The state of the catalog check.
struct CatalogStatus {
  // A check is under way and no result has arrived.
  struct Checking {
    friend bool operator==(const Checking&, const Checking&) = default;
  };
  // The catalog shown came from this check; `from_cache` when the saved copy
  // was used because the repository failed or served an older catalog.
  struct Loaded {
    std::optional<std::string> warning{};
    DateTime checked_at{};
    bool from_cache = false;
    friend bool operator==(const Loaded&, const Loaded&) = default;
  };
  // The check failed and the window has no catalog at all.
  struct Failed {
    std::string text{};
    friend bool operator==(const Failed&, const Failed&) = default;
  };

  std::variant<Checking, Loaded, Failed> value = Checking{};
  friend bool operator==(const CatalogStatus&, const CatalogStatus&) = default;
};

// The window's entry for one queued or running job, keyed by app id.
struct JobView {
  JobKind kind{};
  bool is_beta = false;  // Install only
  bool pin = false;      // Install only
  // The last speed sample: GUI clock time and bytes done.
  std::optional<std::pair<double, uint64_t>> sample{};
  std::optional<InstallProgress> progress{};  // none until the first report
  CancelFlag cancel = make_cancel_flag();     // the flag the JobRequest carries
  double speed = 0.0;                         // bytes per second; 0: not yet known
  bool queued = true;  // until the job thread reports it started or sends progress
};

// The launcher's own newer release, offered as "Update & restart".
struct LauncherOffer {
  AppEntry app{};            // the catalog's launcher entry
  ChannelPointer pointer{};  // the offered release
};

// ---- The application object ------------------------------------------------

struct LauncherApp {
  Paths paths{};
  Settings settings{};
  std::shared_ptr<SharedState> state{};  // shared with the worker
  std::optional<BuildConfig> config{};
  std::optional<std::string> config_error{};  // with its chain of causes
  std::optional<Worker> worker{};             // only with a usable configuration
  LockFile instance_lock;                     // launcher.lock, held for the window's life

  std::optional<Catalog> catalog{};
  CatalogStatus catalog_status{};
  std::optional<NewsFeed> news{};
  std::optional<Stats> stats{};
  std::map<std::string, tl::expected<ReleaseIndex, std::string>> releases{};
  std::optional<LauncherOffer> launcher_offer{};
  std::optional<uint64_t> auto_updated_revision{};
  std::optional<DeepLink> waiting_link{};

  std::optional<Dialog> dialog{};
  uint64_t dialog_frame = 0;  // frame in which the open dialog was last drawn; 0: not
  Toasts toasts{};
  std::string search{};
  std::optional<std::string> category{};
  AppGroup group = AppGroup::Programs;

  std::optional<TextureHandle> logo{};
  // The textures and laid-out texts that drawing fills in; the frame hands
  // it to the views and dialogs beside the const window (view_cache.hpp).
  ViewCache view_cache{};
  std::optional<bool> applied_light{};
  float applied_scale = 0.0f;

  std::map<std::string, JobView> jobs{};                   // by app id; at most one each
  std::map<std::string, sys::LaunchedProcess> launched{};  // programs started from the window
  std::map<std::string, FolderMatches> running{};          // installed apps that run
  SnapshotCache process_cache{};
  // (app id, document id) → whether the details dialog asked for it.
  std::map<std::pair<std::string, std::string>, bool> documents_in_flight{};
  std::vector<std::pair<std::string, Pending<std::optional<Version>>>> version_checks{};
  std::optional<Pending<std::map<std::string, Version>>> python_scan{};

  // Timers, on the GUI clock (seconds since the window opened).
  double last_running_refresh = -100.0;  // so the first frame refreshes
  double last_update_check = 0.0;
  double last_link_poll = 0.0;
  double last_slow_tick = 0.0;

  bool self_update_running = false;
  bool closing = false;        // close as soon as no job is left
  bool quit_for_real = false;  // no notification-area helper on exit

  // Writes settings.json and state.json off the UI thread; made on the first
  // save. Dropping the object writes what is still waiting.
  std::shared_ptr<BackgroundSaver> saver{};
  // Links, folders and files the desktop could not open, for the next frame;
  // made on first use.
  std::shared_ptr<OpenFailures> open_failures{};
  // What the panels derive from the state above (derived.hpp), kept until
  // its inputs change; made on first use, also through a const window.
  mutable std::shared_ptr<DerivedData> derived{};

  // The UI thread, which builds the object; the frame, its actions and the
  // worker's events check it.
  ThreadOwner ui_thread{};

  explicit LauncherApp(LockFile lock) : instance_lock(std::move(lock)) {}
};

// What the construction takes from the window: the texture registry (for
// the logo; none gives no logo) and the repaint request that the worker's
// threads call.
struct AppGui {
  TextureManager* textures = nullptr;
  RepaintRequest repaint{};
};

// How the construction sees this process: whether it runs as the installed
// copy in the data folder, which decides the link, autostart and helper
// registration and the install-launcher offer.
struct AppStart {
  bool installed_copy = false;
};

// Builds the application object from the settings, state and build
// configuration of the data folder, starts the worker and the first
// repository check when the configuration is usable, and gives the first-run
// notices. Never fails: a failure becomes `config_error`, a toast or a log
// line. Fonts, styles and scale are the window's part (create_app).
std::unique_ptr<LauncherApp> build_app(const AppGui& gui, Paths paths, const WindowOptions& options,
                                       LockFile lock, AppStart start);

// Starts a repository check the way every check starts: without a catalog
// the status shows the check under way, then the worker fetches the catalog,
// the news and the statistics. Nothing without a worker.
void start_update_check(LauncherApp& app);

}  // namespace kvx
