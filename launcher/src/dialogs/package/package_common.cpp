/*
 * Supplies the shared pieces of the package dialogs: lookups and edits of an app's record,
 * language-dependent texts, and the drawn header, footer, labels and code frames. The app is only
 * read here. What the user does is appended to the frame's action list, and a saved record
 * therefore has to be looked for in that list before the settings. The drawing helpers work at the
 * current ImGui cursor and must be called inside an open window, in the order in which their parts
 * should appear.
 */
#include "launcher/src/dialogs/package/package_common.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include <imgui.h>

#include "base/src/utf8.hpp"
#include "core/src/catalog_query.hpp"
#include "core/src/i18n.hpp"
#include "core/src/stats.hpp"
#include "core/src/texts.hpp"
#include "launcher/src/controller/frame.hpp"
#include "launcher/src/controller/jobs.hpp"
#include "launcher/src/dialogs/dialog_frame.hpp"
#include "launcher/src/repo/pending_jobs.hpp"
#include "launcher/src/views/app_card.hpp"
#include "ui/src/fonts.hpp"
#include "ui/src/theme.hpp"
#include "ui/src/widgets.hpp"

namespace kvx {
namespace {

// The text in the language in use, else the other language's; trimmed.
std::string in_language(std::string_view english, std::string_view german_text, bool german) {
  // Trimming comes before the choice, so a translation of nothing but spaces counts as missing.
  // With German in use, " " and "Server" give "Server"; two blank texts give an empty one.
  const std::string en = trimmed(english);
  const std::string de = trimmed(german_text);
  if (german) return de.empty() ? en : de;
  return en.empty() ? de : en;
}

}  // namespace

// Does nothing until an endpoint is chosen. Otherwise it drops the present list at once, so stacks
// of an earlier endpoint are not kept while the new job runs. The job gets its own copies of the
// settings and the endpoint id, because both can change before it finishes.
void reload_stacks(const LauncherApp& app, PackageDialogState& state) {
  if (!state.portainer_endpoint) return;
  state.stacks.reset();
  state.stacks_job = spawn(app.worker ? app.worker->gui : RepaintRequest{},
                           [settings = app.settings.portainer, id = *state.portainer_endpoint] {
                             return portainer_stacks_job(settings, id);
                           });
}

// Asks the channel pointers first and the app's loaded release list second. None means that
// neither source has a Docker part for this version, which is also the result while no list is
// loaded.
std::optional<DockerRelease> docker_release_for_version(const LauncherApp& app,
                                                        const AppEntry& entry,
                                                        const Version& version) {
  for (const auto& [channel, pointer] : entry.channels) {
    if (!(pointer.version == version)) continue;
    if (pointer.docker) return *pointer.docker;
    // The first channel with this version settles the search among the pointers. If it has no
    // Docker part, the loaded releases are asked next, not the remaining channels.
    break;
  }
  auto loaded = app.releases.find(entry.id);
  // An entry can exist without holding a list, so both cases are tested before the dereference
  // below.
  if (loaded == app.releases.end() || !loaded->second) return std::nullopt;
  const ReleaseInfo* release = find_release(*loaded->second, version);
  if (release && release->docker) return *release->docker;
  return std::nullopt;
}

void package_dialog_header(const LauncherApp& app, ViewCache& cache, const AppEntry& entry) {
  const Palette& p = palette();
  const PackageStatus status = compute_package_status(app, entry);
  // Both counts stay 0 for other kinds of app and while no statistics are loaded.
  uint64_t downloads = 0, installs = 0;
  const bool counted = entry.kind == AppKind::App || entry.kind == AppKind::Launcher ||
                       entry.kind == AppKind::Android;
  if (counted && app.stats) {
    downloads = total_downloads(*app.stats, entry.id);
    installs = total_installs(*app.stats, entry.id);
  }
  std::optional<TextureId> picture;
  if (std::optional<TextureHandle> icon = app_icon_texture(app, cache, entry)) picture = icon->id();
  const ImVec2 min = ImGui::GetCursorScreenPos();
  // The draw list does not move the layout cursor. The dummy reserves the 64 by 64 square, so that
  // SameLine can put the text group 12 to its right.
  ImGui::Dummy(ImVec2(64, 64));
  paint_app_tile(ImGui::GetWindowDrawList(), min, ImVec2(min.x + 64, min.y + 64), picture,
                 entry.name, parse_hex_color(entry.accent));
  ImGui::SameLine(0, 12);
  ImGui::BeginGroup();
  header_label(entry.name, heading_font(21), p.text);
  const std::string summary = localized_summary(entry, is_german());
  if (!summary.empty()) header_label(summary, body_font(13.5f), p.muted_text);
  ImGui::Dummy(ImVec2(0, 4));
  package_status_chips(entry, downloads, installs, status.target, status.version_in_use);
  ImGui::EndGroup();
}

// Walks the queued actions backwards, so the latest save of this app wins over earlier ones and
// over the settings. With A in the settings and B, then C queued, the result is C. An app without
// any record gets a default one.
PackageLocal package_record_now(const LauncherApp& app, const std::vector<UiAction>& actions,
                                std::string_view app_id) {
  for (auto it = actions.rbegin(); it != actions.rend(); ++it)
    if (const auto* save = std::get_if<UiAction::SavePackage>(&it->value))
      if (save->app_id == app_id) return save->record;
  const auto saved = app.settings.packages.find(std::string(app_id));
  return saved == app.settings.packages.end() ? PackageLocal{} : saved->second;
}

// Applies the change to the newest queued record, not to the one in the settings. Each action
// carries a whole record, so a second edit in the same frame would otherwise undo the first. The
// action is queued even when nothing changed; the result only tells whether the record differs.
bool save_package_local(const LauncherApp& app, std::vector<UiAction>& actions,
                        std::string_view app_id, const std::function<void(PackageLocal&)>& change) {
  const PackageLocal before = package_record_now(app, actions, app_id);
  PackageLocal record = before;
  change(record);
  const bool changed = !(record == before);
  actions.push_back(UiAction{UiAction::SavePackage{std::string(app_id), std::move(record)}});
  return changed;
}

std::string variant_display_name(const DockerVariant& variant, bool german) {
  return in_language(variant.name, variant.name_de, german);
}

std::string variant_description(const DockerVariant& variant, bool german) {
  return in_language(variant.description, variant.description_de, german);
}

// Makes the bytes valid UTF-8, then turns CRLF into LF. A lone carriage return stays: "a\r\nb\r"
// becomes "a\nb\r".
std::string downloaded_text(std::string_view bytes) {
  const std::string text = lossy_utf8(bytes);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

// ---- Drawing pieces ----------------------------------------------------------

bool package_footer(const AppEntry& entry, std::vector<UiAction>& actions) {
  // Turns false for "Close" and "Release notes"; the web links leave the dialog open.
  bool keep = true;
  dialog_footer([&](DialogFooter& footer) {
    if (footer.button(tr("Close"), ButtonStyle::plain()).clicked) keep = false;
    // The test for channels stands before the button call, so an app without channels doesn't get
    // the button drawn at all.
    if (!entry.channels.empty() &&
        footer.button(tr("Release notes"), ButtonStyle::plain()).clicked) {
      actions.push_back(UiAction{UiAction::OpenReleaseNotes{entry.id}});
      keep = false;
    }
    auto link = [&](std::string_view label, const std::string& url) {
      const Response r = footer.button(label, ButtonStyle::plain());
      tooltip(r, url);
      if (r.clicked) actions.push_back(UiAction{UiAction::OpenUrl{url}});
    };
    if (entry.github) link("GitHub", *entry.github);
    if (entry.website) link(tr("Website"), *entry.website);
  });
  return keep;
}

void muted_label(std::string_view text) {
  wrapped_label(text, body_font(12), palette().faint_text);
}

void error_label(std::string_view text) {
  wrapped_label(text, body_font(12.5f), error_text_color());
}

void warning_label(std::string_view text) {
  wrapped_label(text, body_font(12.5f), light_dark(rgb(0xB0771A), rgb(0xF5A524)));
}

// Reserves a fixed column of 190, so the fields of successive rows start at the same place: 190
// plus the gap of 8 puts them 198 from the label's left edge.
void form_label(std::string_view text) {
  const FontRef font = body_font(12.5f);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(190, 24));
  const ImVec2 size =
      font.font->CalcTextSizeA(font.size, FLT_MAX, 0, text.data(), text.data() + text.size());
  ImDrawList* painter = ImGui::GetWindowDrawList();
  // A long label is cut at 186, which keeps it 4 short of the column's end instead of running into
  // the field.
  painter->PushClipRect(min, ImVec2(min.x + 186, min.y + 24), true);
  painter->AddText(font.font, font.size, ImVec2(min.x, min.y + (24 - size.y) / 2),
                   to_imu32(palette().muted_text), text.data(), text.data() + text.size());
  painter->PopClipRect();
  ImGui::SameLine(0, 8);
}

// Repeats form_label's width and gap without any height, so what follows lines up with the fields
// above. The numbers in both functions must change together.
void under_field_indent() {
  ImGui::Dummy(ImVec2(190, 0));
  ImGui::SameLine(0, 8);
}

// The selectable's label starts with "##", so ImGui uses it as an id and shows none of it. Both
// texts are painted afterwards and lie above the highlight. Rows with the same text and suffix
// need different ImGui id scopes.
bool text_with_mono_suffix(std::string_view text, std::string_view suffix, bool selected) {
  const FontRef main = text_style(TextStyle::Button);
  const FontRef mono = mono_font(11.5f);
  const ImVec2 main_size =
      main.font->CalcTextSizeA(main.size, FLT_MAX, 0, text.data(), text.data() + text.size());
  const ImVec2 mono_size =
      mono.font->CalcTextSizeA(mono.size, FLT_MAX, 0, suffix.data(), suffix.data() + suffix.size());
  const float height = std::max(main_size.y, mono_size.y);
  // The gap of 12 counts only with a suffix: texts 80 and 40 wide make a row of 132, and 80 alone
  // stays 80.
  const float width = main_size.x + (suffix.empty() ? 0 : 12 + mono_size.x);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const std::string id = "##" + std::string(text) + "|" + std::string(suffix);
  const bool clicked = ImGui::Selectable(id.c_str(), selected, 0, ImVec2(width, height));
  ImDrawList* painter = ImGui::GetWindowDrawList();
  painter->AddText(main.font, main.size, ImVec2(min.x, min.y + (height - main_size.y) / 2),
                   to_imu32(palette().text), text.data(), text.data() + text.size());
  if (!suffix.empty())
    painter->AddText(mono.font, mono.size,
                     ImVec2(min.x + main_size.x + 12, min.y + (height - mono_size.y) / 2),
                     to_imu32(palette().faint_text), suffix.data(), suffix.data() + suffix.size());
  return clicked;
}

bool code_frame(std::string_view command, std::string_view key) {
  ImDrawList* painter = ImGui::GetWindowDrawList();
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const float width = std::max(60.0f, ImGui::GetContentRegionAvail().x);
  // The frame is painted behind the row once the row knows its height.
  painter->ChannelsSplit(2);
  // The row goes into the upper channel and the background later into channel 0. Merging puts
  // channel 0 underneath although it was filled last.
  painter->ChannelsSetCurrent(1);
  ImGui::SetCursorScreenPos(ImVec2(min.x + 12, min.y + 6));
  bool copied = false;
  ImGui::BeginGroup();
  command_row(command, key, copied, width - 24);
  ImGui::EndGroup();
  // The padding of 6 above and below is added to the measured row: one 20 high gives a frame of
  // 32.
  const ImVec2 max(min.x + width, ImGui::GetItemRectMax().y + 6);
  painter->ChannelsSetCurrent(0);
  painter->AddRectFilled(min, max, to_imu32(light_dark(rgb(0xE9EDF3), rgb(0x06090F))), 5.0f);
  painter->ChannelsMerge();
  // Goes back to the corner and reserves the whole frame, so that the next item starts below the
  // padding and not directly below the row.
  ImGui::SetCursorScreenPos(min);
  ImGui::Dummy(ImVec2(width, max.y - min.y));
  return copied;
}

}  // namespace kvx
