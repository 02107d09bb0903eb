/*
 * Shows one Android app: its description, screenshots, a section to get it, and its documents. In
 * each frame android_dialog finds the entry by the id in its state, collects a finished download,
 * works out the offered version and lets android_panel_body draw the section that android_section
 * picks. AndroidDialogState carries what outlives a frame: whether the description is expanded,
 * the last QR code with its text, and the running download. That download runs as a job on another
 * thread; save_row starts it, the percentage comes from a shared counter, and take_apk_download
 * turns the result into a toast. Most decisions are functions that draw nothing, kept apart from
 * the drawing code.
 */
#include "launcher/src/dialogs/package/android_dialog.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <utility>

#include <imgui.h>

#include "base/src/path_text.hpp"
#include "base/src/utf8.hpp"
#include "core/src/catalog_query.hpp"
#include "core/src/i18n.hpp"
#include "core/src/texts.hpp"
#include "launcher/src/controller/events.hpp"
#include "launcher/src/deploy/android.hpp"
#include "launcher/src/dialogs/body_parts.hpp"
#include "launcher/src/dialogs/details_dialog.hpp"
#include "launcher/src/dialogs/dialog_frame.hpp"
#include "launcher/src/dialogs/dialogs.hpp"
#include "launcher/src/dialogs/package/package_common.hpp"
#include "launcher/src/net/repo.hpp"
#include "launcher/src/repo/pending_jobs.hpp"
#include "launcher/src/views/placed_buttons.hpp"
#include "sys/src/dialogs.hpp"
#include "ui/src/fonts.hpp"
#include "ui/src/pending.hpp"
#include "ui/src/qr.hpp"
#include "ui/src/theme.hpp"
#include "ui/src/widgets.hpp"

namespace kvx {

namespace {

// Counted in characters, not bytes, with one more for each line break; see notes_preview.
constexpr size_t kPreviewChars = 400;
constexpr size_t kPreviewLines = 6;

// Cuts white space only at the end: "  a b \n" becomes "  a b".
std::string trim_end(std::string_view text) {
  std::string_view trimmed = trim_unicode(text);
  // A text of nothing but white space ends here, before the pointers of the two views are
  // compared.
  if (trimmed.empty()) return {};
  // trim_unicode also trims the front; keep what was before the first
  // character that is not white space.
  const size_t front = static_cast<size_t>(trimmed.data() - text.data());
  // The subtraction holds because `trimmed` is a view into `text`; its offset plus its length is
  // the end of the last character kept.
  return std::string(text.substr(0, front + trimmed.size()));
}

}  // namespace

// ---- Decisions ------------------------------------------------------------------

std::string notes_preview(std::string_view text) {
  // Takes whole lines while they fit both limits. A text that fits comes back unchanged, and
  // description_view relies on that to decide whether a toggle is needed.
  const std::vector<std::string_view> lines = split_lines(text);
  std::string preview;
  size_t chars = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const size_t line_chars = utf8_char_count(lines[i]);
    // Reaching index 6 means that a seventh line exists. The limit itself is still allowed: 303
    // characters so far and a line of 97 make 400, and the line is taken.
    if (i == kPreviewLines || chars + line_chars > kPreviewChars) return trim_end(preview);
    preview.append(lines[i]);
    preview.push_back('\n');
    // The added 1 is the line break, so three lines of 100 characters count as 303.
    chars += line_chars + 1;
    // Example: 303 and a line of 97 characters, plus its break, make 401.
    if (chars == kPreviewChars + 1) {
      // The lines fill the preview exactly: end it at a word.
      std::string_view full = utf8_first_chars(preview, kPreviewChars);
      // Everything from the last space on is dropped; a preview without a space stays whole.
      const size_t space = full.rfind(' ');
      if (space != std::string_view::npos) full = full.substr(0, space);
      return trim_end(full) + "…";
    }
  }
  return std::string(text);
}

