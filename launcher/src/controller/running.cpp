/*
 * Rebuilds the map of running apps from the install records, the job list and the programs started
 * from the window. One process snapshot serves the whole pass, so the apps are judged at the same
 * moment. The result replaces the old map, so a removed app leaves no entry behind.
 */
#include "launcher/src/controller/running.hpp"

#include <filesystem>
#include <iterator>
#include <optional>
#include <utility>

#include "base/src/path_text.hpp"
#include "launcher/src/controller/derived.hpp"

namespace kvx {

void prune_exited_launches(std::map<std::string, sys::LaunchedProcess>& launched) {
  // has_ended answers true as well when the system cannot tell, so such an
  // entry goes too and its handle is closed.
  for (auto it = launched.begin(); it != launched.end();) {
    // erase hands back the next valid iterator; stepping on from an erased one would be undefined.
    it = it->second.has_ended() ? launched.erase(it) : std::next(it);
  }
}

std::map<std::string, FolderMatches> collect_running_apps(
    const std::map<std::string, InstalledApp>& installed,
    const std::map<std::string, JobView>& jobs,
    const std::map<std::string, sys::LaunchedProcess>& launched, const ProcessSnapshot& snapshot) {
  std::map<std::string, FolderMatches> running;
  for (const auto& [id, record] : installed) {
    FolderMatches state;
    if (!jobs.contains(id)) {
      std::optional<std::filesystem::path> program;
      if (record.exe) program = path_from_utf8(*record.exe);
      state = filter_in_folder(snapshot, resolve_app_folder(record.install_dir, program));
    }
    // Outside the job check, so a job hides folder matches but not a live launch.
    if (launched.contains(id)) state.main_running = true;
    running.emplace(id, std::move(state));
  }
  return running;
}

void refresh_running_apps(LauncherApp& app) {
  // Must come first: collect_running_apps counts an entry left in this map as running.
  prune_exited_launches(app.launched);
  const std::shared_ptr<const InstalledSnapshot> installed = installed_apps(app);
  ProcessSnapshot snapshot;
  if (!installed->empty()) snapshot = snapshot_processes(app.process_cache);
  app.running = collect_running_apps(*installed, app.jobs, app.launched, snapshot);
}

}  // namespace kvx
