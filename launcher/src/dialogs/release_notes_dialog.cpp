/*
 * Shows an app's releases as a scrolling list of version, channel, date and notes, and supplies
 * the helpers that other dialogs use for the same data. Each frame looks up the app's release
 * list, turns the outcome into one of three states and draws a spinner, the error text or the
 * rows. The rows are first built as plain data by release_note_rows and then drawn, which keeps
 * the choice of texts apart from the ImGui calls.
 */
#include "launcher/src/dialogs/release_notes_dialog.hpp"

#include "core/src/catalog_query.hpp"
#include "core/src/i18n.hpp"
#include "core/src/texts.hpp"
#include "launcher/src/controller/actions.hpp"
#include "launcher/src/dialogs/dialog_frame.hpp"
#include "launcher/src/dialogs/dialogs.hpp"
#include "ui/src/fonts.hpp"
#include "ui/src/widgets.hpp"

namespace kvx {

// The view borrows its pointers from app.releases, so use it within the frame and do not keep it
// past a change to that map. `error` is set for Failed and `index` for Loaded; otherwise they stay
// null, so check the state before following either.
ReleaseListView release_list_view(const LauncherApp& app, std::string_view app_id) {
  ReleaseListView view;
  auto found = app.releases.find(std::string(app_id));
  // No entry in the map means the default state, Loading, which covers both a list on its way and
  // one that was not asked for.
  if (found == app.releases.end()) return view;
  if (found->second) {
    view.state = ReleaseListView::State::Loaded;
    view.index = &*found->second;
  } else {
    view.state = ReleaseListView::State::Failed;
    view.error = &found->second.error();
  }
  return view;
}

ChannelPill channel_pill(Channel channel) {
  if (channel == Channel::Beta) return {"Beta", WARNING};
  // Every channel other than Beta ends up here, so a new channel value would be shown as Stable
  // until it gets its own case.
  return {"Stable", SUCCESS};
}

std::string release_notes_or_none(const ReleaseInfo& release, bool german) {
  std::string notes = localized_release_notes(release, german);
  if (notes.empty()) return std::string(tr("No notes."));
  return notes;
}

std::vector<ReleaseNoteRow> release_note_rows(const ReleaseIndex& index, bool german) {
  std::vector<ReleaseNoteRow> rows;
  rows.reserve(index.releases.size());
  for (const ReleaseInfo& release : index.releases) {
    rows.push_back(ReleaseNoteRow{
        .version = "v" + release.version.to_string(),
        .channel = channel_pill(release.channel),
        .withdrawn = release.yanked,
        .date = date_text(release.released_at),
        .notes = release_notes_or_none(release, german),
    });
  }
  return rows;
}

namespace {

void release_header(const ReleaseNoteRow& row) {
  const Palette& p = palette();
  // The tighter spacing covers the whole header group. Each style or colour pushed in this
  // function is popped before it returns, as ImGui requires.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 4));
  ImGui::BeginGroup();
  {
    ScopedFont font(heading_font(15));
    ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(p.text));
    // Lowers the text to the baseline of framed items, so that the version lines up with what
    // follows on the same line.
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(row.version.c_str());
    ImGui::PopStyleColor();
  }
  ImGui::SameLine();
  pill_label(row.channel.text, row.channel.color);
  if (row.withdrawn) {
    ImGui::SameLine();
    pill_label(tr("Withdrawn"), ERROR);
  }
  ImGui::SameLine();
  {
    ScopedFont font(body_font(12.5f));
    ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(p.faint_text));
    ImGui::TextUnformatted(row.date.c_str());
    ImGui::PopStyleColor();
  }
  ImGui::EndGroup();
  ImGui::PopStyleVar();
}

void release_notes_body(const ReleaseIndex& index) {
  // The rows are built afresh on each frame, so a change of language shows at once.
  for (const ReleaseNoteRow& row : release_note_rows(index, is_german())) {
    release_header(row);
    wrapped_label(row.notes, body_font(13), palette().body_text);
    ImGui::Dummy(ImVec2(0, 6));
    divider();
  }
}

}  // namespace

bool draw_release_notes_dialog(ReleaseNotesDialog& dialog, const LauncherApp& app,
                               std::vector<UiAction>&) {
  set_dialog_width(580);
  const std::string name = app_display_name(app, dialog.app_id);
  dialog_title(name, tr("Release notes"));
  const ReleaseListView view = release_list_view(app, dialog.app_id);
  switch (view.state) {
    case ReleaseListView::State::Loading:
      spinner(22);
      break;
    case ReleaseListView::State::Failed:
      wrapped_label(*view.error, body_font(14), error_text_color());
      break;
    case ReleaseListView::State::Loaded:
      if (view.index->releases.empty())
        wrapped_label(tr("No releases yet."), body_font(14), palette().muted_text);
      else
        dialog_scroll_area("##kvx-release-notes", 420, [&] { release_notes_body(*view.index); });
      break;
  }
  return close_footer();
}

}  // namespace kvx
