/*
 * Shows one catalog app in a dialog: header, scrolling body of facts, components, links, documents
 * and release notes, then a footer with a main button. The first half decides without drawing:
 * plain functions turn the catalog entry and its AppStatus into fact rows, buttons, texts and
 * sections. The second half draws those results with ImGui, starting at draw_details_dialog, which
 * looks the app up again in every frame and hands entry and status down. Clicks change no app
 * state here; they append a UiAction to `actions`, which the caller passes in. The dialog's own
 * answer is the returned bool: false means it should close.
 */
#include "launcher/src/dialogs/details_dialog.hpp"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "base/src/path_text.hpp"
#include "core/src/catalog_query.hpp"
#include "core/src/i18n.hpp"
#include "core/src/texts.hpp"
#include "launcher/src/controller/app_list.hpp"
#include "launcher/src/controller/frame.hpp"
#include "launcher/src/controller/sort.hpp"
#include "launcher/src/dialogs/dialog_frame.hpp"
#include "launcher/src/dialogs/dialogs.hpp"
#include "launcher/src/dialogs/release_notes_dialog.hpp"
#include "launcher/src/views/app_card.hpp"
#include "launcher/src/views/placed_buttons.hpp"
#include "launcher/src/views/view_widgets.hpp"
#include "ui/src/fonts.hpp"
#include "ui/src/theme.hpp"

