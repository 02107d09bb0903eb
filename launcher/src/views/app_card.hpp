// The main button at the end of every app card and row — install, update,
// open, or the job's progress while one runs — for Windows apps and for the
// Docker, Python, Android and Play apps; the "Notify me" toggle of apps
// without a release; the progress bar; and the rows of status pills that the
// details and package dialogs show in their headers.
//
// Every decision is a plain function of the app's record, its status and its
// job; the drawing functions only place what those decide and append the
// clicked action to the frame's list. Nothing here changes the window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "core/src/catalog.hpp"
#include "core/src/version.hpp"
#include "launcher/src/controller/actions.hpp"
#include "launcher/src/controller/jobs.hpp"
#include "launcher/src/controller/launcher_app.hpp"
#include "launcher/src/views/placed_buttons.hpp"
#include "ui/src/theme.hpp"
#include "ui/src/widgets.hpp"

namespace kvx {

// ---- Running state --------------------------------------------------------

// Programs other than its main program run from the app's folder: the app
// cannot be changed and its main program is not offered to start again.
bool app_in_use(const AppStatus& status);
// In use, its main program runs, or one of its services runs.
bool app_is_running(const AppStatus& status);
// An update would have to close a running app whose installer does not do
// that itself.
bool app_update_blocked(const AppEntry& app, const AppStatus& status);

// ---- Main button of a Windows app -------------------------------------------

enum class MainButtonRow { Queued, Progress, Notify, Update, Running, Open, InstallBeta, Install };

// The first row of the main-button table that holds; `job` is the app's
// entry in the job map, if any.
MainButtonRow main_button_row(const AppEntry& app, const AppStatus& status, const JobView* job);

// A text button's label (the English key, translated when drawn), look and
// enabled flag.
struct ButtonChoice {
  std::string_view label{};
  ButtonStyle style{};
  bool enabled = true;
};
// The button of the rows that draw one (Queued, Update … Install).
ButtonChoice main_button_choice(MainButtonRow row);

// The bar's fill for a job: done ÷ total at most 1; 0 without a stage or a
// total.
float job_fraction(const JobView& job);

// ---- Main button of the other kinds -----------------------------------------

enum class PackageButtonRow { Notify, OnGooglePlay, DownloadApk, Update, Manage, SetUp, Install };

PackageButtonRow package_button_row(const AppEntry& app, const PackageStatus& status);
// The button of every row but Notify; all enabled.
ButtonChoice package_button_choice(PackageButtonRow row);

// ---- Pills ---------------------------------------------------------------

struct PillSpec {
  std::string text{};
  Color color{};
  std::string tooltip{};  // empty: none
  friend bool operator==(const PillSpec&, const PillSpec&) = default;
};

// The pills of the details dialog's header, in order. `installer` is the
// installer of the release to offer, if it has one.
std::vector<PillSpec> status_badge_pills(const AppStatus& status, const InstallerFile* installer);

// The pills of the package dialog's header, in order.
std::vector<PillSpec> package_status_pills(const AppEntry& app, uint64_t downloads,
                                           uint64_t installs,
                                           const std::optional<OfferedRelease>& target,
                                           const std::optional<Version>& version_in_use);

// ---- Drawing ---------------------------------------------------------------

// The widest main-button label of the current language + 32, at least 150:
// one width for every list row of a frame.
float main_button_width();

void main_button(const LauncherApp& app, const PlacedRect& rect, const AppEntry& entry,
                 const AppStatus& status, Color accent, std::vector<UiAction>& actions);
void package_main_button(const std::vector<std::string>& watch, const PlacedRect& rect,
                         const AppEntry& entry, const PackageStatus& status,
                         std::vector<UiAction>& actions);
void notify_toggle(const std::vector<std::string>& watch, const PlacedRect& rect,
                   const AppEntry& entry, std::vector<UiAction>& actions);

// The job bar: surface fill, the done part in the colour at 38 %, an outline
// at 80 % and the label centred.
void progress_bar(ImDrawList* painter, ImVec2 min, ImVec2 max, std::string_view label,
                  float fraction, Color color);

// Lays the pills out left to right at the cursor, with their tooltips.
void pill_row(const std::vector<PillSpec>& pills);
void status_badges(const AppStatus& status, const InstallerFile* installer);
void package_status_chips(const AppEntry& app, uint64_t downloads, uint64_t installs,
                          const std::optional<OfferedRelease>& target,
                          const std::optional<Version>& version_in_use);

}  // namespace kvx
