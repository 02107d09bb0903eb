// The sets dialog: the catalog's groups of apps that work together, each
// with how many of its apps are installed, its description, every member
// with its status, and a button that installs the missing members in one go.
// It keeps no state of its own; every frame reads the catalog, the installed
// apps and the job map afresh.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/src/catalog.hpp"
#include "launcher/src/controller/jobs.hpp"
#include "launcher/src/controller/launcher_app.hpp"
#include "ui/src/theme.hpp"

namespace kvx {

struct UiAction;

// One member as the dialog shows it.
struct SetMemberView {
  std::string app_id;
  std::string name;
  std::string status;  // "Installed", "Installing…", "Not installed", "Coming soon"
  Color dot{};
};

// One set as the dialog shows it.
struct SetView {
  std::string id;
  std::string name;
  std::string installed_text;  // "{} of {} installed"
  std::string button_label;    // "Install missing ({})"
  bool button_enabled = false;
  std::string description;  // empty: none shown
  std::vector<SetMemberView> members;
};

// The set's rows for the current state. Only the ids that name apps of the
// catalog's app list are members. The button counts the members that the
// InstallSet action really installs (not installed, a release to offer, not
// the launcher itself) and is enabled while there is one and none of the
// missing members has a job.
SetView set_view(const AppSet& set, const Catalog& catalog, const InstalledSnapshot& installed,
                 const std::map<std::string, JobView>& jobs, const Settings& settings, bool german);

// One frame of the dialog; false once "Close" was clicked or without a
// catalog.
bool sets_dialog(const LauncherApp& app, std::vector<UiAction>& actions);

}  // namespace kvx