namespace kvx {

namespace {

// Shared by the facts table, the component status line and the release notes caption, so a version
// reads the same in all three.
std::string v_text(const Version& version) {
  return "v" + version.to_string();
}

// Whether the footer would offer "Update" for an installed app.
bool update_offered(const AppEntry& entry, const AppStatus& status) {
  // `installed` is tested first because the pinned flag is read through it. A pinned app gets no
  // "Update" button even when a newer version exists; the button functions then go on to test for
  // "Open".
  return status.installed && status.update_available && !status.installed->pinned &&
         !app_update_blocked(entry, status);
}

// An app that is in use, or whose record names no program, cannot be opened from here, which may
// leave an installed app without any button.
bool can_open(const AppStatus& status) {
  return status.installed && !app_in_use(status) && status.installed->exe.has_value();
}

}  // namespace

// ---- Decisions ------------------------------------------------------------------

std::string details_text(const AppEntry& entry, bool german) {
  // The summary stands in for a missing description. The result can still be empty when both are,
  // and details_body then leaves out the paragraph together with the gap below it.
  std::string text = localized_description(entry, german);
  if (text.empty()) text = localized_summary(entry, german);
  return text;
}

// The order of the add calls is the order of the rows in the table. A fact that is unknown gets no
// row instead of an empty one, so the result may be empty, and details_table then draws nothing.
// `stats` may be null.
std::vector<DetailsFact> details_facts(const AppEntry& entry, const AppStatus& status,
                                       const Stats* stats, const Catalog& catalog, bool german) {
  std::vector<DetailsFact> facts;
  // Takes the untranslated label and translates it here, so callers pass the English text. The
  // value is moved into the row.
  auto add = [&](std::string_view label, std::string value) {
    facts.push_back(DetailsFact{std::string(tr(label)), std::move(value)});
  };
  if (status.installed) add("Installed version", v_text(status.installed->version));
  if (status.target) {
    add("Available", v_text(status.target->pointer.version));
    add("Released", date_text(status.target->pointer.released_at));
    if (status.target->pointer.installer)
      add("Download size", human_size(status.target->pointer.installer->size));
  }
  if (stats) {
    const uint64_t downloads = total_downloads(*stats, entry.id);
    const uint64_t installs = total_installs(*stats, entry.id);
    // Zero downloads drop the row whatever the installs say: 0 downloads with 5 installs shows
    // nothing, 1200 with 0 shows the download count alone, and 1200 with 300 shows both in one
    // row.
    if (downloads != 0) {
      if (installs != 0)
        add("Downloads", tr_fmt("{} ({} installations)", format_count(downloads, german),
                                format_count(installs, german)));
      else
        add("Downloads", format_count(downloads, german));
    }
  }
  if (std::optional<std::string> category = category_name(catalog, entry.category, german))
    add("Category", std::move(*category));
  if (!entry.tags.empty()) add("Tags", fmt::format("{}", fmt::join(entry.tags, ", ")));
  if (status.installed && status.installed->install_dir)
    add("Install folder", *status.installed->install_dir);
  // Programs of the app's folder other than its main program run as long as
  // they are listed; services say whether they run.
  for (const std::string& program : status.running.others)
    add("Windows service", fill_placeholders("{} · {}", program, tr("running")));
  for (const ServiceMatch& service : status.running.services) {
    // The service's own name is added in brackets only when it tells something new: display name
    // "Print Spooler" with name "Spooler" gives "Print Spooler (Spooler)", while an empty or equal
    // display name gives the plain name once.
    const std::string name = service.display_name.empty() || service.display_name == service.name
                                 ? service.name
                                 : fmt::format("{} ({})", service.display_name, service.name);
    add("Windows service",
        fill_placeholders("{} · {}", name, tr(service.running ? "running" : "stopped")));
  }
  if (status.running.main_running) {
    // The main program is the installed record's program; without one the
    // app's own name stands for it.
    std::string program = entry.name;
    // Only the last part of the path is shown, so a program stored as "bin/tool.exe" reads
    // "tool.exe". The folder has its own row above when it is known.
    if (status.installed && status.installed->exe)
      program = path_to_utf8(path_from_utf8(*status.installed->exe).filename());
    add("Running programs", program);
  }
  return facts;
}

// "Update" has no action of its own: both button functions give it DetailsAction::Install, so
// installing and updating reach the caller as the same request.
UiAction details_action(DetailsAction action, const std::string& app_id) {
  switch (action) {
    case DetailsAction::Install:
      return UiAction{UiAction::Install{app_id}};
    case DetailsAction::Launch:
      return UiAction{UiAction::Launch{app_id}};
    case DetailsAction::ToggleWatch:
      return UiAction{UiAction::ToggleWatch{app_id}};
  }
  // Reached only by a value outside the three cases. The switch has no default, so compilers that
  // check enum switches can warn when a new action is added without a case.
  return UiAction{UiAction::Install{app_id}};
}

// The order of the tests is the rule: for an installed app an update comes before opening, and
// without either there is no main button, leaving "Close" alone in the footer. An app that is not
// installed gets "Install" when a target exists, else the notify button. A running job disables
// the button but does not remove it.
std::optional<DetailsButton> details_main_button(const AppEntry& entry, const AppStatus& status,
                                                 const std::vector<std::string>& watch,
                                                 bool has_job) {
  const bool enabled = !has_job;
  const ButtonStyle solid = ButtonStyle::solid(ACCENT);
  if (status.installed) {
    if (update_offered(entry, status))
      return DetailsButton{std::string(tr("Update")), solid, DetailsAction::Install, true, enabled};
    if (can_open(status))
      return DetailsButton{std::string(tr("Open")), solid, DetailsAction::Launch, true, enabled};
    return std::nullopt;
  }
  if (!status.target) {
    // The label tells the present state while the action is the same toggle both ways, so a click
    // on "Notifying you" asks to stop watching.
    const bool watching = std::find(watch.begin(), watch.end(), entry.id) != watch.end();
    // The fourth value is `closes`: false here, so the dialog stays open after the toggle, unlike
    // for the other main buttons.
    return DetailsButton{std::string(tr(watching ? "Notifying you" : "Notify me")),
                         ButtonStyle::plain(), DetailsAction::ToggleWatch, false, enabled};
  }
  return DetailsButton{std::string(tr(status.target->is_beta ? "Install beta" : "Install")), solid,
                       DetailsAction::Install, true, enabled};
}

// Follows details_main_button with three differences: the style is plain, a component without a
// target gets no button instead of a notify one, and `closes` is false because the click happens
// in a row of a dialog that stays open.
std::optional<DetailsButton> component_button(const AppEntry& entry, const AppStatus& status,
                                              bool has_job) {
  const ButtonStyle plain = ButtonStyle::plain();
  if (!status.installed) {
    if (!status.target) return std::nullopt;
    return DetailsButton{std::string(tr("Install")), plain, DetailsAction::Install, false,
                         !has_job};
  }
  if (update_offered(entry, status))
    return DetailsButton{std::string(tr("Update")), plain, DetailsAction::Install, false, !has_job};
  if (can_open(status))
    return DetailsButton{std::string(tr("Open")), plain, DetailsAction::Launch, false, !has_job};
  return std::nullopt;
}

std::string component_status_text(const AppStatus& status) {
  if (!status.installed) {
    if (!status.target) return std::string(tr("coming soon"));
    return fill_placeholders("{} · {}", v_text(status.target->pointer.version),
                             tr("Not installed"));
  }
  // The target is tested as well because its version is read here. This asks for update_available
  // alone, not update_offered, so a pinned component can read "v1.2 → v1.3" while its button says
  // "Open".
  if (status.update_available && status.target)
    return fill_placeholders("{} → {}", v_text(status.installed->version),
                             v_text(status.target->pointer.version));
  return fill_placeholders("{} · {}", v_text(status.installed->version), tr("Installed"));
}

std::optional<WhatsNew> whats_new(const LauncherApp& app, const AppEntry& entry,
                                  const AppStatus& status, bool german) {
  if (!status.target) return std::nullopt;
  const Version& offered = status.target->pointer.version;
  WhatsNew section;
  section.caption = tr_fmt("What's new in {}", v_text(offered));
  const ReleaseListView list = release_list_view(app, entry.id);
  switch (list.state) {
    case ReleaseListView::State::Loading:
      // Leaves the section's state and text at their defaults; only the caption is filled, and
      // whats_new_section draws a spinner for the Loading state.
      break;
    case ReleaseListView::State::Failed:
      section.state = WhatsNew::State::Failed;
      // Relies on release_list_view setting `error` in the Failed state, as the next case relies
      // on `index` in the Loaded state; neither is tested before it is read.
      section.text = *list.error;
      break;
    case ReleaseListView::State::Loaded: {
      section.state = WhatsNew::State::Loaded;
      const ReleaseInfo* release = find_release(*list.index, offered);
      // A loaded list need not contain the offered version. A missing release and a release with
      // empty notes both end in the same "No notes." text.
      section.text = release ? localized_release_notes(*release, german) : std::string();
      if (section.text.empty()) section.text = std::string(tr("No notes."));
      // With a single release the full list would have nothing to add, so its button needs at
      // least two.
      section.all_notes = list.index->releases.size() >= 2;
      break;
    }
  }
  return section;
}

// Returns nothing while the list is loading or failed, when the version is not in it, and when its
// notes are empty. A returned text is therefore never empty, unlike in whats_new, which fills in a
// sentence for the reader.
std::optional<std::string> release_notes_text(const LauncherApp& app, std::string_view app_id,
                                              const Version& version) {
  const ReleaseListView list = release_list_view(app, app_id);
  if (list.state != ReleaseListView::State::Loaded) return std::nullopt;
  const ReleaseInfo* release = find_release(*list.index, version);
  if (!release) return std::nullopt;
  std::string notes = localized_release_notes(*release, is_german());
  if (notes.empty()) return std::nullopt;
  return notes;
}

// The result holds pointers, not copies, so the entry must outlive its use. Language only changes
// the order at this step; which documents are shown is decided before it.
std::vector<const AppDoc*> documents_to_show(const AppEntry& entry, bool german) {
  std::vector<const AppDoc*> docs = shown_documents(entry.docs);
  docs_language_first(docs, german);
  return docs;
}

// Leaves 260 units of the window to everything but the body, within fixed limits: a window 600
// high gives 340, one of 400 gives 220 instead of 140, and one of 1000 gives 520 instead of 740.
// In a very low window the lower limit wins over the reserve.
float details_body_max_height(float window_height) {
  return std::clamp(window_height - 260.0f, 220.0f, 520.0f);
}

// ---- Drawing ----------------------------------------------------------------------

namespace {

// A text that reacts like a link: pointing hand and underline while
// hovered. True when clicked.
bool link_label(const std::string& id, std::string_view text, FontRef font, Color color) {
  // The font must be in force before the text is measured, or the click area and the underline
  // would not match the painted text.
  ScopedFont scoped(font);
  const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
  const ImVec2 min = ImGui::GetCursorScreenPos();
  // The button takes the layout space and the input; the text is painted over it at the position
  // read before, since the button moves the cursor. ImGui asserts on an item of zero width, hence
  // at least 1 for an empty text.
  const bool clicked = ImGui::InvisibleButton(id.c_str(), ImVec2(std::max(size.x, 1.0f), size.y));
  const bool hovered = ImGui::IsItemHovered();
  ImDrawList* painter = ImGui::GetWindowDrawList();
  painter->AddText(font.font, font.size, min, to_imu32(color), text.data(),
                   text.data() + text.size());
  if (hovered) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    painter->AddLine(ImVec2(min.x, min.y + size.y), ImVec2(min.x + size.x, min.y + size.y),
                     to_imu32(color), 1.0f);
  }
  return clicked;
}

// Unformatted output takes an explicit end, so the text needs no final zero and a percent sign in
// it is printed as it stands.
void plain_label(std::string_view text, FontRef font, Color color) {
  ScopedFont scoped(font);
  ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(color));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
}

