// The helper's service watch "kvx-tray-services".
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "base/src/path_text.hpp"
#include "core/src/logger.hpp"
#include "core/src/texts.hpp"
#include "launcher/src/engine/engine.hpp"
#include "launcher/src/engine/running_apps.hpp"
#include "launcher/src/foundation/state.hpp"
#include "launcher/src/tray/tray.hpp"

namespace kvx {

void service_watch_thread(Paths paths, TrayLink window, ServiceWatchTiming timing,
                          std::stop_token stop) {
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  std::map<std::string, uint32_t> stopped_counts;
  std::set<std::string> reported_services;
  SnapshotCache cache;
  std::mutex mu;
  std::condition_variable_any cv;

  for (;;) {
    // One interval of waiting; a stop request ends the watch.
    {
      std::unique_lock lock(mu);
      cv.wait_for(lock, stop, timing.interval, [] { return false; });
    }
    if (stop.stop_requested()) return;

    // Only while the settings ask for warnings about stopped services;
    // without them the counts start afresh.
    auto read = load_settings_strict(paths);
    if (!read || !*read) continue;
    if (!(*read)->warn_services) {
      stopped_counts.clear();
      continue;
    }

    // The installed apps, the processes and services now, and whether the
    // launcher is busy or the helper has only just started.
    const State state = load_state(paths);
    if (state.apps.empty()) continue;
    const ProcessSnapshot snapshot = snapshot_processes(cache);
    const bool busy = busy_marker_fresh(paths);
    const bool quiet = Clock::now() - started < timing.quiet_start;

    // A service in an installed app's folder that was found stopped twice in
    // a row is reported once, unless the launcher is busy or the helper has
    // only just started; one that runs again may be reported anew.
    std::set<std::string> seen_services;
    std::vector<std::string> stopped_entries;
    for (const auto& [id, app] : state.apps) {
      std::optional<std::filesystem::path> exe;
      if (app.exe) exe = path_from_utf8(*app.exe);
      const AppFolders folders = resolve_app_folder(app.install_dir, exe);
      for (const ServiceMatch& service : filter_in_folder(snapshot, folders).services) {
        seen_services.insert(service.name);
        if (service.running) {
          stopped_counts.erase(service.name);
          reported_services.erase(service.name);
          continue;
        }
        if (!service_start_type(service.name)) continue;
        const uint32_t count = ++stopped_counts[service.name];
        if (count < 2 || busy || quiet || reported_services.count(service.name)) continue;
        reported_services.insert(service.name);
        log_warn(kTrayTarget, "service {} of {} is stopped", service.name, id);
        const std::string& text =
            service.display_name.empty() ? service.name : service.display_name;
        stopped_entries.push_back(text + " (" + app.name + ")");
      }
    }

    // Services that are gone lose their count.
    for (auto it = stopped_counts.begin(); it != stopped_counts.end();)
      it = seen_services.count(it->first) ? std::next(it) : stopped_counts.erase(it);

    // One balloon for the services found stopped in this pass.
    if (stopped_entries.empty()) continue;
    std::string text;
    for (const auto& entry : stopped_entries) text += entry + "\n";
    text += tr("Click to open KVX Launcher.");
    window.shared->set_balloon(
        std::string(tr(stopped_entries.size() == 1 ? "A service stopped" : "Services stopped")),
        text);
    (void)sys::post_message(window.window, {kTrayApplyMessage, 0, 0});
  }
}

}  // namespace kvx
