/*
 * Hands images to the uploader and ties each texture's lifetime to counted handles.
 * register_texture and image_texture both end in TextureManager::allocate, which creates the
 * texture under the registry's lock and wraps its id in a shared Texture record. When the last
 * handle goes, that record's destructor takes the same lock and frees the id. The manager and the
 * records own the registry together, and through it hold the uploader.
 */
#include "ui/src/textures.hpp"

#include <mutex>
#include <utility>

namespace kvx {

namespace detail {
// The uploader and the lock every call to it is made under.
struct TextureRegistry {
  std::mutex mutex;
  std::shared_ptr<TextureUploader> uploader;
};
}  // namespace detail

// Keeps the registry alive, so a handle that outlives the
// manager can still free its texture.
struct TextureHandle::Texture {
  std::shared_ptr<detail::TextureRegistry> manager;
  TextureId id = 0;
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  Texture(std::shared_ptr<detail::TextureRegistry> manager, TextureId id, std::string name,
          std::uint32_t width, std::uint32_t height)
      : manager(std::move(manager)), id(id), name(std::move(name)), width(width), height(height) {}
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;
  ~Texture() {
    // The mutex is not recursive: an uploader that dropped a texture's last handle from inside
    // create_texture or free_texture would lock it a second time on the same thread.
    std::lock_guard lock(manager->mutex);
    manager->uploader->free_texture(id);
  }
};

TextureId TextureHandle::id() const {
  return texture_->id;
}
const std::string& TextureHandle::name() const {
  return texture_->name;
}
std::uint32_t TextureHandle::width() const {
  return texture_->width;
}
std::uint32_t TextureHandle::height() const {
  return texture_->height;
}

TextureManager::TextureManager(std::shared_ptr<TextureUploader> uploader)
    : registry_(std::make_shared<detail::TextureRegistry>()) {
  registry_->uploader = std::move(uploader);
}

TextureHandle TextureManager::allocate(std::string name, const ColorImage& image,
                                       const TextureOptions& options) {
  TextureId id = 0;
  {
    std::lock_guard lock(registry_->mutex);
    id = registry_->uploader->create_texture(name, image, options);
  }
  // The name is moved only here, after create_texture has read it, and the record is built with
  // the lock already released.
  return TextureHandle(std::make_shared<const TextureHandle::Texture>(
      registry_, id, std::move(name), image.width, image.height));
}

TextureHandle register_texture(TextureManager& textures, std::string_view name,
                               const ColorImage& image, const TextureOptions& options) {
  return textures.allocate(std::string(name), image, options);
}

std::optional<TextureHandle> image_texture(TextureManager& textures, std::string_view name,
                                           std::span<const std::uint8_t> bytes) {
  auto image = load_color_image(bytes);
  // Bytes that do not decode end here, before the uploader is called.
  if (!image) return std::nullopt;
  return register_texture(textures, name, *image, TextureOptions{});
}

}  // namespace kvx