// No picture is a normal result: paint_app_tile also receives the app's name and accent colour.
std::optional<TextureId> tile_picture(const LauncherApp& app, ViewCache& cache,
                                      const AppEntry& entry) {
  if (std::optional<TextureHandle> texture = app_icon_texture(app, cache, entry))
    return texture->id();
  return std::nullopt;
}

void details_header(const LauncherApp& app, ViewCache& cache, const AppEntry& entry,
                    const AppStatus& status) {
  const Palette& p = palette();
  const ImVec2 min = ImGui::GetCursorScreenPos();
  // Painting into the draw list does not move the cursor, so this item reserves the 68 by 68
  // square that the tile is painted into.
  ImGui::Dummy(ImVec2(68, 68));
  paint_app_tile(ImGui::GetWindowDrawList(), min, ImVec2(min.x + 68, min.y + 68),
                 tile_picture(app, cache, entry), entry.name, parse_hex_color(entry.accent));
  ImGui::SameLine(0, 12);
  // Grouped so that the name, summary and badges stack to the right of the tile; outside a group
  // the second line would return to the left edge below it.
  ImGui::BeginGroup();
  header_label(entry.name, heading_font(22), p.text);
  const std::string summary = localized_summary(entry, is_german());
  if (!summary.empty()) header_label(summary, body_font(13.5f), p.muted_text);
  ImGui::Dummy(ImVec2(0, 4));
  // Points into `status`, so it is valid only as long as that is; null when there is no target or
  // the target has no installer.
  const InstallerFile* installer = status.target && status.target->pointer.installer
                                       ? &*status.target->pointer.installer
                                       : nullptr;
  status_badges(status, installer);
  ImGui::EndGroup();
}