// The table has one entry per API level from 21 to 37, so the level minus 21 is the position: 26
// gives entry 5, "8.0", and 32 gives entry 11, "12L". A new level needs a new entry, a larger
// array size and a higher upper limit together.
std::optional<std::string_view> android_version_name(uint32_t min_sdk) {
  static constexpr std::array<std::string_view, 17> kNames = {
      "5.0", "5.1", "6",   "7.0", "7.1", "8.0", "8.1", "9", "10",
      "11",  "12",  "12L", "13",  "14",  "15",  "16",  "17"};
  // Also keeps the unsigned subtraction below from wrapping for levels under 21.
  if (min_sdk < 21 || min_sdk > 37) return std::nullopt;
  return kNames[min_sdk - 21];
}

// For min_sdk 26 the line reads size, "Android 8.0 or newer", package. A level outside the table
// leaves out the middle part rather than showing a bare number.
std::string apk_details_line(const ApkFile& apk) {
  std::string line = human_size(apk.size);
  if (std::optional<std::string_view> android = android_version_name(apk.min_sdk))
    line += " · " + tr_fmt("Android {} or newer", std::string(*android));
  line += " · " + apk.package;
  return line;
}

// The version offered depends on the user's beta choice for this app. An offer may come without an
// APK, so the panel tests for the file separately.
std::optional<AndroidOffer> android_offer(const AppEntry& app, const Settings& settings) {
  const std::optional<ChosenPointer> chosen =
      offered_channel_pointer(app, wants_beta(settings, app.id));
  if (!chosen || !chosen->pointer) return std::nullopt;
  return AndroidOffer{chosen->pointer->version, chosen->pointer->apk};
}

// The order matters: an APK wins even for a Google Play app. Without one, other kinds have no
// release yet, and a Play app counts as available once it has Android data.
AndroidSection android_section(const AppEntry& app, bool has_apk) {
  if (has_apk) return AndroidSection::Apk;
  if (app.kind != AppKind::Play) return AndroidSection::NoRelease;
  return app.android ? AndroidSection::GooglePlay : AndroidSection::PlaySoon;
}

// The result points into the catalog and is valid only as long as that is; android_dialog copies
// it.
const AppEntry* android_launcher_entry(const Catalog& catalog, std::string_view launcher_package,
                                       std::string_view shown_id) {
  // Without a configured package there is nothing to compare the entries with.
  if (launcher_package.empty()) return nullptr;
  for (const AppEntry& entry : catalog.android) {
    if (!entry.android || entry.android->package != launcher_package) continue;
    // The launcher's own dialog gets no hint to use the launcher.
    return entry.id == shown_id ? nullptr : &entry;
  }
  return nullptr;
}

// The toggle exists only when shortening changed something. `expanded` then selects the full text
// or the preview, and a short description ignores it.
DescriptionView description_view(const AppEntry& app, bool german, bool expanded) {
  std::string text = localized_description(app, german);
  if (text.empty()) return {};
  std::string preview = notes_preview(text);
  if (preview == text) return DescriptionView{std::move(text), false};
  return DescriptionView{expanded ? std::move(text) : std::move(preview), true};
}

std::string apk_download_address(const LauncherApp& app, std::string_view app_id,
                                 const Version& version, const ApkFile& apk) {
  // Without a repository there is no base for an address, so the result is empty.
  if (!app.worker || !app.worker->repo) return {};
  return release_file_url(*app.worker->repo, app_id, version, apk.file);
}

// The text serves as the key of a cache for one code: the texture is made anew when the address
// changes, for example with another version, and reused in the frames between.
std::optional<TextureHandle> refresh_qr(TextureManager* textures, AndroidDialogState& state,
                                        std::string_view text) {
  if (!state.qr || state.qr->first != text) {
    if (textures) {
      if (std::optional<TextureHandle> made = qr_texture(*textures, text))
        state.qr.emplace(std::string(text), std::move(*made));  // the old one is released
    }
  }
  // A code made for another text (one that could not be encoded since)
  // would send the phone to the wrong place: it is kept, but not shown.
  if (state.qr && state.qr->first == text) return state.qr->second;
  return std::nullopt;
}

// The download's thread writes this counter while the window reads it, hence the atomic load. No
// value means that no download is running, and save_row enables its button by that.
std::optional<uint32_t> apk_download_percent(const AndroidDialogState& state) {
  if (!state.download) return std::nullopt;
  return download_percent(state.download->received->load(), state.download->total);
}

