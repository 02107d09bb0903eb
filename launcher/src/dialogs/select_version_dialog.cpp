/*
 * Lists the releases of an app that can be installed and turns a click on a row into an
 * InstallVersion action. On each frame the dialog reads the installed version and the release
 * list, version_choices decides the texts and which buttons work, and version_chooser_body paints
 * the rows. Nothing is installed here: the action is pushed to the caller's list. The state of the
 * list and the channel pill come from the release-notes dialog's helpers.
 */
#include "launcher/src/dialogs/select_version_dialog.hpp"

#include <algorithm>

#include "core/src/i18n.hpp"
#include "core/src/texts.hpp"
#include "launcher/src/controller/jobs.hpp"
#include "launcher/src/dialogs/dialog_frame.hpp"
#include "launcher/src/dialogs/dialogs.hpp"
#include "launcher/src/views/placed_buttons.hpp"
#include "launcher/src/views/view_paint.hpp"
#include "ui/src/fonts.hpp"
#include "ui/src/widgets.hpp"

namespace kvx {

std::vector<VersionChoice> version_choices(const ReleaseIndex& index,
                                           const std::optional<Version>& installed, bool has_job) {
  std::vector<VersionChoice> choices;
  for (const ReleaseInfo& release : index.releases) {
    // The installer test must stay ahead of the code below, which reads installer->size without
    // checking again.
    if (release.yanked || !release.installer) continue;
    const bool is_installed = installed && *installed == release.version;
    choices.push_back(VersionChoice{
        .release = &release,
        .version = "v" + release.version.to_string(),
        .channel = channel_pill(release.channel),
        .detail = tr_fmt("{} · {} download", date_text(release.released_at),
                         human_size(release.installer->size)),
        .label = std::string(is_installed ? tr("Installed") : tr("Install")),
        .enabled = !is_installed && !has_job,
    });
  }
  return choices;
}

// One width for all rows keeps the buttons in a straight column. A longest label 100 points wide
// gives 132, while one of 60 gives 92 and so falls back to 116.
float version_button_width() {
  // button_size is the label's width + 32 (at least 84), as the toolkit
  // draws its labels.
  return std::max({116.0f, button_size(tr("Installed")).x, button_size(tr("Install")).x});
}

UiAction install_version_action(std::string_view app_id, const ReleaseInfo& release) {
  return UiAction{UiAction::InstallVersion{
      .app_id = std::string(app_id),
      .installer = release.installer,
      .version = release.version,
      .is_beta = release.channel == Channel::Beta,
  }};
}

namespace {

void version_chooser_body(const std::string& app_id, const std::vector<VersionChoice>& choices,
                          std::vector<UiAction>& actions) {
  const Palette& p = palette();
  const float button_width = version_button_width();
  for (const VersionChoice& choice : choices) {
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    const ImVec2 max(min.x + width, min.y + 46);
    // Reserves the row's 46 points in the layout. The lines and texts below are painted at
    // absolute positions and take up no space themselves, so without this the rows would overlap
    // and the scroll area would not know their height.
    ImGui::Dummy(ImVec2(width, 46));
    ImDrawList* painter = ImGui::GetWindowDrawList();
    // Half a point above the row's end, so that the one-point line lies wholly inside the row.
    painter->AddLine(ImVec2(min.x, max.y - 0.5f), ImVec2(max.x, max.y - 0.5f), to_imu32(p.line),
                     1.0f);
    // Everything in the row is placed from its middle. For a row from y 100 to 146 that is 123:
    // the version is centred on 115, the detail on 134, and the button spans 108 to 138.
    const float cy = (min.y + max.y) / 2;
    const FontRef version_font = heading_font(15);
    const Galley version = view::line_galley(choice.version, version_font, p.text);
    const ImVec2 version_at(min.x + 4, cy - 8 - version.size.y / 2);
    paint_galley(painter, version_at, version);
    pill(painter, version_at.x + version.size.x + 8, cy - 8, choice.channel.text,
         choice.channel.color);
    const Galley detail = view::line_galley(choice.detail, body_font(12), p.faint_text);
    paint_galley(painter, ImVec2(min.x + 4, cy + 11 - detail.size.y / 2), detail);

    const PlacedRect rect{ImVec2(max.x - 4 - button_width, cy - 15), ImVec2(max.x - 4, cy + 15)};
    // The version number tells the rows' buttons apart, as many of them carry the same label.
    const std::string id = choice.release->version.to_string();
    if (button_in(rect, "version", id, choice.label, ButtonStyle::tinted(ACCENT), choice.enabled)
            .clicked)
      actions.push_back(install_version_action(app_id, *choice.release));
  }
}

}  // namespace

bool draw_select_version_dialog(SelectVersionDialog& dialog, const LauncherApp& app,
                                std::vector<UiAction>& actions) {
  set_dialog_width(580);
  dialog_title(app_display_name(app, dialog.app_id), tr("Select the version to install"));
  // Stays empty when the app has no installed record; then no row counts as installed.
  std::optional<Version> installed;
  if (std::optional<InstalledApp> record = installed_record(app, dialog.app_id))
    installed = record->version;
  const ReleaseListView view = release_list_view(app, dialog.app_id);
  switch (view.state) {
    case ReleaseListView::State::Loading:
      spinner(22);
      break;
    case ReleaseListView::State::Failed:
      wrapped_label(*view.error, body_font(14), error_text_color());
      break;
    case ReleaseListView::State::Loaded: {
      const std::vector<VersionChoice> choices =
          version_choices(*view.index, installed, app.jobs.contains(dialog.app_id));
      dialog_scroll_area("##kvx-versions", 380,
                         [&] { version_chooser_body(dialog.app_id, choices, actions); });
      ImGui::Dummy(ImVec2(0, 8));
      wrapped_label(tr("Choosing an older version turns off automatic updates for this app."),
                    body_font(12), palette().faint_text);
      break;
    }
  }
  return close_footer();
}

}  // namespace kvx
