// Which installed apps run right now. The window refreshes this every 2 s
// (and in its first frame); cards, rows and dialogs read it through the app
// status. Everything here runs on the UI thread.
#pragma once

#include <map>
#include <string>

#include "launcher/src/controller/launcher_app.hpp"
#include "launcher/src/engine/running_apps.hpp"
#include "launcher/src/foundation/state.hpp"
#include "sys/src/launch.hpp"

namespace kvx {

// Forgets the programs started from the window that have ended. A program
// whose state cannot be asked counts as ended.
void prune_exited_launches(std::map<std::string, sys::LaunchedProcess>& launched);

// The running state of every installed app, built from scratch. An app with
// a job is not probed (an app being installed, updated or removed shows as
// not running); a program the window started and that still runs counts as
// the app's main program even when it lives outside the app's folder.
std::map<std::string, FolderMatches> collect_running_apps(
    const std::map<std::string, InstalledApp>& installed,
    const std::map<std::string, JobView>& jobs,
    const std::map<std::string, sys::LaunchedProcess>& launched, const ProcessSnapshot& snapshot);

// The whole refresh: ended launches dropped, the installed apps copied out of
// the shared state, a process snapshot taken only when at least one app is
// installed, and `running` rebuilt.
void refresh_running_apps(LauncherApp& app);

}  // namespace kvx
