/*
 * Decides and draws what an app offers on screen: its button, its job's progress bar and its
 * pills. A status is first reduced to one row value, the row is mapped to a label and style, and
 * the drawing functions call both steps each time they run, so nothing is cached here between
 * calls. Clicks do not act at once: they append a UiAction carrying the entry's id to the caller's
 * list. Pills follow the same split, with one function building the specs and pill_row laying them
 * out. The drawing functions need a current ImGui window.
 */
#include "launcher/src/views/app_card.hpp"

#include <algorithm>
#include <cmath>

#include "core/src/i18n.hpp"
#include "core/src/texts.hpp"
#include "launcher/src/views/footer.hpp"
#include "launcher/src/views/view_paint.hpp"
#include "ui/src/fonts.hpp"

namespace kvx {

// ---- Running state --------------------------------------------------------

bool app_in_use(const AppStatus& status) {
  return !status.running.others.empty();
}

// Other programs or the main program are enough on their own; only then are the services looked
// at. A service that is listed but stopped does not count, so an app whose services are all
// stopped is not running.
bool app_is_running(const AppStatus& status) {
  if (app_in_use(status) || status.running.main_running) return true;
  return std::any_of(status.running.services.begin(), status.running.services.end(),
                     [](const ServiceMatch& s) { return s.running; });
}

// Running services play no part here, so an app with only a service running can still be updated.
// An installer with closes_app set lifts the block whatever is running.
bool app_update_blocked(const AppEntry& app, const AppStatus& status) {
  return !app.install.closes_app && (app_in_use(status) || status.running.main_running);
}

// ---- Main button of a Windows app -------------------------------------------

MainButtonRow main_button_row(const AppEntry& app, const AppStatus& status, const JobView* job) {
  // A job outranks everything the status says, so a second install or launch cannot be started
  // from this button while the job is in the map.
  if (job != nullptr) return job->queued ? MainButtonRow::Queued : MainButtonRow::Progress;
  if (!status.installed) {
    // Without an installed version and without a release there is nothing to install, which leaves
    // the notify toggle.
    if (!status.target) return MainButtonRow::Notify;
    return status.target->is_beta ? MainButtonRow::InstallBeta : MainButtonRow::Install;
  }
  // An update that is pinned or blocked falls through to the last line instead of showing a
  // disabled Update. Example: with an update available, closes_app false and just the main program
  // running, the row is Open; with another program running from the folder it is Running.
  if (status.update_available && !status.installed->pinned && !app_update_blocked(app, status))
    return MainButtonRow::Update;
  return app_in_use(status) ? MainButtonRow::Running : MainButtonRow::Open;
}

// Progress and Notify are drawn by other functions and get the default choice, whose label is
// empty but whose enabled flag is true. Handle those rows before calling this, as main_button
// does.
ButtonChoice main_button_choice(MainButtonRow row) {
  switch (row) {
    case MainButtonRow::Queued:
      return {"Queued", ButtonStyle::plain(), false};
    case MainButtonRow::Update:
      return {"Update", ButtonStyle::solid(ACCENT), true};
    case MainButtonRow::Running:
      return {"Running", ButtonStyle::plain(), false};
    case MainButtonRow::Open:
      return {"Open", ButtonStyle::plain(), true};
    case MainButtonRow::InstallBeta:
      return {"Install beta", ButtonStyle::tinted(ACCENT), true};
    case MainButtonRow::Install:
      return {"Install", ButtonStyle::tinted(ACCENT), true};
    case MainButtonRow::Progress:
    case MainButtonRow::Notify:
      break;
  }
  return {};
}

float job_fraction(const JobView& job) {
  // Both checks come before the division: a job may have no progress yet, and a total of 0 would
  // divide by zero.
  if (!job.progress || job.progress->total == 0) return 0;
  double f = static_cast<double>(job.progress->done) / static_cast<double>(job.progress->total);
  // More done than announced is capped: 150 of 100 gives 1.0, not 1.5.
  return static_cast<float>(std::min(1.0, f));
}

// ---- Main button of the other kinds -----------------------------------------

PackageButtonRow package_button_row(const AppEntry& app, const PackageStatus& status) {
  // Play apps are settled before the target is read, so their row depends on the android field
  // alone.
  if (app.kind == AppKind::Play)
    return app.android ? PackageButtonRow::OnGooglePlay : PackageButtonRow::Notify;
  if (!status.target) return PackageButtonRow::Notify;
  // Android apps leave here too: with a release they show the download even if the status reports
  // an update or use.
  if (app.kind == AppKind::Android) return PackageButtonRow::DownloadApk;
  // Update is tested before use, so an app in use with a newer release shows Update, and Manage
  // appears once no update is left.
  if (status.update_available) return PackageButtonRow::Update;
  if (status.in_use) return PackageButtonRow::Manage;
  return app.kind == AppKind::Docker ? PackageButtonRow::SetUp : PackageButtonRow::Install;
}

ButtonChoice package_button_choice(PackageButtonRow row) {
  switch (row) {
    case PackageButtonRow::OnGooglePlay:
      return {"On Google Play", ButtonStyle::tinted(ACCENT)};
    case PackageButtonRow::DownloadApk:
      return {"Download APK", ButtonStyle::tinted(ACCENT)};
    case PackageButtonRow::Update:
      return {"Update", ButtonStyle::solid(ACCENT)};
    case PackageButtonRow::Manage:
      return {"Manage", ButtonStyle::plain()};
    case PackageButtonRow::SetUp:
      return {"Set up", ButtonStyle::tinted(ACCENT)};
    case PackageButtonRow::Install:
      return {"Install", ButtonStyle::tinted(ACCENT)};
    case PackageButtonRow::Notify:
      break;
  }
  return {};
}

// ---- Pills ---------------------------------------------------------------

std::vector<PillSpec> status_badge_pills(const AppStatus& status, const InstallerFile* installer) {
  const bool german = is_german();
  std::vector<PillSpec> pills;
  // This pill describes the release on offer, not the installed version, so it can stand beside
  // "Installed".
  if (status.target && status.target->is_beta) pills.push_back({"Beta", WARNING, {}});
  if (!status.installed) {
    pills.push_back({std::string(tr("Not installed")), palette().faint_text, {}});
  } else if (status.update_available) {
    pills.push_back({std::string(tr("Update available")), LINK, {}});
  } else {
    pills.push_back({std::string(tr("Installed")), SUCCESS, {}});
  }
  // Running programs or services are mentioned only for an installed app; otherwise the row would
  // read "Not installed" and "Running" together.
  if (status.installed && app_is_running(status))
    pills.push_back({std::string(tr("Running")), SUCCESS, {}});
  if (installer != nullptr && installer->admin) {
    pills.push_back({german ? "Braucht Adminrechte" : "Needs admin rights", WARNING,
                     german ? "Windows fragt beim Installieren und Aktualisieren nach der "
                              "Berechtigung."
                            : "Windows asks for permission when the app is installed or updated."});
  }
  if (installer != nullptr && !installer->services.empty()) {
    std::string names;
    // The separator goes before each name but the first, so two services a and b become "a, b" in
    // the tooltip.
    for (const std::string& s : installer->services) names += (names.empty() ? "" : ", ") + s;
    pills.push_back(
        {german ? "Installiert einen Windows-Dienst" : "Installs a Windows service", LINK, names});
  }
  return pills;
}

std::vector<PillSpec> package_status_pills(const AppEntry& app, uint64_t downloads,
                                           uint64_t installs,
                                           const std::optional<OfferedRelease>& target,
                                           const std::optional<Version>& version_in_use) {
  const bool german = is_german();
  std::vector<PillSpec> pills;
  std::string group;
  switch (app.kind) {
    case AppKind::Docker:
      group = "Docker";
      break;
    case AppKind::Pypi:
      group = "Python";
      break;
    case AppKind::Android:
    case AppKind::Play:
      group = "Android";
      break;
    default:
      group = std::string(tr("Programs"));
      break;
  }
  pills.push_back({group, LINK, {}});
  if (app.kind == AppKind::Play) {
    if (app.android)
      pills.push_back({"Google Play", SUCCESS, {}});
    else
      pills.push_back({std::string(tr("Coming soon")), palette().muted_text, {}});
  }
  // The installations appear only as this pill's tooltip, so with 0 downloads they are not shown
  // even if their count is above 0.
  if (downloads != 0) {
    pills.push_back({tr_fmt("{} downloads", format_count(downloads, german)), palette().muted_text,
                     installs != 0 ? tr_fmt("{} installations", format_count(installs, german))
                                   : std::string()});
  }
  auto you_use = [&](const Version& v) { return tr_fmt("You use v{}", v.to_string()); };
  // With 1.2 in use and 1.3 offered, this adds the offer and then the update pill in the warning
  // colour. With 1.3 or later in use, the second pill is the plain "You use" one. Without a target
  // only the version in use can appear.
  if (target) {
    const Version& offered = target->pointer.version;
    pills.push_back(
        {tr_fmt("v{} available", offered.to_string()), target->is_beta ? WARNING : SUCCESS, {}});
    if (version_in_use) {
      if (*version_in_use < offered) {
        std::string text =
            german
                ? fill_placeholders("Du nutzt v{} – Update verfügbar", version_in_use->to_string())
                : fill_placeholders("You use v{} – update available", version_in_use->to_string());
        pills.push_back({std::move(text), WARNING, {}});
      } else {
        pills.push_back({you_use(*version_in_use), SUCCESS, {}});
      }
    }
  } else if (version_in_use) {
    pills.push_back({you_use(*version_in_use), SUCCESS, {}});
  }
  return pills;
}

// ---- Drawing ---------------------------------------------------------------

float main_button_width() {
  static constexpr std::string_view kLabels[] = {
      "Update", "Running",   "Open",          "Install beta", "Install", "Coming soon",
      "Queued", "Notify me", "Notifying you", "Set up",       "Manage"};
  float widest = 0;
  // The labels are measured after translation, so the width follows the current language. Only the
  // size is used, hence the transparent colour.
  for (std::string_view label : kLabels)
    widest = std::max(widest, text_galley(tr(label), button_label_font(), TRANSPARENT).size.x);
  // A widest label of 110 gives 142 and is raised to 150; one of 130 gives 162.
  return std::max(150.0f, widest + 32);
}

// The watch list is only read here. The label and bell change once a later call receives a list in
// which the id was added or removed.
void notify_toggle(const std::vector<std::string>& watch, const PlacedRect& rect,
                   const AppEntry& entry, std::vector<UiAction>& actions) {
  const bool watched = std::find(watch.begin(), watch.end(), entry.id) != watch.end();
  Response r = button_in(rect, "watch", entry.id, tr(watched ? "Notifying you" : "Notify me"),
                         ButtonStyle::plain(), true);
  tooltip(r, tr(watched ? "You get a message when it comes out. Click to stop."
                        : "Get a message when it comes out."));
  if (watched) {
    // The bell is a 13 by 13 square centred 16 from the left edge, so it spans 9.5 to 22.5. It is
    // painted after the button to lie on top of it.
    float cx = rect.min.x + 16, cy = rect.center().y;
    paint_icon(ImGui::GetWindowDrawList(), ImVec2(cx - 6.5f, cy - 6.5f),
               ImVec2(cx + 6.5f, cy + 6.5f), Icon::Bell, LINK);
  }
  if (r.clicked) actions.push_back(UiAction{UiAction::ToggleWatch{entry.id}});
}

void main_button(const LauncherApp& app, const PlacedRect& rect, const AppEntry& entry,
                 const AppStatus& status, Color accent, std::vector<UiAction>& actions) {
  auto job_it = app.jobs.find(entry.id);
  const JobView* job = job_it == app.jobs.end() ? nullptr : &job_it->second;
  MainButtonRow row = main_button_row(entry, status, job);
  ImDrawList* painter = ImGui::GetWindowDrawList();
  switch (row) {
    case MainButtonRow::Queued: {
      // Only hovering is sensed: the button shows the wait, it does nothing.
      Response r = placed_area(rect, placed_id("main", entry.id), false);
      paint_button(painter, rect.min, rect.max, tr("Queued"), ButtonStyle::plain(), false,
                   r.hovered, r.pressed);
      return;
    }
    case MainButtonRow::Progress:
      // The job pointer is not null here, because main_button_row returns Progress only for a job
      // that is not queued.
      progress_bar(painter, rect.min, rect.max, job_status_text(*job), job_fraction(*job), accent);
      return;
    case MainButtonRow::Notify:
      notify_toggle(app.settings.watch, rect, entry, actions);
      return;
    default:
      break;
  }
  ButtonChoice choice = main_button_choice(row);
  Response r = button_in(rect, "main", entry.id, tr(choice.label), choice.style, choice.enabled);
  if (r.clicked && choice.enabled) {
    // Open launches the app, while Update, Install and Install beta all send the same Install
    // action.
    if (row == MainButtonRow::Open)
      actions.push_back(UiAction{UiAction::Launch{entry.id}});
    else if (row != MainButtonRow::Running)
      actions.push_back(UiAction{UiAction::Install{entry.id}});
  }
  // The dot comes after the button so that it is not covered. Queued, Progress and Notify have
  // returned by now and never show it.
  if (app_is_running(status))
    painter->AddCircleFilled(ImVec2(rect.min.x + 14, rect.center().y), 3.5f, to_imu32(SUCCESS));
}

void package_main_button(const std::vector<std::string>& watch, const PlacedRect& rect,
                         const AppEntry& entry, const PackageStatus& status,
                         std::vector<UiAction>& actions) {
  PackageButtonRow row = package_button_row(entry, status);
  if (row == PackageButtonRow::Notify) {
    notify_toggle(watch, rect, entry, actions);
    return;
  }
  // Whatever the label says, a click only opens the package dialog; even "Download APK" starts no
  // download from here.
  ButtonChoice choice = package_button_choice(row);
  if (button_in(rect, "main", entry.id, tr(choice.label), choice.style, true).clicked)
    actions.push_back(UiAction{UiAction::OpenPackage{entry.id}});
}

void progress_bar(ImDrawList* painter, ImVec2 min, ImVec2 max, std::string_view label,
                  float fraction, Color color) {
  constexpr float kRounding = 3;
  painter->AddRectFilled(min, max, to_imu32(palette().surface), kRounding);
  // NaN is handled separately because std::clamp would pass it through: every comparison with NaN
  // is false.
  float f = std::isnan(fraction) ? 0.0f : std::clamp(fraction, 0.0f, 1.0f);
  float filled = (max.x - min.x) * f;
  // A fill of 1 or less is left out. On a bar 200 wide, 0.25 fills 50, while 0.004 would give 0.8
  // and draws nothing.
  if (filled > 1)
    painter->AddRectFilled(min, ImVec2(min.x + filled, max.y), to_imu32(at_percent(color, 38)),
                           kRounding);
  painter->AddRect(min, max, to_imu32(at_percent(color, 80)), kRounding, 0, 1);
  Galley g = view::line_galley(label, heading_font(11), palette().text);
  paint_galley(painter, ImVec2((min.x + max.x - g.size.x) / 2, (min.y + max.y - g.size.y) / 2), g);
}

void pill_row(const std::vector<PillSpec>& pills) {
  ImGui::PushID("pills");
  for (size_t i = 0; i < pills.size(); ++i) {
    if (i > 0) ImGui::SameLine(0, 6);
    // The index serves as the id, so two pills with the same text stay distinct to ImGui. Each
    // PushID needs its PopID, or the ids of later widgets would shift.
    ImGui::PushID(static_cast<int>(i));
    Response r = pill_label(pills[i].text, pills[i].color);
    ImGui::PopID();
    tooltip(r, pills[i].tooltip);
  }
  ImGui::PopID();
}

void status_badges(const AppStatus& status, const InstallerFile* installer) {
  pill_row(status_badge_pills(status, installer));
}

void package_status_chips(const AppEntry& app, uint64_t downloads, uint64_t installs,
                          const std::optional<OfferedRelease>& target,
                          const std::optional<Version>& version_in_use) {
  pill_row(package_status_pills(app, downloads, installs, target, version_in_use));
}

}  // namespace kvx