// Only starts the job and returns at once; the outcome is collected by take_apk_download in a
// later frame. False means there is no worker or repository to download with.
bool start_apk_download(const LauncherApp& app, AndroidDialogState& state, std::string_view app_id,
                        const Version& version, const ApkFile& apk,
                        const std::filesystem::path& destination) {
  if (!app.worker || !app.worker->repo) return false;
  // The counter and the flag are owned jointly by the job and the dialog's state, so either side
  // may end first without leaving the other a dangling pointer.
  auto received = std::make_shared<std::atomic<uint64_t>>(0);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  // The job outlives this call, so it captures copies; the id in particular arrives as a view
  // whose text may be gone by the time the thread runs.
  auto job = spawn(app.worker->gui, [repo = app.worker->repo, id = std::string(app_id), version,
                                     apk, destination, received, cancel] {
    return apk_download_job(repo, id, version, apk, destination, received, cancel);
  });
  // The job captured its own copies of both pointers above, so they can be moved here. `apk.size`
  // becomes the total that the percentage is reckoned against. A download already in the state
  // would be replaced, and save_row prevents that by disabling its button.
  state.download.emplace(
      ApkDownload{std::move(job), std::move(received), std::move(cancel), apk.size});
  return true;
}

// Called once per frame, and does nothing until the job has finished.
void take_apk_download(const AppEntry& entry, AndroidDialogState& state,
                       std::vector<UiAction>& actions) {
  if (!state.download) return;
  // Two layers: the optional is empty while the job runs, and the expected inside holds the saved
  // path or an error text.
  std::optional<tl::expected<std::filesystem::path, std::string>> done = state.download->job.take();
  if (!done) return;
  // The result already lies in `done`, so the download can go. This ends the progress display and
  // enables the save button again.
  state.download.reset();
  if (*done)
    actions.push_back(UiAction{UiAction::ShowToast{ToastKind::Success, entry.name,
                                                   tr_fmt("Saved to {}", path_to_utf8(**done))}});
  else
    actions.push_back(UiAction{UiAction::ShowToast{
        ToastKind::Error, std::string(tr("Download APK")), std::move(done->error())}});
}

// ---- Drawing ----------------------------------------------------------------------

namespace {

namespace dp = dialog_parts;

// The colours of the dialog's texts, light / dark.
Color description_color() {
  // Each of these pairs is resolved at the time of the call, so the texts follow a change of
  // theme.
  return light_dark(rgb(0x2F3B4E), rgb(0xB9C2D0));
}
Color heading_color() {
  return light_dark(rgb(0x101826), rgb(0xEAEEF5));
}
Color secondary_color() {
  return light_dark(rgb(0x566275), rgb(0x8A94A7));
}
Color note_color() {
  return light_dark(rgb(0x768193), rgb(0x5D687B));
}

// A label that wraps at `wrap_x` (the body's right edge in the window's
// local coordinates).
void body_label(std::string_view text, FontRef font, Color color, float wrap_x) {
  dp::wrapped_label(text, font, color, wrap_x);
}

// The body's right edge: 8 points short of the scroll area's, so that the
// texts keep clear of its scroll bar.
float body_wrap_x() {
  // At least 1 point wide, so a very narrow area still leaves a wrap position to the right of the
  // cursor.
  return ImGui::GetCursorPosX() + std::max(1.0f, ImGui::GetContentRegionAvail().x - 8);
}

}  // namespace

// Example: side 156 at scale 1.5 is a box of 234 pixels. With 41 modules, 234 / 41 rounds down to
// 5 pixels each, so the code takes 205 and leaves 29. For min.x = 100 the left edge is round(150 +
// 14.5) = 165 pixels, which is 110 in ImGui's units.
QrPlacement qr_placement(ImVec2 min, float side, uint32_t image_pixels, float pixel_scale) {
  const uint32_t modules = image_pixels / kQrModulePixels;
  // A scale of zero or less is treated as 1, which keeps the divisions at the end valid.
  const float scale = pixel_scale > 0 ? pixel_scale : 1.0f;
  const float box_pixels = side * scale;
  const float module_pixels = modules ? std::floor(box_pixels / float(modules)) : 0;
  // With no modules, or more modules than pixels in the box (157 in 156), whole pixels are
  // impossible and the code simply fills the box.
  if (module_pixels < 1) return {min, ImVec2(min.x + side, min.y + side)};
  // Whole screen pixels per module, the code centred in the box and its
  // corner on a pixel, so that every module is drawn the same size.
  const float code_pixels = module_pixels * float(modules);
  const float left = std::round(min.x * scale + (box_pixels - code_pixels) / 2);
  const float top = std::round(min.y * scale + (box_pixels - code_pixels) / 2);
  // ImGui positions are in points, so the pixel values are divided by the scale again.
  return {ImVec2(left / scale, top / scale),
          ImVec2((left + code_pixels) / scale, (top + code_pixels) / scale)};
}

