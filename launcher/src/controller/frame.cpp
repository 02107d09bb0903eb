/*
 * Decides what a frame does about timers, closing, the open dialog, the panels, the theme and the
 * scale, and merges finished background checks into the saved package settings. The decisions are
 * computed from the arguments alone and returned as small values that the caller carries out.
 * Server versions take two steps: poll_version_checks separates finished checks from running ones,
 * then apply_server_versions stores what they found and reports whether anything changed. The
 * functions for the window's end differ, as they act on LauncherApp directly, start the helper and
 * write the settings.
 */
#include "launcher/src/controller/frame.hpp"

#include <algorithm>
#include <string_view>

#include "core/src/logger.hpp"
#include "launcher/src/controller/launcher_app.hpp"
#include "launcher/src/controller/saves.hpp"
#include "launcher/src/deploy/python_apps.hpp"
#include "launcher/src/engine/engine_self.hpp"
#include "launcher/src/engine/platform_locks.hpp"
#include "launcher/src/foundation/settings.hpp"
#include "launcher/src/repo/worker.hpp"

namespace kvx {

namespace {

constexpr std::string_view kTarget = "kvx_launcher::app";

}  // namespace

// ---- Timers ----------------------------------------------------------------

bool timer_due(double t, double last, double period) {
  return t - last > period;
}

PeriodicCheck periodic_check(double t, double last_update_check, bool has_worker, bool jobs_empty) {
  // While a job runs the time is not recorded either, so a check that fell
  // due meanwhile happens in the first frame after the last job.
  if (!has_worker || !jobs_empty || !timer_due(t, last_update_check, kUpdateCheckPeriod)) return {};
  // With last_update_check at 0, t = 1801 only records the time. The next check comes due after
  // 3601, and as the recorded time is now above 0 it really starts.
  return {.record_time = true, .start_check = last_update_check > 0.0};
}

// ---- Closing ---------------------------------------------------------------

CloseDecision close_decision(bool close_requested, bool jobs_empty, bool self_update_running,
                             bool closing) {
  CloseDecision decision;
  // The two flags are never both true, since one needs running jobs and the other none. A close
  // request during a download sets this one; once the caller has set `closing` and the last job is
  // gone, a later frame gets close_now. A running self-update lifts the hold.
  decision.hold_and_cancel = close_requested && !jobs_empty && !self_update_running;
  decision.close_now = closing && jobs_empty;
  return decision;
}

// ---- Dialog ----------------------------------------------------------------

DialogFate dialog_fate(bool escape, uint64_t previous_frame, uint64_t frame, bool clicked_outside,
                       bool keep, bool opened_other) {
  if (escape) return DialogFate::Close;
  // Drawn in frame 41 and now in 42, the dialog counts as shown before (41 + 1 >= 42). Last drawn
  // in frame 40 it does not, and a click outside is ignored.
  const bool shown_before = previous_frame != 0 && previous_frame + 1 >= frame;
  if (shown_before && clicked_outside) return DialogFate::Close;
  if (!keep) return DialogFate::Close;
  return opened_other ? DialogFate::Replaced : DialogFate::Keep;
}

DialogReturn document_return(const std::optional<Catalog>& catalog, const std::string& app_id) {
  DialogReturn target{.app_id = app_id, .package = false};
  if (!catalog) return target;
  for (AppList list : kAppLists) {
    for (const AppEntry& app : catalog_list(*catalog, list)) {
      // The first entry with this id decides, in the order of kAppLists. Without a match the
      // target keeps package = false, which means the details.
      if (app.id != app_id) continue;
      target.package = app.kind == AppKind::Docker || app.kind == AppKind::Pypi ||
                       app.kind == AppKind::Android || app.kind == AppKind::Play;
      return target;
    }
  }
  return target;
}

// ---- Panels ----------------------------------------------------------------

bool nav_row_shown(bool has_catalog, bool has_config_error, size_t shown_groups,
                   bool has_category_choices, bool programs_with_sets) {
  if (!has_catalog || has_config_error) return false;
  return shown_groups > 1 || has_category_choices || programs_with_sets;
}

PanelLayout panel_layout(float window_height, bool nav_shown) {
  PanelLayout layout;
  layout.title = {0.0f, kTitlePanelHeight};
  layout.toolbar = {kTitlePanelHeight, kToolbarHeight};
  const float nav_top = kTitlePanelHeight + kToolbarHeight;
  layout.nav = {nav_top, nav_shown ? kNavRowHeight : 0.0f};
  // For a height of 600 with the navigation row, the toolbar ends at 44 + 60 = 104, the row at
  // 148, the footer starts at 570 and the central area gets 422. For a height of 20 the footer
  // starts at 0 with height 20, and the central area is clamped to 0 instead of going negative.
  const float footer_top = std::max(window_height - kFooterHeight, 0.0f);
  layout.footer = {footer_top, window_height - footer_top};
  const float central_top = nav_top + layout.nav.height;
  layout.central = {central_top, std::max(footer_top - central_top, 0.0f)};
  return layout;
}

// ---- Theme and scale -------------------------------------------------------

ThemeScaleChange theme_scale_change(Theme theme, float ui_scale, bool system_light,
                                    std::optional<bool> applied_light, float applied_scale) {
  ThemeScaleChange change;
  switch (theme) {
    case Theme::Dark:
      change.light = false;
      break;
    case Theme::Light:
      change.light = true;
      break;
    case Theme::System:
      change.light = system_light;
      break;
  }
  change.scale = std::clamp(ui_scale, kMinUiScale, kMaxUiScale);
  // An empty applied_light means that nothing was applied yet and forces both changes. The scale
  // is compared after clamping, so a setting outside the range does not count as a change in every
  // frame.
  change.set_light = !applied_light || *applied_light != change.light;
  change.set_scale = !applied_light || change.scale != applied_scale;
  return change;
}

// ---- Results of background checks ------------------------------------------

std::optional<std::optional<Version>> take_finished_version_check(
    std::pair<std::string, Pending<std::optional<Version>>>& check) {
  // The outer optional tells whether the check has finished, the inner one whether it found a
  // version.
  return check.second.take();
}

void poll_version_checks(
    std::vector<std::pair<std::string, Pending<std::optional<Version>>>>& checks,
    std::vector<VersionCheckResult>& finished) {
  // Running checks move to a new list that replaces the old one at the end, which keeps their
  // order and avoids erasing during the loop. `finished` is appended to, not cleared.
  std::vector<std::pair<std::string, Pending<std::optional<Version>>>> still_running;
  for (auto& check : checks) {
    if (auto result = take_finished_version_check(check)) {
      finished.emplace_back(check.first, std::move(*result));
    } else {
      still_running.push_back(std::move(check));
    }
  }
  checks = std::move(still_running);
}

bool apply_server_versions(std::map<std::string, PackageLocal>& packages,
                           const std::vector<VersionCheckResult>& results) {
  bool changed = false;
  for (const auto& [app_id, version] : results) {
    if (!version) continue;
    // Uses find rather than operator[], so a result for an app whose saved settings are gone does
    // not create them again.
    auto entry = packages.find(app_id);
    if (entry == packages.end()) continue;
    std::string text = version->to_string();
    if (entry->second.version != text) {
      entry->second.version = std::move(text);
      changed = true;
    }
  }
  return changed;
}

bool apply_python_scan(std::map<std::string, PackageLocal>& packages, const Catalog& catalog,
                       const std::map<std::string, Version>& found) {
  bool changed = false;
  for (const AppEntry& app : catalog.packages) {
    if (app.kind != AppKind::Pypi || !app.pypi || app.pypi->package.empty()) continue;
    auto hit = found.find(normalize_python_name(app.pypi->package));
    if (hit != found.end()) {
      // Creates the saved settings when the app has none, so a package found on this PC is
      // recorded even if the user never set it up.
      PackageLocal& entry = packages[app.id];
      // A version the user entered by hand stays.
      if (!entry.checks_pc && entry.version) continue;
      std::string text = hit->second.to_string();
      if (entry.version != text || !entry.checks_pc) changed = true;
      entry.version = std::move(text);
      entry.checks_pc = true;
    } else {
      auto entry = packages.find(app.id);
      // Only a version that came from an earlier scan is withdrawn. One entered by hand has
      // checks_pc unset and survives a scan that does not find the package.
      if (entry == packages.end() || !entry->second.checks_pc) continue;
      entry->second.version.reset();
      entry->second.checks_pc = false;
      changed = true;
    }
  }
  return changed;
}

// ---- Exit ------------------------------------------------------------------

ExitHelper exit_helper(bool quit_for_real, bool start_with_windows, bool installed_copy,
                       bool tray_hint_shown) {
  if (quit_for_real || !start_with_windows || !installed_copy) return {};
  // The hint is asked for only until tray_hint_shown has been set.
  return {.start = true, .hint = !tray_hint_shown};
}

// ---- The window's end -----------------------------------------------------------

void on_exit(LauncherApp& app) {
  const ExitHelper helper = exit_helper(app.quit_for_real, app.settings.start_with_windows,
                                        is_installed_copy(app.paths), app.settings.tray_hint_shown);
  if (!helper.start) return;
  if (auto started = ensure_tray_helper(app.paths.dir, helper.hint); !started) {
    log_warn(kTarget, "cannot start the notification-area helper: {}",
             started.error().chain_text());
    return;
  }
  if (!helper.hint) return;
  // Recorded only after the helper has started, so a failed start leaves the hint for the next
  // time. Without a hint nothing changed and no write is needed.
  app.settings.tray_hint_shown = true;
  save_settings_on_exit(app);
}

void save_settings_on_exit(LauncherApp& app) {
  // The flush must come before the direct write. Without a saver there is no background copy to
  // wait for.
  if (app.saver) app.saver->flush();
  if (auto saved = save_settings(app.settings, app.paths); !saved)
    log_warn(kTarget, "cannot save settings: {}", saved.error().chain_text());
}

}  // namespace kvx
