// What drawing may fill in while it reads the window's state: the textures
// of app icons and screenshots (asked for the first time a view wants one),
// the Markdown views' parsed and laid-out texts and their pictures, and the
// texture registry in which screens register pictures they make themselves
// (QR codes). Nothing here is the window's state: dropping it all would only
// make the views ask again and lay out again.
//
// The window owns one (`LauncherApp::view_cache`); the frame hands it to the
// views and dialogs as the one thing they may change besides their own
// dialog's state, while the window's state reaches them as const. The
// worker's answers arrive through the controller's event handling, which
// fills the slots the views asked for. UI thread only.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>

#include "ui/src/markdown.hpp"
#include "ui/src/textures.hpp"

namespace kvx {

struct AppEntry;
struct LauncherApp;

// An app icon texture; none while it loads or when it could not be fetched
// or decoded (the entry then keeps it from being asked for again).
using TextureSlot = std::optional<TextureHandle>;

// A screenshot of the thumbnails and the gallery, by its SHA-256: asked for
// once, then shown or marked as failed.
struct ScreenshotSlot {
  enum class State { Loading, Loaded, Failed };
  State state = State::Loading;
  std::optional<TextureHandle> texture{};  // Loaded only
};

struct ViewCache {
  // The window's texture registry, for pictures the screens make themselves
  // (QR codes); none in tests without a renderer.
  TextureManager* textures = nullptr;
  std::unordered_map<std::string, TextureSlot> icon_textures{};           // by icon path
  std::unordered_map<std::string, ScreenshotSlot> screenshot_textures{};  // by screenshot key
  MarkdownCache markdown_cache{};  // the Markdown views' parsed texts and pictures
};

// The texture of an app's icon; none while it loads, when it could not be
// had, or when the app has none. Each icon is asked for once per window,
// through the window's worker.
std::optional<TextureHandle> app_icon_texture(const LauncherApp& app, ViewCache& cache,
                                              const AppEntry& entry);

}  // namespace kvx
