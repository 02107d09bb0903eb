/*
 * Turns text into a grid of QR modules, paints the grid as an RGBA image and registers that image
 * as a texture. qr_texture runs these steps in order and returns none, without the error text,
 * when encoding fails. The functions share no state: each hands its result to the next.
 */
#include "ui/src/qr.hpp"

#include <cerrno>
#include <memory>

#include <fmt/format.h>
#include <qrencode.h>

namespace kvx {

Result<QrModules> encode_qr(std::string_view text) {
  // The encoder refuses empty data: a code of nothing would say nothing.
  if (text.empty()) return fail("an empty text cannot be encoded as a QR code");
  // The encoder takes the length as an int, so a larger size would not survive the cast below.
  if (text.size() > static_cast<size_t>(INT32_MAX))
    return fail("the text is too long for a QR code");
  // Cleared so that a value left by an earlier call is not read as the encoder's reason.
  errno = 0;
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(text.size()),
                        reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M),
      &QRcode_free);
  if (!code) {
    if (errno == ERANGE) return fail("the text is too long for a QR code");
    // A null result with errno still 0 is reported as out of memory.
    return fail(os_error("the QR code cannot be made", errno == 0 ? ENOMEM : errno));
  }
  QrModules modules;
  modules.size = static_cast<std::uint32_t>(code->width);
  modules.dark.resize(static_cast<size_t>(modules.size) * modules.size);
  // Bit 0 of each of the encoder's bytes tells whether the module is dark.
  for (size_t i = 0; i < modules.dark.size(); ++i) modules.dark[i] = (code->data[i] & 1) != 0;
  return modules;
}

ColorImage qr_image(const QrModules& modules) {
  constexpr std::uint32_t margin = kQrQuietModules * kQrModulePixels;
  ColorImage image;
  // A code of 21 modules gives 21 * 4 + 2 * 16 = 116 pixels a side.
  image.width = image.height = modules.size * kQrModulePixels + 2 * margin;
  // Every byte at 255 is opaque white, so only dark modules need painting.
  image.pixels.assign(static_cast<size_t>(image.width) * image.height * 4, 255);
  for (std::uint32_t r = 0; r < modules.size; ++r) {
    for (std::uint32_t c = 0; c < modules.size; ++c) {
      if (!modules.is_dark(r, c)) continue;
      for (std::uint32_t y = 0; y < kQrModulePixels; ++y) {
        const size_t row = margin + r * kQrModulePixels + y;
        for (std::uint32_t x = 0; x < kQrModulePixels; ++x) {
          // With 21 modules, the first pixel of module (0, 0) is at (16 * 116 + 16) * 4 = byte
          // 7488.
          const size_t at = (row * image.width + margin + c * kQrModulePixels + x) * 4;
          image.pixels[at] = image.pixels[at + 1] = image.pixels[at + 2] = 0;  // alpha stays 255
        }
      }
    }
  }
  return image;
}

std::optional<TextureHandle> qr_texture(TextureManager& textures, std::string_view text) {
  auto modules = encode_qr(text);
  if (!modules) return std::nullopt;
  TextureOptions options;
  options.magnification = TextureFilter::Nearest;
  options.minification = TextureFilter::Nearest;
  return register_texture(textures, fmt::format("qr-{}", text), qr_image(*modules), options);
}

}  // namespace kvx