void details_table(const AppEntry& entry, const std::vector<DetailsFact>& facts) {
  // Returns before anything is pushed, which keeps the ID and style stacks balanced.
  if (facts.empty()) return;
  const Palette& p = palette();
  ImGui::PushID("kvx-details");
  // ImGui keeps table state such as column widths by ID, so the app's id keeps one app's table
  // from taking over the widths of another's.
  ImGui::PushID(entry.id.c_str());
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(9, 3));
  // EndTable may be called only when BeginTable returned true, while the pops below have to run in
  // both cases. The label column fits its longest label and the value column takes the rest.
  if (ImGui::BeginTable("facts", 2, ImGuiTableFlags_SizingFixedFit)) {
    ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed);
    ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
    for (const DetailsFact& fact : facts) {
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      plain_label(fact.label, body_font(12.5f), p.muted_text);
      ImGui::TableSetColumnIndex(1);
      wrapped_label(fact.value, body_font(13), p.text);
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
  ImGui::PopID();
  ImGui::PopID();
}

void parent_link_row(const AppEntry& parent, std::vector<UiAction>& actions) {
  const FontRef font = body_font(12.5f);
  plain_label(tr("Component of"), font, palette().muted_text);
  ImGui::SameLine(0, 6);
  if (link_label("##parent", parent.name, font, LINK))
    actions.push_back(UiAction{UiAction::OpenDetails{parent.id}});
}