namespace {

// The QR code in a white 156 × 156 square with rounded corners and its text
// as the tooltip, then 14 points of space.
void qr_image(const TextureHandle& texture, std::string_view text) {
  constexpr float kSide = 156;
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 max(min.x + kSide, min.y + kSide);
  // Serves only to reserve the square and to detect the pointer; its click is not used.
  ImGui::InvisibleButton("##qr", ImVec2(kSide, kSide));
  if (ImGui::IsItemHovered()) {
    ImGui::BeginTooltip();
    // Takes the start and end of the view, so it needs no terminating zero and does not read
    // percent signs as a format.
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::EndTooltip();
  }
  // The code's own margin is white: the square around it is the same white,
  // so the code may sit inside it at a whole number of pixels per module.
  ImDrawList* painter = ImGui::GetWindowDrawList();
  painter->AddRectFilled(min, max, IM_COL32_WHITE, 6);
  const QrPlacement at =
      qr_placement(min, kSide, texture.width(), ImGui::GetIO().DisplayFramebufferScale.x);
  painter->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture.id())),
                    at.min, at.max);
  // Keeps the cursor on this row, so the group that a caller opens next stands to the right of the
  // code.
  ImGui::SameLine(0, 14);
}

void save_row(const LauncherApp& app, const AppEntry& entry, AndroidDialogState& state,
              const AndroidOffer& offer, const ApkFile& apk) {
  // Read once before the button: a download started by this frame's click shows its progress from
  // the next frame on.
  const std::optional<uint32_t> percent = apk_download_percent(state);
  // Disabled while a download runs, so the state never has to hold two started from here.
  if (button(tr("Save APK…"), ButtonStyle::solid(ACCENT), !percent).clicked) {
    // The native dialog waits for the user; the download then runs on its
    // own thread.
    if (std::optional<sys::SaveTarget> target = sys::ask_save_path(apk.file, "APK", "apk"))
      start_apk_download(app, state, entry.id, offer.version, apk, target->path);
  }
  if (!percent) return;
  ImGui::SameLine(0, 10);
  // The spinner and the number are set 8 and 7 points below this line to sit beside the middle of
  // the button. Each sets its height anew from `row_top`, because SameLine changes the cursor.
  const float row_top = ImGui::GetCursorPosY();
  ImGui::SetCursorPosY(row_top + 8);
  dp::spinner_in(16, ACCENT);
  ImGui::SameLine(0, 8);
  ImGui::SetCursorPosY(row_top + 7);
  dp::label(fill_placeholders("{}%", std::to_string(*percent)), body_font(12.5f),
            secondary_color());
  // The bytes arrive without a frame of their own: look again soon.
  ui_repaint_after(0.2);
}

void apk_section(const LauncherApp& app, ViewCache& cache, const AppEntry& entry,
                 AndroidDialogState& state, const AndroidOffer& offer, const ApkFile& apk,
                 float wrap_x) {
  const std::string address = apk_download_address(app, entry.id, offer.version, apk);
  // Without a code nothing is drawn here, and the texts below start at the left edge.
  const std::optional<TextureHandle> qr = refresh_qr(cache.textures, state, address);
  if (qr) qr_image(*qr, address);
  // The group fixes the left edge of its lines beside the code; without it the second line would
  // return to the left edge of the body.
  ImGui::BeginGroup();
  body_label(tr_fmt("Version {}", offer.version.to_string()), heading_font(15), heading_color(),
             wrap_x);
  body_label(apk_details_line(apk), body_font(12.5f), secondary_color(), wrap_x);
  ImGui::Dummy(ImVec2(0, 6));
  body_label(tr("Scan the code with the phone to download the APK there. Android asks once "
                "whether the browser may install apps."),
             body_font(12), note_color(), wrap_x);
  ImGui::Dummy(ImVec2(0, 8));
  save_row(app, entry, state, offer, apk);
  ImGui::EndGroup();
}

