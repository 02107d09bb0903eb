/*
 * Shows each set of the catalog with its members, how many are installed and a button that
 * installs the missing ones. On each frame sets_dialog takes the installed snapshot, the running
 * jobs and the settings, has set_view turn every set into display data, and then draws that data.
 * Clicks change nothing directly but push InstallSet or OpenDetails to the caller's list.
 */
#include "launcher/src/dialogs/sets_dialog.hpp"

#include <algorithm>
#include <set>

#include "core/src/catalog_query.hpp"
#include "core/src/i18n.hpp"
#include "core/src/texts.hpp"
#include "launcher/src/controller/actions.hpp"
#include "launcher/src/controller/app_list.hpp"
#include "launcher/src/controller/derived.hpp"
#include "launcher/src/dialogs/body_parts.hpp"
#include "launcher/src/dialogs/dialog_frame.hpp"
#include "launcher/src/dialogs/dialogs.hpp"
#include "ui/src/widgets.hpp"

namespace kvx {

namespace dp = dialog_parts;

namespace {

constexpr float kWidth = 620;

// The order of the tests decides the status: an installed app with a job still reads "Installed",
// and "Installing…" is for apps not installed yet. "Coming soon" is left for an app with no job
// for which newest_channel_pointer finds nothing.
SetMemberView member_view(const AppEntry& app, const InstalledSnapshot& installed,
                          const std::map<std::string, JobView>& jobs) {
  const Palette& p = palette();
  SetMemberView view{app.id, app.name, {}, {}};
  if (installed.contains(app.id)) {
    view.status = tr("Installed");
    view.dot = SUCCESS;
  } else if (jobs.contains(app.id)) {
    view.status = tr("Installing…");
    view.dot = LINK;
  } else if (newest_channel_pointer(app, true)) {
    view.status = tr("Not installed");
    view.dot = p.muted_text;
  } else {
    view.status = tr("Coming soon");
    view.dot = p.faint_text;
  }
  return view;
}

}  // namespace

// Works from its arguments and draws nothing. For three different members with one installed and
// the other two reported missing, neither being the launcher, it gives "1 of 3 installed" and
// "Install missing (2)".
SetView set_view(const AppSet& set, const Catalog& catalog, const InstalledSnapshot& installed,
                 const std::map<std::string, JobView>& jobs, const Settings& settings,
                 bool german) {
  SetView view;
  view.id = set.id;
  view.name = localized_name(set, german);
  view.description = localized_description(set, german);
  const AppRefs members = resolve_set_members(set.apps, catalog.apps);
  const AppRefs missing = missing_set_members(members, installed, settings);
  const auto installed_count = std::count_if(
      members.begin(), members.end(), [&](const AppEntry* a) { return installed.contains(a->id); });
  // A single missing member with a running job is enough to disable the button for the whole set.
  const bool busy = std::any_of(missing.begin(), missing.end(),
                                [&](const AppEntry* a) { return jobs.contains(a->id); });
  // What InstallSet really installs: the launcher is never installed as a
  // member, and an id listed twice is installed once.
  std::set<std::string> to_install;
  for (const AppEntry* a : missing)
    if (a->kind != AppKind::Launcher) to_install.insert(a->id);
  view.installed_text =
      german ? fill_placeholders("{} von {} installiert", std::to_string(installed_count),
                                 std::to_string(members.size()))
             : fill_placeholders("{} of {} installed", std::to_string(installed_count),
                                 std::to_string(members.size()));
  view.button_label = tr_fmt("Install missing ({})", std::to_string(to_install.size()));
  // With nothing left to install the label shows 0 and the button is disabled.
  view.button_enabled = !to_install.empty() && !busy;
  for (const AppEntry* a : members) view.members.push_back(member_view(*a, installed, jobs));
  return view;
}

namespace {

// Draws the name and count on the left and the button at the right edge of the same row, by moving
// the cursor back up after the texts.
void set_header_row(const SetView& set, std::vector<UiAction>& actions) {
  const Palette& p = palette();
  const float top = ImGui::GetCursorPosY();
  const float left = ImGui::GetCursorPosX();
  const float width = ImGui::GetContentRegionAvail().x;
  ImGui::BeginGroup();
  dp::label(set.name, heading_font(16), p.text);
  dp::label(set.installed_text, body_font(12), p.faint_text);
  ImGui::EndGroup();
  // The end of the text block, noted before the cursor jumps back to the top for the button.
  const float bottom = ImGui::GetCursorPosY();
  const ImVec2 size = button_size(set.button_label);
  ImGui::SetCursorPos(ImVec2(left + width - size.x, top));
  if (button(set.button_label, ButtonStyle::solid(ACCENT), set.button_enabled).clicked)
    actions.push_back(UiAction{UiAction::InstallSet{set.id}});
  // Continues below whichever is taller, the texts or the button; otherwise the description could
  // run into one of them. Texts ending at 140 beside a button ending at 132 continue at 140.
  ImGui::SetCursorPos(ImVec2(left, std::max(bottom, ImGui::GetCursorPosY())));
}

void set_member_row(const SetMemberView& member, std::vector<UiAction>& actions) {
  const Palette& p = palette();
  ImGui::Dummy(ImVec2(0, 4));
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Reserves a 10 by 10 box, in whose middle the dot of radius 4 is painted.
  ImGui::Dummy(ImVec2(10, 10));
  ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(at.x + 5, at.y + 5), 4, to_imu32(member.dot));
  ImGui::SameLine();
  ImGui::PushID(member.app_id.c_str());
  if (dp::link_text("##member", member.name, body_font(13), p.text))
    actions.push_back(UiAction{UiAction::OpenDetails{member.app_id}});
  ImGui::PopID();
  ImGui::SameLine();
  dp::label(member.status, body_font(12), p.faint_text);
}

void set_members_body(const std::vector<SetView>& sets, std::vector<UiAction>& actions) {
  for (size_t i = 0; i < sets.size(); ++i) {
    const SetView& set = sets[i];
    // The index keeps the ImGui ids of different sets apart, as the same app may be a member of
    // several.
    ImGui::PushID(static_cast<int>(i));
    if (i > 0) {
      ImGui::Dummy(ImVec2(0, 4));
      divider();
      ImGui::Dummy(ImVec2(0, 4));
    }
    set_header_row(set, actions);
    if (!set.description.empty())
      dp::label(set.description, body_font(13), palette().body_text, true);
    ImGui::Dummy(ImVec2(0, 4));
    for (size_t m = 0; m < set.members.size(); ++m) {
      // Likewise by position within the set, so that an app listed twice still gets two separate
      // links.
      ImGui::PushID(static_cast<int>(m));
      set_member_row(set.members[m], actions);
      ImGui::PopID();
    }
    ImGui::PopID();
  }
}

}  // namespace

