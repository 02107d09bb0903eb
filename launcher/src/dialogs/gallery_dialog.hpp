// An app's screenshots: the strip of thumbnails that the details, Android
// and Python dialogs show, the gallery that shows one screenshot large with
// previous and next controls (also on the arrow keys), and the loader both
// share. A click on a thumbnail pushes OpenGallery; the window keeps the
// dialog that was open inside the Gallery and shows it again when the
// gallery closes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "core/src/catalog.hpp"
#include "launcher/src/controller/launcher_app.hpp"

namespace kvx {

struct UiAction;

// A screenshot as the loader answers: loading, a picture, or failed. The
// first ask of a screenshot records it as loading and asks the worker to
// fetch it (without a worker it stays loading); one entry per SHA-256, so
// the same picture in two apps is fetched once.
struct ScreenshotView {
  ScreenshotSlot::State state = ScreenshotSlot::State::Loading;
  std::optional<TextureHandle> texture{};
};
ScreenshotView screenshot_texture(const LauncherApp& app, ViewCache& cache, std::string_view app_id,
                                  const MediaFile& shot);

// The caption to show: trimmed, in the active language, else the other.
std::string screenshot_caption(const MediaFile& shot, bool german);

// The picture area of the gallery for a window size: width − 120 within
// 400 … 1280, height − 220 within 240 … 800.
ImVec2 gallery_area_size(ImVec2 window);

// The index after this frame's arrow keys: right first, then left, both
// wrapping around `count` (at least 1).
size_t gallery_index_after_keys(size_t index, size_t count, bool right, bool left);

// A picture of `picture` size fitted into min..max shrunk by `margin` on
// each side, aspect ratio kept (small pictures are enlarged), centred.
struct PictureRect {
  ImVec2 min{}, max{};
};
PictureRect fit_picture(ImVec2 min, ImVec2 max, ImVec2 picture, float margin);

// The strip of thumbnails of an app's screenshots.
void screenshots_strip(const LauncherApp& app, ViewCache& cache, const AppEntry& entry,
                       std::vector<UiAction>& actions);

// One frame of the gallery; false when it closes ("Back", or its app or
// screenshots are gone). `index` follows the user's browsing.
bool gallery_dialog(const LauncherApp& app, ViewCache& cache, const std::string& app_id,
                    size_t& index);

}  // namespace kvx
