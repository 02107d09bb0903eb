// QR codes of download addresses and store links, drawn as textures: the
// Android dialog shows one that a phone scans.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/src/error.hpp"
#include "ui/src/images.hpp"
#include "ui/src/textures.hpp"

namespace kvx {

// The modules of a QR code: `size` × `size`, row by row, true for dark.
struct QrModules {
  std::uint32_t size = 0;
  std::vector<bool> dark{};
  bool is_dark(std::uint32_t row, std::uint32_t column) const {
    return dark[static_cast<size_t>(row) * size + column];
  }
};

// Pixels of one module and modules of the quiet zone around the code, which
// scanners need to find it.
inline constexpr std::uint32_t kQrModulePixels = 4;
inline constexpr std::uint32_t kQrQuietModules = 4;

// Encodes the text's bytes as they are (byte mode) at error correction
// level M, in the smallest version that holds them.
// Errors: "the text is too long for a QR code" (more than 2331 bytes);
// "an empty text cannot be encoded as a QR code"; the encoder's own failure.
Result<QrModules> encode_qr(std::string_view text);

// The code as an image of (4 × size + 32) pixels on each side: white, with
// every dark module a black 4 × 4 block, inside a white quiet zone of 4
// modules (16 pixels).
ColorImage qr_image(const QrModules& modules);

// The text's QR code as a texture named "qr-<text>", sampled nearest both
// ways so that the modules stay sharp at any scale. None when the text
// cannot be encoded (the dialog then shows no code). UI thread only.
std::optional<TextureHandle> qr_texture(TextureManager& textures, std::string_view text);

}  // namespace kvx
