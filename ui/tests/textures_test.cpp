/*
 * Checks how pictures become textures and when those textures are freed. A fake uploader sits
 * behind the texture manager and records creations and frees, so a test can drop handles one by
 * one and see what reaches the renderer. Handles share ownership of a texture: it goes when the
 * last one does, even if the manager went first. Encoded images are decoded and premultiplied
 * before they take the same path.
 */
#include "ui/src/textures.hpp"

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/tests/image_fixtures.hpp"

namespace kvx {
namespace {

using fixtures::Bytes;

// Stands in for the window's renderer: keeps what it was given.
class FakeUploader : public TextureUploader {
 public:
  struct Created {
    TextureId id = 0;
    std::string name;
    ColorImage image;
    TextureOptions options;
  };

  TextureId create_texture(std::string_view name, const ColorImage& image,
                           const TextureOptions& options) override {
    std::lock_guard lock(mutex_);
    // The record takes the current id and the return below advances it, both under one lock, so
    // the caller gets the id that was recorded.
    created_.push_back({next_id_, std::string(name), image, options});
    return next_id_++;
  }
  void free_texture(TextureId id) noexcept override {
    std::lock_guard lock(mutex_);
    freed_.push_back(id);
  }

  // Returns a copy, so a test can go on reading it without the lock; it does not show later
  // uploads and has to be fetched again.
  std::vector<Created> created() const {
    std::lock_guard lock(mutex_);
    return created_;
  }
  std::vector<TextureId> freed() const {
    std::lock_guard lock(mutex_);
    return freed_;
  }

 private:
  // Mutable because the const getters lock it too.
  mutable std::mutex mutex_;
  // Starting above 0 keeps a real id apart from the default in Created.
  TextureId next_id_ = 7;
  std::vector<Created> created_;
  std::vector<TextureId> freed_;
};

ColorImage two_pixels() {
  return {.width = 2, .height = 1, .pixels = {1, 2, 3, 255, 4, 5, 6, 255}};
}

TEST(RegisterTexture, EveryCallMakesANewTextureThatLivesWhileAHandleDoes) {
  auto uploader = std::make_shared<FakeUploader>();
  TextureManager textures(uploader);
  const TextureOptions nearest{.magnification = TextureFilter::Nearest};

  auto first = register_texture(textures, "apps/editor/icon.png", two_pixels(), nearest);
  // Held in an optional so that reset() can end the handle's life at a chosen point in the test.
  std::optional<TextureHandle> second =
      register_texture(textures, "apps/editor/icon.png", two_pixels(), TextureOptions{});
  EXPECT_NE(first.id(), second->id());
  EXPECT_EQ(first.name(), "apps/editor/icon.png");
  EXPECT_EQ(first.width(), 2u);
  EXPECT_EQ(first.height(), 1u);

  auto created = uploader->created();
  ASSERT_EQ(created.size(), 2u);
  EXPECT_EQ(created[0].name, "apps/editor/icon.png");
  EXPECT_EQ(created[0].options, nearest);
  EXPECT_EQ(created[0].image.pixels, two_pixels().pixels);

  // A copy keeps the texture; the last handle frees it, and only it.
  std::optional<TextureHandle> copy = second;
  second.reset();
  EXPECT_TRUE(uploader->freed().empty());
  // The id is read now because copy is empty after the reset.
  const TextureId second_id = copy->id();
  copy.reset();
  EXPECT_EQ(uploader->freed(), std::vector<TextureId>{second_id});
}

TEST(RegisterTexture, HandleOutlivingTheManagerStillFreesItsTexture) {
  auto uploader = std::make_shared<FakeUploader>();
  std::optional<TextureHandle> handle;
  {
    // The manager dies at the closing brace while the handle lives on, so freeing the texture must
    // not depend on the manager still being there.
    TextureManager textures(uploader);
    handle = register_texture(textures, "kvx-logo", two_pixels(), TextureOptions{});
  }
  const TextureId id = handle->id();
  handle.reset();
  EXPECT_EQ(uploader->freed(), std::vector<TextureId>{id});
}

TEST(ImageTexture, DecodesPremultipliesAndRegistersWithTheProgramsOptions) {
  auto uploader = std::make_shared<FakeUploader>();
  TextureManager textures(uploader);
  auto handle = image_texture(textures, "shot-ab12", fixtures::rgba_png(1, 1, {255, 0, 0, 128}));
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->name(), "shot-ab12");

  auto created = uploader->created();
  ASSERT_EQ(created.size(), 1u);
  // Red is scaled by alpha, 255 * 128 / 255 = 128, and alpha itself stays as it was.
  EXPECT_EQ(created[0].image.pixels, (Bytes{128, 0, 0, 128}));
  EXPECT_EQ(created[0].options.magnification, TextureFilter::Linear);
  EXPECT_EQ(created[0].options.minification, TextureFilter::Linear);
  EXPECT_EQ(created[0].options.wrap, TextureWrap::ClampToEdge);
  EXPECT_FALSE(created[0].options.mipmaps);

  // Bytes that do not decode make no texture at all.
  EXPECT_FALSE(image_texture(textures, "shot-cd34", Bytes{'G', 'I', 'F', '8', '9', 'a'}));
  EXPECT_EQ(uploader->created().size(), 1u);
}

}  // namespace
}  // namespace kvx
