// The Android dialog of an app of the catalog's Android lists: its header,
// description, screenshots and documents, and depending on what the catalog
// offers either its newest APK (a QR code of the download address and
// "Save APK…", which downloads, checks and stores the file on this PC) or
// its Google Play entry (a QR code of the store page and a button that opens
// it). When the catalog lists the maker's own Android launcher, the dialog
// points to it.
//
// The decisions are plain functions; the drawing only places what they
// decide. UI thread only; the download runs as a one-shot job whose handle
// the dialog's state holds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "core/src/catalog.hpp"
#include "core/src/releases.hpp"
#include "core/src/version.hpp"
#include "launcher/src/controller/actions.hpp"
#include "launcher/src/controller/launcher_app.hpp"
#include "launcher/src/controller/package_state.hpp"
#include "ui/src/textures.hpp"

namespace kvx {

// ---- Decisions ------------------------------------------------------------

// The preview of a long description: at most six lines and 400 characters
// (Unicode scalar values). A text that fits is given back unchanged; a
// seventh line, or a line that would pass 400 characters, ends the preview
// before it; lines that fill exactly 400 characters are cut at the last
// space among them and get "…".
std::string notes_preview(std::string_view text);

// The Android version of an API level: "5.0" for 21 up to "17" for 37 (32
// is "12L"); none outside that range.
std::optional<std::string_view> android_version_name(uint32_t min_sdk);

// The line under the APK's heading: its size, "Android {} or newer" when the
// level is known, and its package, joined by " · ".
std::string apk_details_line(const ApkFile& apk);

// The release the dialog offers: the newest channel pointer with betas as
// the settings want them, else the newest with betas; the APK is that
// release's (none when it has none).
struct AndroidOffer {
  Version version{};
  std::optional<ApkFile> apk{};
};
std::optional<AndroidOffer> android_offer(const AppEntry& app, const Settings& settings);

// What the dialog shows below the description and screenshots.
enum class AndroidSection {
  Apk,         // the APK with its QR code and "Save APK…"
  NoRelease,   // "There is no release yet."
  PlaySoon,    // a Google Play app without Android settings
  GooglePlay,  // the store page's QR code and "Open in Google Play"
};
AndroidSection android_section(const AppEntry& app, bool has_apk);

// The maker's Android launcher: the first app of the `android` list whose
// package is `launcher_package`, byte for byte. Only when it is another app
// than `shown_id` does the dialog point to it; none for an empty package.
const AppEntry* android_launcher_entry(const Catalog& catalog, std::string_view launcher_package,
                                       std::string_view shown_id);

// The description in the language in use, and what is shown of it.
struct DescriptionView {
  std::string shown{};
  // Whether "Show more" / "Show less" is offered (the preview is shorter).
  bool toggle = false;
};
// Empty `shown` and no toggle when the app has no description.
DescriptionView description_view(const AppEntry& app, bool german, bool expanded);

// The address a phone downloads the APK from: the repository's address of
// the release's file; the empty text without a repository.
std::string apk_download_address(const LauncherApp& app, std::string_view app_id,
                                 const Version& version, const ApkFile& apk);

// Brings the QR cache up to date for `text`: a new code when there is none
// or it was made for another text. A text that cannot be encoded (or no
// texture registry) leaves the cache as it is. Returns the texture to show,
// only when the cache holds the code of exactly this text.
std::optional<TextureHandle> refresh_qr(TextureManager* textures, AndroidDialogState& state,
                                        std::string_view text);

// Where the QR image (`image_pixels` on each side, 4 per module) goes in the
// white square of `side` points at `min`: centred, at a whole number of
// screen pixels per module (`pixel_scale` pixels per point), its corner on
// a pixel, so that no module is drawn narrower than another. A code with
// more modules than the square has pixels fills the square.
struct QrPlacement {
  ImVec2 min{}, max{};
};
QrPlacement qr_placement(ImVec2 min, float side, uint32_t image_pixels, float pixel_scale);

// The save row while a download runs: the button is disabled and the
// percentage shown. None while idle.
std::optional<uint32_t> apk_download_percent(const AndroidDialogState& state);

// Starts "Save APK…"'s download to `destination`; nothing without a
// repository (false then).
bool start_apk_download(const LauncherApp& app, AndroidDialogState& state, std::string_view app_id,
                        const Version& version, const ApkFile& apk,
                        const std::filesystem::path& destination);

// Takes a finished download: pushes the Success toast titled with the app's
// name, "Saved to {}", or the Error toast "Download APK" with the error; the
// dialog is idle again. Nothing while it runs.
void take_apk_download(const AppEntry& entry, AndroidDialogState& state,
                       std::vector<UiAction>& actions);

// ---- Drawing ----------------------------------------------------------------

// One frame of the dialog; false closes it (the app left the catalog's
// Android lists, or "Close" or "Release notes" was pressed).
bool android_dialog(const LauncherApp& app, ViewCache& cache, AndroidDialogState& state,
                    std::vector<UiAction>& actions);

// The scrolled content: description, screenshots, the APK or Google Play
// section with the launcher hint, documents.
void android_panel_body(const LauncherApp& app, ViewCache& cache, const AppEntry& entry,
                        bool german, AndroidDialogState& state, std::vector<UiAction>& actions,
                        const std::optional<AndroidOffer>& offer, const AppEntry* launcher);

}  // namespace kvx