bool sets_dialog(const LauncherApp& app, std::vector<UiAction>& actions) {
  dp::fix_content_width(kWidth);
  dialog_title(tr("Sets"),
               tr("Apps that work together – install the ones you are missing in one go."));
  // Without a catalog there is nothing to list, so the dialog asks to be closed.
  if (!app.catalog) return false;
  const Catalog& catalog = *app.catalog;  // actions apply after drawing
  const bool german = is_german();
  // Holding the shared pointer keeps the snapshot alive while the reference below is used for the
  // rest of the frame.
  const std::shared_ptr<const InstalledSnapshot> held = installed_apps(app);
  const InstalledSnapshot& installed = *held;
  std::vector<SetView> sets;
  for (const AppSet& set : catalog.sets)
    sets.push_back(set_view(set, catalog, installed, app.jobs, app.settings, german));
  // Leaves 260 points of the window's height for what surrounds the list, within limits: a height
  // of 720 gives 460, 400 is raised to 200 and 1080 is cut to 560.
  const float max_height = dp::clamp_to(ImGui::GetIO().DisplaySize.y - 260, 200, 560);
  dp::bounded_scroll_area("##kvx-sets", kWidth, max_height,
                          [&] { set_members_body(sets, actions); });
  bool open = true;
  dialog_footer([&](DialogFooter& row) {
    if (row.button(tr("Close"), ButtonStyle::plain()).clicked) open = false;
  });
  return open;
}

bool draw_sets_dialog(SetsDialog&, const LauncherApp& app, std::vector<UiAction>& actions) {
  return sets_dialog(app, actions);
}

}  // namespace kvx
