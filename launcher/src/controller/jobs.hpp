// The window's decisions about single apps: which release it offers for an
// app and whether that is an update (AppStatus, and PackageStatus for Docker
// and Python apps whose installation is their saved package settings), how
// a job enters the worker's queue (one per app at a time), how Install turns
// into a job, and which installed apps update-all takes.
//
// None of this blocks or touches the network: it reads the window's catalog,
// a snapshot of the installed apps, the settings and the running-app map and
// hands work to the worker.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/catalog.hpp"
#include "core/src/version.hpp"
#include "launcher/src/engine/running_apps.hpp"
#include "launcher/src/foundation/settings.hpp"
#include "launcher/src/foundation/state.hpp"
#include "launcher/src/repo/worker.hpp"

namespace kvx {

struct LauncherApp;

// The installed apps by id, copied out of the shared state.
using InstalledSnapshot = std::map<std::string, InstalledApp>;

// The release the window offers for an app.
struct OfferedRelease {
  bool is_beta = false;  // it stands on the beta channel
  ChannelPointer pointer{};
};

// The view state of one Windows app, computed when it is needed and dropped.
struct AppStatus {
  FolderMatches running{};  // empty lists and false when it does not run
  std::optional<InstalledApp> installed{};
  std::optional<OfferedRelease> target{};
  bool update_available = false;  // installed, and the target is newer
};

// The same for a Docker or Python app, whose installation is represented by
// its saved package settings.
struct PackageStatus {
  std::optional<OfferedRelease> target{};
  std::optional<Version> version_in_use{};  // the saved version, read leniently
  bool update_available = false;            // version in use, and the target is newer
  bool in_use = false;                      // see package_local_in_use
};

// Whether betas are wanted for an app of the catalog: the user takes all
// betas or this app's, or the installed copy is a beta.
bool app_wants_beta(const Settings& settings, const AppEntry& app, const InstalledApp* installed);

// The status from plain values: the settings, the running-app map and the
// app's installed record (found in a snapshot) when it has one.
AppStatus app_status(const Settings& settings, const std::map<std::string, FolderMatches>& running,
                     const AppEntry& app, const InstalledApp* installed);
// Whether app_status would offer a release, without copying one.
bool has_release_to_offer(const Settings& settings, const AppEntry& app,
                          const InstalledApp* installed);
// The status of a Docker or Python app; the installed channel plays no part.
PackageStatus package_status(const Settings& settings, const AppEntry& app);
// Whether a Docker or Python app counts as in use from its saved package
// settings: a version, a server address (not blank) or a Portainer stack.
// The lists, the cards, the status and the diagnostics all ask this.
bool package_local_in_use(const PackageLocal& saved);
// The in-use flag alone, from the app's saved package settings.
bool package_in_use(const Settings& settings, std::string_view app_id);

// The shared state's installed apps, copied under its lock (held only for
// the copy). A lock that cannot be taken gives an empty map.
InstalledSnapshot snapshot_installed_apps(SharedState& state);

// ---- On the window --------------------------------------------------------

// The status of a catalog app with its installed record from a snapshot.
AppStatus compute_app_status(const LauncherApp& app, const AppEntry& entry,
                             const InstalledApp* installed);
PackageStatus compute_package_status(const LauncherApp& app, const AppEntry& entry);

// The UI action Install: the app's offered release as an install job, or the
// Error toast "Not available" when it has none. Nothing without a catalog or
// for an id that is not among its Windows apps.
void install_app_by_id(LauncherApp& app, std::string_view app_id);

// Enqueues one job: dropped silently without a worker or while the app has a
// job of any kind. An install with its installer's own window announces it.
void queue_job(LauncherApp& app, const AppEntry& entry, JobKind kind);

// Updates every installed app that has a newer release, is not pinned, is in
// the catalog's Windows apps, has no job and is not running (unless its
// installer closes it itself). Not forced (after a fresh catalog) it runs
// only with automatic updates on and no daily time set.
void update_all(LauncherApp& app, bool forced);

}  // namespace kvx
