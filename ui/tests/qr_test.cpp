/*
 * Follows a text through three steps: encoding it as a grid of modules, drawing the grid as a
 * black-on-white picture, and registering that picture as a texture. The picture test works out
 * each pixel again from the grid, while the texture test reads back what a recording uploader was
 * given. A text that cannot be encoded must fail before anything is uploaded.
 */
#include "ui/src/qr.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kvx {
namespace {

TEST(QrCode, ModulesAreWholeBlocksInsideAQuietZone) {
  auto modules = encode_qr("http://127.0.0.1/a.apk");
  ASSERT_TRUE(modules.has_value());
  EXPECT_EQ(modules->size, 25u);  // version 2: 22 bytes do not fit version 1 at level M
  const ColorImage image = qr_image(*modules);
  // A module is 4 pixels wide and the quiet zone 16 pixels, or four modules, on each side: 25
  // modules give 4 * 25 + 32 = 132.
  ASSERT_EQ(image.width, 4 * modules->size + 32);
  ASSERT_EQ(image.height, image.width);
  ASSERT_EQ(image.pixels.size(), size_t{image.width} * image.height * 4);
  size_t dark_pixels = 0;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const bool inside = x >= 16 && y >= 16 && x < image.width - 16 && y < image.height - 16;
      // The coordinates are unsigned, so x - 16 would wrap in the quiet zone; inside is tested
      // first for that reason. Pixel 19 still belongs to module 0, and pixel 20 starts module 1.
      const bool dark = inside && modules->is_dark((y - 16) / 4, (x - 16) / 4);
      const std::uint8_t* p = &image.pixels[(size_t{y} * image.width + x) * 4];
      const std::uint8_t want = dark ? 0 : 255;
      ASSERT_TRUE(p[0] == want && p[1] == want && p[2] == want && p[3] == 255)
          << "pixel " << x << "," << y;
      dark_pixels += dark;
    }
  }
  // The finder pattern's corner module is dark; the code is not all white.
  EXPECT_TRUE(modules->is_dark(0, 0));
  // A dark module covers 16 pixels, so this asks for more than 50 dark modules out of 625.
  EXPECT_GT(dark_pixels, 16u * 50);
}

TEST(QrCode, TextsACodeCannotHoldGiveNoCode) {
  auto too_long = encode_qr(std::string(2332, 'a'));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().chain_text(), "the text is too long for a QR code");
  auto empty = encode_qr("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().chain_text(), "an empty text cannot be encoded as a QR code");
}

class KeepingUploader : public TextureUploader {
 public:
  struct Created {
    std::string name;
    ColorImage image;
    TextureOptions options;
  };
  TextureId create_texture(std::string_view name, const ColorImage& image,
                           const TextureOptions& options) override {
    std::lock_guard lock(mutex_);
    created.push_back({std::string(name), image, options});
    // The list never shrinks, so its size after the push is a new id, starting at 1.
    return created.size();
  }
  void free_texture(TextureId) noexcept override {}

  std::mutex mutex_;
  std::vector<Created> created;
};

TEST(QrTexture, RegistersTheSharpImageUnderTheTextsName) {
  auto uploader = std::make_shared<KeepingUploader>();
  TextureManager textures(uploader);
  const std::string address = "http://127.0.0.1:9/apps/notes/1.0.0/notes.apk";
  auto texture = qr_texture(textures, address);
  ASSERT_TRUE(texture.has_value());
  ASSERT_EQ(uploader->created.size(), 1u);
  const auto& made = uploader->created[0];
  EXPECT_EQ(made.name, "qr-" + address);
  EXPECT_EQ(texture->name(), "qr-" + address);
  EXPECT_EQ(made.options.magnification, TextureFilter::Nearest);
  EXPECT_EQ(made.options.minification, TextureFilter::Nearest);
  EXPECT_EQ(made.image.pixels, qr_image(*encode_qr(address)).pixels);
  EXPECT_EQ(texture->width(), made.image.width);

  EXPECT_FALSE(qr_texture(textures, std::string(3000, 'a')).has_value());
  EXPECT_FALSE(qr_texture(textures, "").has_value());
  // Neither failed text reached the uploader: the count is still that of the first call.
  EXPECT_EQ(uploader->created.size(), 1u);
}

}  // namespace
}  // namespace kvx
