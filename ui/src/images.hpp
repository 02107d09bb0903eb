// Image decoding: app icons, screenshots and the built-in logo arrive as PNG
// or JPEG bytes and become pixels here. Decoding touches no shared state, so
// worker threads and the UI thread call it alike.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kvx {

// The most that the decoded pixels of one image may take: width × height × 4
// bytes, counted twice for files that store 16-bit channels (the decoder holds
// them at that depth first). Larger images are refused from their header,
// before anything is decoded, whatever their width and height.
inline constexpr std::uint64_t kImageByteLimit = 536'870'912;  // 512 MiB

// Decoded pixels: width × height × 4 bytes, rows top to bottom, each pixel
// red, green, blue, alpha, not premultiplied.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels{};
};

// The painter's form of an image: the same layout as RgbaImage, but the
// colour channels are premultiplied by alpha, as textures are blended.
struct ColorImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels{};
};

// Decodes PNG or JPEG bytes (the format is told by the first bytes; every
// other format is refused) into 8-bit RGBA whatever the file's colour type or
// bit depth. None for an unknown format, damaged or truncated data, or an
// image over `byte_limit`. Logs nothing: the caller decides what a failure
// means. The limit is a parameter so that tests can reach it with small
// images; the program uses the default.
std::optional<RgbaImage> decode_image_rgba(std::span<const std::uint8_t> bytes,
                                           std::uint64_t byte_limit = kImageByteLimit);

// decode_image_rgba, then every pixel premultiplied: each colour channel c
// becomes c × alpha / 255 rounded to the nearest integer.
std::optional<ColorImage> load_color_image(std::span<const std::uint8_t> bytes,
                                           std::uint64_t byte_limit = kImageByteLimit);

// The most bytes all decodes under way may hold at once (a whole decode
// counts as for kImageByteLimit, a JPEG its component planes and
// coefficients besides; a picture read to its fitted size what it holds);
// a decode that would go past it waits. One image alone is always decoded.
inline constexpr std::uint64_t kDecodeBytesHeldLimit = kImageByteLimit;

// A box that a picture must fit in, in pixels.
struct ImageFit {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ImageFit&) const = default;
};

// The size of a width × height picture made to fit `box`: as it is when it
// fits, else scaled down with its proportions kept (never below one pixel a
// side). A box side of 0 counts as 1.
ImageFit fitted_size(std::uint32_t width, std::uint32_t height, ImageFit box);

// load_color_image for a picture shown at most `box` large: a larger one is
// scaled down to fitted_size by averaging. No picture is held whole: a PNG
// and a baseline JPEG are scaled while they are read; other JPEGs
// (progressive ones, for instance) are read at the fewest eighths of their
// size that cover the fitted one, from the few coefficients of each block
// that takes. Heavy: for background threads.
std::optional<ColorImage> load_color_image_fitted(std::span<const std::uint8_t> bytes, ImageFit box,
                                                  std::uint64_t byte_limit = kImageByteLimit);

// The largest picture the window can show whole (its renderer's largest
// texture, its screen), as the window's thread learns it and the decoding
// threads read it.
class PictureBounds {
 public:
  explicit PictureBounds(ImageFit fit) { set(fit); }
  void set(ImageFit fit);
  ImageFit get() const;

 private:
  std::atomic<std::uint64_t> packed_{0};
};

// What pictures are fitted to before the window tells its own bounds: the
// largest texture every OpenGL 3 renderer takes is far larger, a screen
// rarely is.
inline constexpr ImageFit kDefaultPictureBounds{3840, 2160};

// The image scaled to size × size by averaging: each target pixel is the
// mean of the source pixels it covers, weighted by alpha so that edges keep
// their colour. An empty image gives a transparent one.
RgbaImage scale_image(const RgbaImage& image, std::uint32_t size);
// The same to any width and height.
RgbaImage scale_image(const RgbaImage& image, ImageFit size);

// The image as a PNG file (8-bit RGBA); none when it cannot be encoded.
std::optional<std::vector<std::uint8_t>> encode_png(const RgbaImage& image);

// The maker's logo built into the program: a 256 × 256 PNG, shown in the
// title bar and used as the window icon.
std::span<const std::uint8_t> builtin_logo_png();

}  // namespace kvx
