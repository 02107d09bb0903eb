// The rules of the window's frame: its timers, the close rules, the fate of
// the open dialog, the panels' places, the theme and scale, the results of
// background checks; the icon look-up of every screen, and what runs once
// when the window has closed.
//
// The rules are plain functions of plain values, so that they can be checked
// without a window; `update` (frame_window.hpp) strings them together.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/src/catalog.hpp"
#include "core/src/version.hpp"
#include "launcher/src/foundation/settings.hpp"
#include "ui/src/pending.hpp"
#include "ui/src/textures.hpp"

namespace kvx {

struct LauncherApp;

// ---- Timers ----------------------------------------------------------------

// The periods of the frame's timers, in seconds of the GUI clock.
inline constexpr double kUpdateCheckPeriod = 1800.0;
inline constexpr double kRunningRefreshPeriod = 2.0;
inline constexpr double kLinkPollPeriod = 1.0;
inline constexpr double kSlowTickPeriod = 30.0;
// The frame asks for the next one within this time even when nothing
// happens, so that the timers above run without user input.
inline constexpr double kClockRepaint = 1.0;

// Whether a timer last run at `last` is due at `t`: strictly more than
// `period` has passed.
bool timer_due(double t, double last, double period);

// The periodic repository check. It only counts while a worker exists and no
// job runs; the first time it comes due it records the time alone (the
// window asked at start), later it starts a check as well.
struct PeriodicCheck {
  bool record_time = false;  // store t in last_update_check
  bool start_check = false;
  friend bool operator==(const PeriodicCheck&, const PeriodicCheck&) = default;
};
PeriodicCheck periodic_check(double t, double last_update_check, bool has_worker, bool jobs_empty);

// ---- Closing ---------------------------------------------------------------

// What a frame does about closing. A close requested while jobs run (and the
// launcher's own update is not among them) is refused: every job is told to
// cancel and the window closes by itself once the last one has ended. Any
// other close request is left to the shell, which closes at once.
struct CloseDecision {
  // Cancel the close, set every job's cancel flag, set `closing` and show
  // "Closing" / "Cancelling running downloads…".
  bool hold_and_cancel = false;
  // Ask the shell to close now.
  bool close_now = false;
  friend bool operator==(const CloseDecision&, const CloseDecision&) = default;
};
CloseDecision close_decision(bool close_requested, bool jobs_empty, bool self_update_running,
                             bool closing);

// ---- Dialog ----------------------------------------------------------------

// What becomes of the dialog drawn in this frame.
enum class DialogFate {
  Keep,      // it goes back into `dialog`
  Replaced,  // its body opened another dialog, which stays; it is dropped
  Close,     // Escape, a click outside it, or its body closed it
};
// `previous_frame` is the frame in which it was drawn before (0: not drawn in
// the frame before), `frame` this frame's number. A click outside only counts
// when the dialog was already shown in the previous frame, so the click that
// opened a dialog never closes it.
DialogFate dialog_fate(bool escape, uint64_t previous_frame, uint64_t frame, bool clicked_outside,
                       bool keep, bool opened_other);

// The app a closing document returns to: its package dialog for a Docker,
// Python, Android or Google Play app of the catalog, its details otherwise
// (also when the app or the catalog is missing).
struct DialogReturn {
  std::string app_id;
  bool package = false;  // true: the package dialog; false: the details
  friend bool operator==(const DialogReturn&, const DialogReturn&) = default;
};
DialogReturn document_return(const std::optional<Catalog>& catalog, const std::string& app_id);

// ---- Panels ----------------------------------------------------------------

// The heights of the fixed panels, in points.
inline constexpr float kTitlePanelHeight = 44.0f;
inline constexpr float kFooterHeight = 30.0f;
inline constexpr float kToolbarHeight = 60.0f;
inline constexpr float kNavRowHeight = 44.0f;

// Whether the navigation row is shown: a catalog without a configuration
// error, and more than one group to offer, category choices, or the Programs
// group with at least one set.
bool nav_row_shown(bool has_catalog, bool has_config_error, size_t shown_groups,
                   bool has_category_choices, bool programs_with_sets);

// Where the panels sit in a window of the given size: top to bottom, the
// title panel, the toolbar, the navigation row (when shown; zero height
// otherwise), the central area, the footer.
struct PanelRect {
  float top = 0.0f;
  float height = 0.0f;
  friend bool operator==(const PanelRect&, const PanelRect&) = default;
};
struct PanelLayout {
  PanelRect title, toolbar, nav, central, footer;
  friend bool operator==(const PanelLayout&, const PanelLayout&) = default;
};
PanelLayout panel_layout(float window_height, bool nav_shown);

// ---- Theme and scale -------------------------------------------------------

// What applying the theme and scale changes: the light mode when nothing was
// applied yet or the choice changed, the scale likewise.
struct ThemeScaleChange {
  bool light = false;
  float scale = 1.0f;
  bool set_light = false;
  bool set_scale = false;
  friend bool operator==(const ThemeScaleChange&, const ThemeScaleChange&) = default;
};
// `system_light` is the system's app mode, read only for the System theme.
ThemeScaleChange theme_scale_change(Theme theme, float ui_scale, bool system_light,
                                    std::optional<bool> applied_light, float applied_scale);

// ---- Results of background checks ------------------------------------------

using VersionCheckResult = std::pair<std::string, std::optional<Version>>;

// The result of one server-version check when it has finished.
std::optional<std::optional<Version>> take_finished_version_check(
    std::pair<std::string, Pending<std::optional<Version>>>& check);

// Moves the results of the finished checks into `finished` as (app id,
// version) and keeps the checks that still run, in their order.
void poll_version_checks(
    std::vector<std::pair<std::string, Pending<std::optional<Version>>>>& checks,
    std::vector<VersionCheckResult>& finished);

// Stores each found version in the app's saved package settings when it
// differs from the one saved there. Apps without saved package settings and
// checks that found no version change nothing. Whether anything changed.
bool apply_server_versions(std::map<std::string, PackageLocal>& packages,
                           const std::vector<VersionCheckResult>& results);

// Applies a scan of the Python packages on this PC (normalised name →
// version) to the saved package settings of the catalog's Python apps: a
// found package becomes the version checked on this PC (unless a version was
// entered by hand); a package checked on this PC before and gone now loses
// its version. Whether anything changed.
bool apply_python_scan(std::map<std::string, PackageLocal>& packages, const Catalog& catalog,
                       const std::map<std::string, Version>& found);

// ---- Exit ------------------------------------------------------------------

// Whether the notification-area helper is started when the window has
// closed, and with its "still running" hint: only for the installed copy set
// to start with the system, and not when a new launcher process takes over.
struct ExitHelper {
  bool start = false;
  bool hint = false;
  friend bool operator==(const ExitHelper&, const ExitHelper&) = default;
};
ExitHelper exit_helper(bool quit_for_real, bool start_with_windows, bool installed_copy,
                       bool tray_hint_shown);

// ---- The window's end -----------------------------------------------------------

// Once, when the event loop has ended: keeps the launcher reachable in the
// notification area when it starts with the system.
void on_exit(LauncherApp& app);
// The window's last write of settings.json, made on the UI thread after
// every copy handed to the background writer has been written, so that no
// older copy lands after it. A failure is logged.
void save_settings_on_exit(LauncherApp& app);

}  // namespace kvx