void google_play_section(ViewCache& cache, const AppEntry& entry, AndroidDialogState& state,
                         std::vector<UiAction>& actions, float wrap_x) {
  // The same link is used for the code, both tooltips and the button, so they cannot lead to
  // different places.
  const std::string link = play_store_link(entry).value_or(std::string());
  const std::optional<TextureHandle> qr = refresh_qr(cache.textures, state, link);
  if (qr) qr_image(*qr, link);
  ImGui::BeginGroup();
  body_label(tr("Available on Google Play"), heading_font(15), heading_color(), wrap_x);
  // This section is chosen only for entries with Android data; the test keeps the access valid on
  // its own.
  body_label(entry.android ? entry.android->package : std::string(), body_font(12.5f),
             secondary_color(), wrap_x);
  ImGui::Dummy(ImVec2(0, 6));
  body_label(tr("Scan the code with the phone to open the app in Google Play. Google Play "
                "installs and updates it."),
             body_font(12), note_color(), wrap_x);
  ImGui::Dummy(ImVec2(0, 8));
  const Response open = button(tr("Open in Google Play"), ButtonStyle::solid(ACCENT));
  tooltip(open, link);
  if (open.clicked) actions.push_back(UiAction{UiAction::OpenUrl{link}});
  ImGui::EndGroup();
}

// The hint and a button with the launcher's name, on one row while both
// fit, else the button below the hint.
void launcher_hint(std::string_view hint, const AppEntry& launcher, std::vector<UiAction>& actions,
                   float wrap_x) {
  ImGui::Dummy(ImVec2(0, 10));
  const FontRef font = body_font(12.5f);
  float text_width = 0;
  {
    // The text is measured in the font it will be drawn with, and the scope ends before the
    // button's size is asked for.
    ScopedFont scoped(font);
    text_width = ImGui::CalcTextSize(hint.data(), hint.data() + hint.size()).x;
  }
  // The width from the cursor to the wrap edge, both in the window's local coordinates.
  const float room = wrap_x - ImGui::GetCursorPosX();
  const ImVec2 button_extent = button_size(launcher.name);
  // Example: a hint 300 wide and a button of 120 need 428 with the gap; they share a row in a room
  // of 500 but not in one of 400.
  const bool one_row = text_width + 8 + button_extent.x <= room;
  if (one_row) {
    const float top = ImGui::GetCursorPosY();
    // Lowers the text to the button's middle: for a button 30 high and text of 12.5 by 8.75
    // points.
    ImGui::SetCursorPosY(top + (button_extent.y - font.size) / 2);
    dp::label(hint, font, note_color());
    ImGui::SameLine(0, 8);
    // Back to the top of the row, or the button would start at the lowered height of the text.
    ImGui::SetCursorPosY(top);
  } else {
    body_label(hint, font, note_color(), wrap_x);
  }
  // Its own id scope, since the button's label is an app name that another widget might also
  // carry.
  ImGui::PushID("launcher-hint");
  if (button(launcher.name, ButtonStyle::plain()).clicked)
    actions.push_back(UiAction{UiAction::OpenPackage{launcher.id}});
  ImGui::PopID();
}

void note_line(std::string_view text, float wrap_x) {
  ImGui::Dummy(ImVec2(0, 10));
  body_label(text, body_font(12.5f), note_color(), wrap_x);
}

}  // namespace