// One component with its own status, worked out from its own record and not from the parent's. The
// left side is laid out normally; the button and spinner are then placed at computed positions at
// the right edge.
void component_row(const LauncherApp& app, ViewCache& cache, const AppEntry& component,
                   std::vector<UiAction>& actions) {
  const Palette& p = palette();
  const std::optional<InstalledApp> record = installed_record(app, component.id);
  const AppStatus status = compute_app_status(app, component, record ? &*record : nullptr);
  const bool has_job = app.jobs.contains(component.id);
  ImGui::PushID("component");
  // The name link uses the same "##name" in each row, so the component's id in the ID stack is
  // what tells the rows apart.
  ImGui::PushID(component.id.c_str());
  const ImVec2 row_min = ImGui::GetCursorScreenPos();
  // Read before the tile is placed, while the cursor is at the row's left edge; this makes
  // row_min.x plus width the right edge of the row.
  const float width = ImGui::GetContentRegionAvail().x;
  // Left: tile, name and status line.
  const ImVec2 tile = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(34, 34));
  paint_app_tile(ImGui::GetWindowDrawList(), tile, ImVec2(tile.x + 34, tile.y + 34),
                 tile_picture(app, cache, component), component.name,
                 parse_hex_color(component.accent));
  ImGui::SameLine(0, 8);
  ImGui::BeginGroup();
  if (link_label("##name", component.name, body_font(13.5f), p.text))
    actions.push_back(UiAction{UiAction::OpenDetails{component.id}});
  plain_label(component_status_text(status), body_font(12), p.faint_text);
  ImGui::EndGroup();
  // After EndGroup the last item is the group, so no item may come between the two. The taller
  // side counts: texts ending 30 below the top give the tile's 34, texts ending at 38 give 38.
  const float row_height = std::max(ImGui::GetItemRectMax().y, tile.y + 34) - row_min.y;
  // Right: the button, and a spinner left of it while a job runs.
  const std::optional<DetailsButton> button = component_button(component, status, has_job);
  float right = row_min.x + width;
  const float cy = row_min.y + row_height / 2;
  {
    // The placed items below move the cursor. It is restored at the end of this block so that the
    // next row follows the left side.
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    if (button) {
      const ImVec2 size = button_size(button->label);
      const PlacedRect rect{ImVec2(right - size.x, cy - size.y / 2),
                            ImVec2(right, cy + size.y / 2)};
      if (button_in(rect, "component-button", component.id, button->label, button->style,
                    button->enabled)
              .clicked)
        actions.push_back(details_action(button->action, component.id));
      // Moves the free edge past the button and a gap of 8: beside a button 70 wide the spinner's
      // box ends 78 and starts 94 left of the row's edge. Without a button it sits at the edge
      // itself.
      right -= size.x + 8;
    }
    if (has_job) {
      ImGui::SetCursorScreenPos(ImVec2(right - 16, cy - 8));
      spinner(16);
    }
    ImGui::SetCursorScreenPos(cursor);
  }
  ImGui::PopID();
  ImGui::PopID();
}

void link_buttons_row(const AppEntry& entry, std::vector<UiAction>& actions) {
  bool first = true;
  auto link = [&](std::string_view label, const std::string& url) {
    // SameLine joins the next item to the one before it, so the first button must skip it or it
    // would land beside whatever was drawn above. With only a GitHub link, that button starts the
    // line.
    if (!first) ImGui::SameLine(0, 8);
    first = false;
    const Response r = button(label, ButtonStyle::plain());
    tooltip(r, url);
    if (r.clicked) actions.push_back(UiAction{UiAction::OpenUrl{url}});
  };
  if (entry.website) link(tr("Website"), *entry.website);
  if (entry.github) link("GitHub", *entry.github);
}

// Draws the caption even for an empty list, so both callers test for documents first.
void documents_list(const AppEntry& entry, const std::vector<const AppDoc*>& docs,
                    std::vector<UiAction>& actions) {
  caption(tr("Documents"));
  ImGui::PushID("docs");
  for (const AppDoc* doc : docs) {
    ImGui::PushID(doc->id.c_str());
    if (document_row(*doc))
      actions.push_back(UiAction{UiAction::OpenDocument{entry.id, doc->id, true}});
    ImGui::PopID();
  }
  ImGui::PopID();
}

void whats_new_section(const WhatsNew& section, const AppEntry& entry,
                       std::vector<UiAction>& actions) {
  ImGui::Dummy(ImVec2(0, 12));
  caption(section.caption);
  switch (section.state) {
    case WhatsNew::State::Loading:
      spinner(18);
      break;
    case WhatsNew::State::Failed:
      wrapped_label(section.text, body_font(12.5f), error_text_color());
      break;
    case WhatsNew::State::Loaded:
      wrapped_label(section.text, body_font(13), palette().body_text);
      // The flag is tested before the button is called, so the button is not drawn when there is
      // no more to read.
      if (section.all_notes && button(tr("All release notes"), ButtonStyle::plain()).clicked)
        actions.push_back(UiAction{UiAction::OpenReleaseNotes{entry.id}});
      break;
  }
}

