/*
 * Decides what the window offers for an app and turns that into worker jobs. The status functions
 * on plain values combine the settings' beta wish with the catalog's channel pointers, and the
 * compute_ variants feed them the window's own settings and running map. Installing one app and
 * updating all of them both end in queue_job, which records the job in app.jobs before handing its
 * request to the worker. That map is what keeps an app from getting a second job, so it is keyed
 * by the catalog entry's id.
 */
#include "launcher/src/controller/jobs.hpp"

#include <algorithm>
#include <system_error>

#include "base/src/utf8.hpp"
#include "core/src/catalog_query.hpp"
#include "core/src/http.hpp"
#include "core/src/texts.hpp"
#include "launcher/src/controller/derived.hpp"
#include "launcher/src/controller/events.hpp"
#include "launcher/src/controller/launcher_app.hpp"
#include "launcher/src/repo/updates.hpp"

namespace kvx {

namespace {

std::optional<OfferedRelease> offered_release(const AppEntry& app, bool beta_wanted) {
  auto chosen = offered_channel_pointer(app, beta_wanted);
  if (!chosen) return std::nullopt;
  return OfferedRelease{chosen->channel == Channel::Beta, *chosen->pointer};
}

}  // namespace

// An installed beta keeps betas wanted even when the settings do not ask for them, so newer betas
// are still considered for it; a null record leaves the choice to the settings.
bool app_wants_beta(const Settings& settings, const AppEntry& app, const InstalledApp* installed) {
  return wants_beta(settings, app.id) || (installed && installed->channel == Channel::Beta);
}

AppStatus app_status(const Settings& settings, const std::map<std::string, FolderMatches>& running,
                     const AppEntry& app, const InstalledApp* installed) {
  AppStatus status;
  status.target = offered_release(app, app_wants_beta(settings, app, installed));
  if (installed) {
    status.installed = *installed;
    // Strictly newer: with 1.4.0 installed, a target of 1.4.0 or 1.3.0 leaves the flag false,
    // while 1.5.0 sets it.
    status.update_available = status.target && status.target->pointer.version > installed->version;
  }
  if (auto it = running.find(app.id); it != running.end()) status.running = it->second;
  return status;
}

bool has_release_to_offer(const Settings& settings, const AppEntry& app,
                          const InstalledApp* installed) {
  return offered_channel_pointer(app, app_wants_beta(settings, app, installed)).has_value();
}

bool package_local_in_use(const PackageLocal& saved) {
  // A folder or variant alone is saved by copying a command, which says
  // nothing about whether the app was ever set up.
  return saved.version.has_value() || !trim_unicode(saved.server_url).empty() ||
         saved.portainer_stack.has_value();
}

bool package_in_use(const Settings& settings, std::string_view app_id) {
  auto it = settings.packages.find(std::string(app_id));
  return it != settings.packages.end() && package_local_in_use(it->second);
}

PackageStatus package_status(const Settings& settings, const AppEntry& app) {
  PackageStatus status;
  // If the saved text yields no version, no update is reported, yet in_use below is still true,
  // because it only asks whether a version was saved.
  if (auto it = settings.packages.find(app.id); it != settings.packages.end() && it->second.version)
    status.version_in_use = parse_version_lenient(*it->second.version);
  status.target = offered_release(app, wants_beta(settings, app.id));
  status.update_available = status.version_in_use && status.target &&
                            status.target->pointer.version > *status.version_in_use;
  status.in_use = package_in_use(settings, app.id);
  return status;
}

InstalledSnapshot snapshot_installed_apps(SharedState& state) {
  try {
    return state.lock()->apps;
  } catch (const std::system_error&) {
    return {};
  }
}

// ---- On the window --------------------------------------------------------

namespace {

JobKind install_kind(const OfferedRelease& target, bool pin) {
  return JobKind{
      JobKind::Install{target.pointer.installer, target.pointer.version, target.is_beta, pin}};
}

}  // namespace

AppStatus compute_app_status(const LauncherApp& app, const AppEntry& entry,
                             const InstalledApp* installed) {
  return app_status(app.settings, app.running, entry, installed);
}

PackageStatus compute_package_status(const LauncherApp& app, const AppEntry& entry) {
  return package_status(app.settings, entry);
}

void install_app_by_id(LauncherApp& app, std::string_view app_id) {
  if (!app.catalog) return;
  const AppEntry* found = find_windows_app(*app.catalog, app_id);
  if (!found) return;
  const AppEntry entry = *found;
  // Keeps the snapshot alive for as long as the reference and the iterator below point into it.
  const std::shared_ptr<const InstalledSnapshot> held = installed_apps(app);
  const InstalledSnapshot& installed = *held;
  auto record = installed.find(entry.id);
  const AppStatus status =
      compute_app_status(app, entry, record == installed.end() ? nullptr : &record->second);
  if (!status.target) {
    push_toast(app, ToastKind::Error, std::string(tr("Not available")),
               tr_fmt("{} has no release yet.", entry.name));
    return;
  }
  // Whether the target is newer is not asked, so this also queues a job when the same version is
  // already installed; the job does not pin.
  queue_job(app, entry, install_kind(*status.target, false));
}

void queue_job(LauncherApp& app, const AppEntry& entry, JobKind kind) {
  if (!app.worker) return;
  // Checked before the toast, so that a repeated click neither announces an installer again nor
  // disturbs the entry of the job under way.
  if (app.jobs.contains(entry.id)) return;
  JobView view;
  if (const auto* install = std::get_if<JobKind::Install>(&kind.value)) {
    if (!entry.install.silent)
      push_toast(
          app, ToastKind::Info, entry.name,
          std::string(tr("The installer window opens after the download – follow its steps.")));
    view.is_beta = install->is_beta;
    view.pin = install->pin;
  }
  view.kind = kind;
  view.cancel = make_cancel_flag();
  // Taken before `view` is moved into the map: the map's entry and the request must carry the same
  // flag, or cancelling through the entry would not reach the job.
  CancelFlag cancel = view.cancel;
  app.jobs.emplace(entry.id, std::move(view));
  submit_job(*app.worker, JobRequest{entry, std::move(kind), std::move(cancel)});
}

void update_all(LauncherApp& app, bool forced) {
  if (!forced && (!app.settings.auto_update || daily_update_time(app.settings))) return;
  if (!app.catalog) return;
  const std::shared_ptr<const InstalledSnapshot> held = installed_apps(app);
  const InstalledSnapshot& installed = *held;
  std::vector<std::string> queued;
  for (const auto& [id, record] : installed) {
    const AppEntry* entry = find_windows_app(*app.catalog, id);
    if (!entry) continue;
    bool running = false;
    if (auto it = app.running.find(id); it != app.running.end())
      running = it->second.main_running || !it->second.others.empty();  // services do not count
    // queue_job would drop this app anyway, but the check after it would then find the older job
    // and name the app in the toast as if it had just been queued.
    if (app.jobs.contains(id)) continue;
    if (running && !entry->install.closes_app) continue;
    // The same rule as the command line's update-all and update list: pinned
    // apps stay, the wanted channels' newest release must be newer.
    const std::optional<ChosenPointer> due =
        due_update(*entry, &record, std::nullopt, app.settings);
    if (!due) continue;
    queue_job(app, *entry,
              install_kind(OfferedRelease{due->channel == Channel::Beta, *due->pointer}, false));
    // queue_job returns nothing and drops the app when there is no worker, so the map tells
    // whether the job was really queued.
    if (app.jobs.contains(id)) queued.push_back(entry->name);
  }
  if (queued.empty()) return;
  std::string names;
  for (const std::string& name : queued) names += (names.empty() ? "" : ", ") + name;
  push_toast(app, ToastKind::Info, std::string(tr("Updating")), names);
}

}  // namespace kvx