void android_panel_body(const LauncherApp& app, ViewCache& cache, const AppEntry& entry,
                        bool german, AndroidDialogState& state, std::vector<UiAction>& actions,
                        const std::optional<AndroidOffer>& offer, const AppEntry* launcher) {
  // Taken while the cursor is still at the left edge. Texts beside the QR code start further right
  // but have to wrap at this same edge.
  const float wrap_x = body_wrap_x();
  ImGui::PushID("kvx-android");
  // With the app's id in the stack, widgets with fixed labels keep separate state for each app.
  // The two PopID calls at the end match these two pushes.
  ImGui::PushID(entry.id.c_str());

  const DescriptionView description = description_view(entry, german, state.expanded);
  if (!description.shown.empty())
    body_label(description.shown, body_font(13.5f), description_color(), wrap_x);
  // The fixed id "##more" keeps the link the same widget while its label changes. The click takes
  // effect in the next frame, as the description is already drawn.
  if (description.toggle && dp::link_text("##more", tr(state.expanded ? "Show less" : "Show more"),
                                          body_font(12.5f), LINK))
    state.expanded = !state.expanded;

  if (!entry.screenshots.empty()) {
    ImGui::Dummy(ImVec2(0, 10));
    screenshots_strip(app, cache, entry, actions);
  }

  // Points into `offer`, which the caller keeps for the whole frame.
  const ApkFile* apk = offer && offer->apk ? &*offer->apk : nullptr;
  // The APK section is chosen only for a non-null `apk`, and that implies an offer, so both may be
  // dereferenced in that case.
  switch (android_section(entry, apk != nullptr)) {
    case AndroidSection::Apk:
      caption(tr("Download"));
      apk_section(app, cache, entry, state, *offer, *apk, wrap_x);
      if (launcher)
        launcher_hint(tr("Easier: the KVX Launcher for Android installs and updates the apps."),
                      *launcher, actions, wrap_x);
      break;
    case AndroidSection::NoRelease:
      note_line(tr("There is no release yet."), wrap_x);
      break;
    case AndroidSection::PlaySoon:
      note_line(tr("Not on Google Play yet – coming soon."), wrap_x);
      break;
    case AndroidSection::GooglePlay:
      caption("Google Play");
      google_play_section(cache, entry, state, actions, wrap_x);
      if (launcher)
        launcher_hint(tr("The KVX Launcher for Android shows whether the app is installed and "
                         "opens Google Play."),
                      *launcher, actions, wrap_x);
      break;
  }

  // Tested here so that no gap is left when there are no documents to show.
  if (!documents_to_show(entry, german).empty()) {
    ImGui::Dummy(ImVec2(0, 12));
    documents_section(entry, actions);
  }
  ImGui::PopID();
  ImGui::PopID();
}

// The entry is looked up again in each frame, and the dialog ends when the catalog or the app is
// no longer there.
bool android_dialog(const LauncherApp& app, ViewCache& cache, AndroidDialogState& state,
                    std::vector<UiAction>& actions) {
  if (!app.catalog) return false;
  const AppEntry* found = find_android_app(*app.catalog, state.app_id);
  if (!found) return false;
  // Copies: an action applied after this frame may replace the catalog.
  const AppEntry entry = *found;
  // Done before drawing, so a finished download already shows an enabled save button in this
  // frame.
  take_apk_download(entry, state, actions);

  const ImVec2 display = ImGui::GetIO().DisplaySize;
  // A window 800 wide gives 680; the result stays within 560 … 760.
  set_dialog_width(std::clamp(display.x - 120, 560.0f, 760.0f));
  package_dialog_header(app, cache, entry);
  ImGui::Dummy(ImVec2(0, 10));

  const std::optional<AndroidOffer> offer = android_offer(entry, app.settings);
  // Held as a copy for the same reason as `entry`; it stays empty without a configuration or a
  // matching app.
  std::optional<AppEntry> launcher;
  if (app.config) {
    if (const AppEntry* hint =
            android_launcher_entry(*app.catalog, app.config->android_launcher_package, entry.id))
      launcher = *hint;
  }
  const bool german = is_german();
  // The height limit follows the window: 700 gives 450, within 240 … 640. The header and footer
  // are drawn outside the scroll area and stay in view.
  dialog_scroll_area("##kvx-android-body", std::clamp(display.y - 250, 240.0f, 640.0f), [&] {
    android_panel_body(app, cache, entry, german, state, actions, offer,
                       launcher ? &*launcher : nullptr);
  });
  // The footer's answer is passed on as whether the dialog stays open.
  return package_footer(entry, actions);
}

bool draw_android_dialog(AndroidDialog& dialog, const LauncherApp& app, ViewCache& cache,
                         std::vector<UiAction>& actions) {
  // Without a state there is no app to show, so the dialog ends. Otherwise it is passed by
  // reference, and changes made in one frame are seen in the next.
  if (!dialog.state) return false;
  return android_dialog(app, cache, *dialog.state, actions);
}

}  // namespace kvx