// Each optional part brings its own gap and is skipped together with it, so missing parts leave no
// double spacing. The catalog is read without a test here; draw_details_dialog has returned before
// this when there is none.
void details_body(const LauncherApp& app, ViewCache& cache, const AppEntry& entry,
                  const AppStatus& status, std::vector<UiAction>& actions) {
  const Catalog& catalog = *app.catalog;
  const bool german = is_german();
  if (entry.parent) {
    // A parent id that the lookup does not find just drops the link row; the component's own
    // details still show.
    if (const AppEntry* parent = find_windows_app(catalog, *entry.parent)) {
      parent_link_row(*parent, actions);
      ImGui::Dummy(ImVec2(0, 6));
    }
  }
  if (const std::string text = details_text(entry, german); !text.empty()) {
    wrapped_label(text, body_font(13.5f), palette().body_text);
    ImGui::Dummy(ImVec2(0, 10));
  }
  if (!entry.screenshots.empty()) {
    screenshots_strip(app, cache, entry, actions);
    ImGui::Dummy(ImVec2(0, 10));
  }
  details_table(entry,
                details_facts(entry, status, app.stats ? &*app.stats : nullptr, catalog, german));
  const std::vector<const AppEntry*> components = child_apps(catalog.apps, entry.id);
  if (!components.empty()) {
    ImGui::Dummy(ImVec2(0, 12));
    caption(tr("Components"));
    for (const AppEntry* component : components) {
      const AppEntry copy = *component;
      component_row(app, cache, copy, actions);
      ImGui::Dummy(ImVec2(0, 4));
    }
  }
  if (entry.website || entry.github) {
    ImGui::Dummy(ImVec2(0, 10));
    link_buttons_row(entry, actions);
  }
  if (const std::vector<const AppDoc*> docs = documents_to_show(entry, german); !docs.empty()) {
    ImGui::Dummy(ImVec2(0, 12));
    documents_list(entry, docs, actions);
  }
  if (const std::optional<WhatsNew> section = whats_new(app, entry, status, german))
    whats_new_section(*section, entry, actions);
}

}  // namespace

void documents_section(const AppEntry& entry, std::vector<UiAction>& actions) {
  const std::vector<const AppDoc*> docs = documents_to_show(entry, is_german());
  if (docs.empty()) return;
  documents_list(entry, docs, actions);
}

// Returns whether the dialog stays open. It also closes by itself when the catalog is gone or no
// longer has the app, which can happen between two frames because the dialog keeps only the app's
// id.
bool draw_details_dialog(DetailsDialog& dialog, const LauncherApp& app, ViewCache& cache,
                         std::vector<UiAction>& actions) {
  set_dialog_width(680);
  if (!app.catalog) return false;
  const AppEntry* found = find_windows_app(*app.catalog, dialog.app_id);
  if (!found) return false;
  // A copy: an action applied later in the frame may replace the catalog.
  const AppEntry entry = *found;
  const std::optional<InstalledApp> record = installed_record(app, entry.id);
  const AppStatus status = compute_app_status(app, entry, record ? &*record : nullptr);

  details_header(app, cache, entry, status);
  ImGui::Dummy(ImVec2(0, 12));
  dialog_scroll_area("##kvx-details-body", details_body_max_height(ImGui::GetIO().DisplaySize.y),
                     [&] { details_body(app, cache, entry, status, actions); });

  bool keep = true;
  // Worked out from the same entry and status as the body, so within one frame the footer agrees
  // with the facts above it.
  const std::optional<DetailsButton> main =
      details_main_button(entry, status, app.settings.watch, app.jobs.contains(entry.id));
  dialog_footer([&](DialogFooter& footer) {
    if (main && footer.button(main->label, main->style, main->enabled).clicked) {
      actions.push_back(details_action(main->action, entry.id));
      // Actions that hand over to a job or start the app close the dialog; the notify toggle keeps
      // it open, and its label follows once the watch list has changed.
      if (main->closes) keep = false;
    }
    if (footer.button(tr("Close"), ButtonStyle::plain()).clicked) keep = false;
  });
  return keep;
}

}  // namespace kvx
