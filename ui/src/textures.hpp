// Named textures: decoded images handed to the renderer so that the painter
// can draw them (app tiles, galleries, the title bar's logo). The renderer
// itself sits behind TextureUploader, which the window implements; nothing
// here knows the graphics API.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "ui/src/images.hpp"

namespace kvx {

enum class TextureFilter { Linear, Nearest };
enum class TextureWrap { ClampToEdge, Repeat };

// How a texture is sampled. The defaults are what the program uses for every
// image: linear both ways, edges clamped, no mipmaps.
struct TextureOptions {
  TextureFilter magnification = TextureFilter::Linear;
  TextureFilter minification = TextureFilter::Linear;
  TextureWrap wrap = TextureWrap::ClampToEdge;
  bool mipmaps = false;
  bool operator==(const TextureOptions&) const = default;
};

namespace detail {
struct TextureRegistry;
}  // namespace detail

// The renderer's own number for one texture.
using TextureId = std::uint64_t;

// What the window's renderer provides. create_texture is called on the UI
// thread under the texture manager's lock. free_texture is called, under the
// same lock, by whichever thread drops the last handle of a texture; a
// renderer bound to one thread defers the work to that thread. It runs in a
// destructor and must not throw.
class TextureUploader {
 public:
  virtual ~TextureUploader() = default;
  // Creates a texture whose content is `image` (premultiplied RGBA).
  virtual TextureId create_texture(std::string_view name, const ColorImage& image,
                                   const TextureOptions& options) = 0;
  virtual void free_texture(TextureId id) noexcept = 0;
};

// A texture in the manager. Copies share it; it is freed when the last copy
// goes, even if the manager went before.
class TextureHandle {
 public:
  TextureId id() const;
  const std::string& name() const;
  std::uint32_t width() const;
  std::uint32_t height() const;

 private:
  friend class TextureManager;
  struct Texture;
  explicit TextureHandle(std::shared_ptr<const Texture> texture) : texture_(std::move(texture)) {}
  std::shared_ptr<const Texture> texture_;
};

// The window's texture registry: one per renderer.
class TextureManager {
 public:
  explicit TextureManager(std::shared_ptr<TextureUploader> uploader);

 private:
  friend TextureHandle register_texture(TextureManager&, std::string_view, const ColorImage&,
                                        const TextureOptions&);
  TextureHandle allocate(std::string name, const ColorImage& image, const TextureOptions& options);
  std::shared_ptr<detail::TextureRegistry> registry_;
};

// Creates a new texture under `name` with the image as its content. Every
// call makes a new texture, also for a name already in use. UI thread only.
TextureHandle register_texture(TextureManager& textures, std::string_view name,
                               const ColorImage& image, const TextureOptions& options);

// load_color_image, then register_texture with the default options; none
// when the bytes do not decode.
std::optional<TextureHandle> image_texture(TextureManager& textures, std::string_view name,
                                           std::span<const std::uint8_t> bytes);

}  // namespace kvx
