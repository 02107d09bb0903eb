#include "ui/src/images.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <stb_image.h>
#include <stb_image_write.h>
#include <zlib.h>

namespace kvx {
namespace {

enum class ImageFormat { Unknown, Png, Jpeg };

constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

ImageFormat guess_format(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= kPngSignature.size() &&
      std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin()))
    return ImageFormat::Png;
  if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF)
    return ImageFormat::Jpeg;
  return ImageFormat::Unknown;
}

std::uint32_t read_be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

// Bits of one pixel in a PNG's image data; 0 for a colour type and bit depth
// that do not go together.
unsigned png_bits_per_pixel(std::uint8_t colour_type, std::uint8_t depth) {
  const bool wide_depth = depth == 8 || depth == 16;
  switch (colour_type) {
    case 0:  // grey
      return (depth == 1 || depth == 2 || depth == 4 || wide_depth) ? depth : 0;
    case 3:  // palette
      return (depth == 1 || depth == 2 || depth == 4 || depth == 8) ? depth : 0;
    case 2:  // RGB
      return wide_depth ? 3u * depth : 0;
    case 4:  // grey and alpha
      return wide_depth ? 2u * depth : 0;
    case 6:  // RGBA
      return wide_depth ? 4u * depth : 0;
    default:
      return 0;
  }
}

// Bytes of filtered scanlines for a picture of width × height: one filter
// byte per row, then the row's pixels packed to whole bytes.
std::optional<std::uint64_t> png_rows_bytes(std::uint64_t width, std::uint64_t height,
                                            unsigned bits_per_pixel) {
  if (width == 0 || height == 0) return 0;
  const std::uint64_t row = 1 + (width * bits_per_pixel + 7) / 8;
  if (row > UINT64_MAX / height) return std::nullopt;
  return row * height;
}

// The exact size of the decompressed image data that the header promises,
// interlaced (seven reduced pictures) or not.
std::optional<std::uint64_t> png_image_data_bytes(std::uint32_t width, std::uint32_t height,
                                                  unsigned bits_per_pixel, bool interlaced) {
  if (!interlaced) return png_rows_bytes(width, height, bits_per_pixel);
  struct Pass {
    std::uint32_t x0, y0, dx, dy;
  };
  static constexpr Pass kPasses[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                      {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  std::uint64_t total = 0;
  for (const Pass& pass : kPasses) {
    const std::uint64_t w =
        width > pass.x0 ? (std::uint64_t{width} - pass.x0 + pass.dx - 1) / pass.dx : 0;
    const std::uint64_t h =
        height > pass.y0 ? (std::uint64_t{height} - pass.y0 + pass.dy - 1) / pass.dy : 0;
    auto bytes = png_rows_bytes(w, h, bits_per_pixel);
    if (!bytes || *bytes > UINT64_MAX - total) return std::nullopt;
    total += *bytes;
  }
  return total;
}

// Inflates a PNG's image data without keeping it, to learn its size.
class InflateCounter {
 public:
  InflateCounter() { ok_ = inflateInit(&stream_) == Z_OK; }
  ~InflateCounter() {
    if (ok_) inflateEnd(&stream_);
  }
  InflateCounter(const InflateCounter&) = delete;
  InflateCounter& operator=(const InflateCounter&) = delete;

  // Feeds one chunk of compressed data. False on damaged data or once more
  // than `allowed` bytes came out; data after the end of the stream is
  // ignored.
  bool feed(const std::uint8_t* data, std::uint32_t size, std::uint64_t allowed) {
    if (!ok_) return false;
    if (ended_) return true;
    stream_.next_in = const_cast<Bytef*>(data);
    stream_.avail_in = size;
    std::array<Bytef, 16384> out;
    for (;;) {
      stream_.next_out = out.data();
      stream_.avail_out = static_cast<uInt>(out.size());
      const int rc = inflate(&stream_, Z_NO_FLUSH);
      produced_ += out.size() - stream_.avail_out;
      if (produced_ > allowed) return false;
      if (rc == Z_STREAM_END) {
        ended_ = true;
        return true;
      }
      // Out of input: the stream goes on in the next chunk.
      if (rc == Z_BUF_ERROR && stream_.avail_in == 0) return true;
      if (rc != Z_OK) return false;
      if (stream_.avail_in == 0 && stream_.avail_out != 0) return true;
    }
  }
  bool ended() const { return ended_; }

 private:
  z_stream stream_{};
  bool ok_ = false;
  bool ended_ = false;
  std::uint64_t produced_ = 0;
};

// The decoder trusts a PNG's chunk lengths and grows its buffers for image
// data that decompresses to more than the header promises, so a small file
// could make it allocate gigabytes. Checked here first: every chunk lies
// inside the file, critical chunks carry their right CRC, the header comes
// first and is valid, and the image data decompresses completely to no more
// than the header's size.
bool png_structure_sound(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* base = bytes.data();
  std::size_t pos = kPngSignature.size();
  bool have_header = false;
  std::uint64_t image_data_bytes = 0;
  InflateCounter image_data;
  for (;;) {
    if (bytes.size() - pos < 12) return false;  // cut off before the end chunk
    const std::uint32_t length = read_be32(base + pos);
    if (length > 0x7FFFFFFFu || bytes.size() - pos - 12 < length) return false;
    const std::uint8_t* type = base + pos + 4;
    const std::uint8_t* data = type + 4;
    const bool critical = (type[0] & 0x20) == 0;
    if (critical && crc32(0, type, 4 + length) != read_be32(data + length)) return false;

    if (!have_header) {
      if (std::memcmp(type, "IHDR", 4) != 0 || length != 13) return false;
      const std::uint32_t width = read_be32(data);
      const std::uint32_t height = read_be32(data + 4);
      const unsigned bits = png_bits_per_pixel(data[9], data[8]);
      if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu || bits == 0 ||
          data[12] > 1)
        return false;
      auto expected = png_image_data_bytes(width, height, bits, data[12] == 1);
      if (!expected) return false;
      image_data_bytes = *expected;
      have_header = true;
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      if (!image_data.feed(data, length, image_data_bytes)) return false;
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      return image_data.ended();
    }
    pos += 12 + std::size_t{length};
  }
}

// The JPEG decoder does not clear the planes it decodes into, and it reports
// success even when no scan filled a plane: a file with a frame but no image
// data would become a picture of leftover memory. Nor does it clear its
// Huffman tables: a scan that names a table the file has not defined before
// it decodes with leftover memory too. Checked here first: the markers are
// whole up to the end marker, every table a scan decodes with was defined
// earlier in the file, and every component of the frame is carried by a scan
// (for a progressive frame, by a first DC scan, which clears its blocks
// before the later scans add to them).
bool jpeg_structure_sound(std::span<const std::uint8_t> bytes) {
  const std::size_t size = bytes.size();
  std::vector<std::uint8_t> frame_components;
  std::vector<std::uint8_t> scanned;
  // Which of the four DC and four AC Huffman tables are defined so far.
  std::array<std::array<bool, 4>, 2> huffman_defined{};
  bool have_frame = false;
  bool progressive = false;
  std::size_t pos = 2;  // after the start-of-image marker
  for (;;) {
    if (pos >= size || bytes[pos] != 0xFF) return false;
    while (pos < size && bytes[pos] == 0xFF) ++pos;  // fill bytes
    if (pos >= size) return false;
    const std::uint8_t marker = bytes[pos++];
    if (marker == 0xD9) break;                                           // end of image
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no segment
    if (size - pos < 2) return false;
    const std::size_t length = (std::size_t{bytes[pos]} << 8) | bytes[pos + 1];
    if (length < 2 || size - pos < length) return false;
    const std::uint8_t* segment = bytes.data() + pos + 2;
    const std::size_t segment_size = length - 2;
    pos += length;

    if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
      if (have_frame || segment_size < 6) return false;
      const std::size_t count = segment[5];
      if (count == 0 || segment_size < 6 + 3 * count) return false;
      for (std::size_t i = 0; i < count; ++i) frame_components.push_back(segment[6 + 3 * i]);
      have_frame = true;
      progressive = marker == 0xC2;
    } else if (marker == 0xC4) {
      // One or more tables: class and id, 16 code counts, then the values.
      std::size_t at = 0;
      while (at < segment_size) {
        if (segment_size - at < 17) return false;
        const std::uint8_t table_class = segment[at] >> 4;
        const std::uint8_t table_id = segment[at] & 0x0F;
        if (table_class > 1 || table_id > 3) return false;
        std::size_t values = 0;
        for (std::size_t i = 1; i <= 16; ++i) values += segment[at + i];
        if (segment_size - at - 17 < values) return false;
        huffman_defined[table_class][table_id] = true;
        at += 17 + values;
      }
    } else if (marker == 0xDA) {
      if (!have_frame || segment_size < 1) return false;
      const std::size_t count = segment[0];
      if (segment_size < 1 + 2 * count + 3) return false;
      const std::uint8_t spectral_start = segment[1 + 2 * count];
      const std::uint8_t approximation_high = segment[3 + 2 * count] >> 4;
      // A sequential scan decodes with both tables of each component; a
      // progressive one with the DC table in a first DC scan (refinements
      // read raw bits) and with the AC table in an AC scan.
      const bool uses_dc = !progressive || (spectral_start == 0 && approximation_high == 0);
      const bool uses_ac = !progressive || spectral_start != 0;
      for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t dc_table = segment[2 + 2 * i] >> 4;
        const std::uint8_t ac_table = segment[2 + 2 * i] & 0x0F;
        if (dc_table > 3 || ac_table > 3) return false;
        if (uses_dc && !huffman_defined[0][dc_table]) return false;
        if (uses_ac && !huffman_defined[1][ac_table]) return false;
      }
      if (!progressive || (spectral_start == 0 && approximation_high == 0))
        for (std::size_t i = 0; i < count; ++i) scanned.push_back(segment[1 + 2 * i]);
      // Entropy-coded data runs to the next marker that is neither a stuffed
      // zero nor a restart marker.
      while (pos + 1 < size) {
        if (bytes[pos] != 0xFF) {
          ++pos;
        } else if (bytes[pos + 1] == 0x00 || (bytes[pos + 1] >= 0xD0 && bytes[pos + 1] <= 0xD7)) {
          pos += 2;
        } else if (bytes[pos + 1] == 0xFF) {
          ++pos;
        } else {
          break;
        }
      }
    }
  }
  if (!have_frame) return false;
  return std::all_of(frame_components.begin(), frame_components.end(), [&](std::uint8_t id) {
    return std::find(scanned.begin(), scanned.end(), id) != scanned.end();
  });
}

struct StbFree {
  void operator()(stbi_uc* p) const { stbi_image_free(p); }
};

// The decoded bytes that all decodes under way hold together, and the wait
// of a decode that would take them past the cap. One image alone always
// fits: its own size is within the same limit.
class DecodeBudget {
 public:
  void acquire(std::uint64_t bytes) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return held_ == 0 || held_ + bytes <= kDecodeBytesHeldLimit; });
    held_ += bytes;
  }
  void release(std::uint64_t bytes) {
    {
      std::lock_guard lock(mutex_);
      held_ -= bytes;
    }
    room_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable room_;
  std::uint64_t held_ = 0;
};

DecodeBudget& decode_budget() {
  static DecodeBudget budget;
  return budget;
}

class BudgetShare {
 public:
  explicit BudgetShare(std::uint64_t bytes) : bytes_(bytes) { decode_budget().acquire(bytes_); }
  ~BudgetShare() { decode_budget().release(bytes_); }
  BudgetShare(const BudgetShare&) = delete;
  BudgetShare& operator=(const BudgetShare&) = delete;

 private:
  std::uint64_t bytes_;
};

// What the decoder gave: width × height × 4 bytes of straight RGBA.
struct Decoded {
  std::unique_ptr<stbi_uc, StbFree> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The bytes an image holds while it is decoded, told from its header; none
// for a file that is no image of ours or over `byte_limit`.
std::optional<std::uint64_t> decode_cost(std::span<const std::uint8_t> bytes,
                                         std::uint64_t byte_limit) {
  if (guess_format(bytes) == ImageFormat::Unknown ||
      bytes.size() > static_cast<std::size_t>(INT_MAX))
    return std::nullopt;
  const int length = static_cast<int>(bytes.size());
  // The size first, from the header alone: nothing is allocated for an image
  // over the limit.
  int width = 0, height = 0, channels = 0;
  if (!stbi_info_from_memory(bytes.data(), length, &width, &height, &channels) || width <= 0 ||
      height <= 0)
    return std::nullopt;
  const std::uint64_t bytes_per_pixel = stbi_is_16_bit_from_memory(bytes.data(), length) ? 8 : 4;
  const std::uint64_t pixel_count = std::uint64_t(width) * std::uint64_t(height);
  if (pixel_count > byte_limit / bytes_per_pixel) return std::nullopt;
  return pixel_count * bytes_per_pixel;
}

// Decodes bytes that decode_cost accepted.
std::optional<Decoded> decode(std::span<const std::uint8_t> bytes) {
  const ImageFormat format = guess_format(bytes);
  const int length = static_cast<int>(bytes.size());
  int width = 0, height = 0, channels = 0;
  if (!stbi_info_from_memory(bytes.data(), length, &width, &height, &channels)) return std::nullopt;
  if (format == ImageFormat::Png ? !png_structure_sound(bytes) : !jpeg_structure_sound(bytes))
    return std::nullopt;
  int decoded_width = 0, decoded_height = 0;
  Decoded out;
  out.pixels.reset(
      stbi_load_from_memory(bytes.data(), length, &decoded_width, &decoded_height, &channels, 4));
  if (!out.pixels || decoded_width != width || decoded_height != height) return std::nullopt;
  out.width = static_cast<std::uint32_t>(width);
  out.height = static_cast<std::uint32_t>(height);
  return out;
}

// Box-filter scaling of straight RGBA pixels: each target pixel is the mean
// of the source pixels it covers, weighted by alpha so that edges keep their
// colour. The cost is one visit of every source pixel.
std::vector<std::uint8_t> scale_pixels(const std::uint8_t* pixels, std::uint32_t width,
                                       std::uint32_t height, std::uint32_t to_width,
                                       std::uint32_t to_height) {
  std::vector<std::uint8_t> out(std::size_t{to_width} * to_height * 4);
  if (width == 0 || height == 0) return out;
  for (std::uint32_t y = 0; y < to_height; ++y) {
    const std::uint32_t y0 = static_cast<std::uint32_t>(std::uint64_t{y} * height / to_height);
    const std::uint32_t y1 =
        std::max(y0 + 1, static_cast<std::uint32_t>(std::uint64_t{y + 1} * height / to_height));
    for (std::uint32_t x = 0; x < to_width; ++x) {
      const std::uint32_t x0 = static_cast<std::uint32_t>(std::uint64_t{x} * width / to_width);
      const std::uint32_t x1 =
          std::max(x0 + 1, static_cast<std::uint32_t>(std::uint64_t{x + 1} * width / to_width));
      std::uint64_t r = 0, g = 0, b = 0, a = 0, n = 0;
      for (std::uint32_t sy = y0; sy < y1; ++sy) {
        const std::uint8_t* p = &pixels[(std::size_t{sy} * width + x0) * 4];
        for (std::uint32_t sx = x0; sx < x1; ++sx, p += 4) {
          r += std::uint64_t{p[0]} * p[3];
          g += std::uint64_t{p[1]} * p[3];
          b += std::uint64_t{p[2]} * p[3];
          a += p[3];
          ++n;
        }
      }
      std::uint8_t* q = &out[(std::size_t{y} * to_width + x) * 4];
      if (a > 0) {
        q[0] = static_cast<std::uint8_t>(r / a);
        q[1] = static_cast<std::uint8_t>(g / a);
        q[2] = static_cast<std::uint8_t>(b / a);
      }
      q[3] = static_cast<std::uint8_t>(a / n);
    }
  }
  return out;
}

void premultiply(std::vector<std::uint8_t>& pixels) {
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
    const unsigned alpha = pixels[i + 3];
    if (alpha == 255) continue;
    for (std::size_t c = 0; c < 3; ++c)
      pixels[i + c] = static_cast<std::uint8_t>((pixels[i + c] * alpha + 127) / 255);
  }
}

}  // namespace

std::optional<RgbaImage> decode_image_rgba(std::span<const std::uint8_t> bytes,
                                           std::uint64_t byte_limit) {
  const std::optional<std::uint64_t> cost = decode_cost(bytes, byte_limit);
  if (!cost) return std::nullopt;
  BudgetShare share(*cost);
  std::optional<Decoded> decoded = decode(bytes);
  if (!decoded) return std::nullopt;
  RgbaImage image;
  image.width = decoded->width;
  image.height = decoded->height;
  image.pixels.assign(decoded->pixels.get(),
                      decoded->pixels.get() + std::size_t{image.width} * image.height * 4);
  return image;
}

std::optional<ColorImage> load_color_image(std::span<const std::uint8_t> bytes,
                                           std::uint64_t byte_limit) {
  auto rgba = decode_image_rgba(bytes, byte_limit);
  if (!rgba) return std::nullopt;
  ColorImage image;
  image.width = rgba->width;
  image.height = rgba->height;
  image.pixels = std::move(rgba->pixels);
  premultiply(image.pixels);
  return image;
}

ImageFit fitted_size(std::uint32_t width, std::uint32_t height, ImageFit box) {
  if (width == 0 || height == 0) return ImageFit{0, 0};
  const std::uint32_t max_width = std::max<std::uint32_t>(1, box.width);
  const std::uint32_t max_height = std::max<std::uint32_t>(1, box.height);
  if (width <= max_width && height <= max_height) return ImageFit{width, height};
  // The tighter side decides; the other follows the picture's proportions.
  if (std::uint64_t{width} * max_height >= std::uint64_t{height} * max_width) {
    const auto h =
        static_cast<std::uint32_t>((std::uint64_t{height} * max_width + width / 2) / width);
    return ImageFit{max_width, std::clamp<std::uint32_t>(h, 1, max_height)};
  }
  const auto w =
      static_cast<std::uint32_t>((std::uint64_t{width} * max_height + height / 2) / height);
  return ImageFit{std::clamp<std::uint32_t>(w, 1, max_width), max_height};
}

std::optional<ColorImage> load_color_image_fitted(std::span<const std::uint8_t> bytes, ImageFit box,
                                                  std::uint64_t byte_limit) {
  const std::optional<std::uint64_t> cost = decode_cost(bytes, byte_limit);
  if (!cost) return std::nullopt;
  ColorImage image;
  {
    BudgetShare share(*cost);
    std::optional<Decoded> decoded = decode(bytes);
    if (!decoded) return std::nullopt;
    const ImageFit size = fitted_size(decoded->width, decoded->height, box);
    image.width = size.width;
    image.height = size.height;
    if (size.width == decoded->width && size.height == decoded->height)
      image.pixels.assign(decoded->pixels.get(),
                          decoded->pixels.get() + std::size_t{size.width} * size.height * 4);
    else
      image.pixels = scale_pixels(decoded->pixels.get(), decoded->width, decoded->height,
                                  size.width, size.height);
  }
  premultiply(image.pixels);
  return image;
}

void PictureBounds::set(ImageFit fit) {
  packed_.store((std::uint64_t{fit.width} << 32) | fit.height, std::memory_order_relaxed);
}

ImageFit PictureBounds::get() const {
  const std::uint64_t packed = packed_.load(std::memory_order_relaxed);
  return ImageFit{static_cast<std::uint32_t>(packed >> 32), static_cast<std::uint32_t>(packed)};
}

RgbaImage scale_image(const RgbaImage& image, std::uint32_t size) {
  if (image.pixels.size() < std::size_t{image.width} * image.height * 4)
    return RgbaImage{size, size, std::vector<std::uint8_t>(std::size_t{size} * size * 4)};
  return RgbaImage{size, size,
                   scale_pixels(image.pixels.data(), image.width, image.height, size, size)};
}

std::optional<std::vector<std::uint8_t>> encode_png(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0 || image.width > INT_MAX / 4 ||
      image.height > INT_MAX || image.pixels.size() < std::size_t{image.width} * image.height * 4)
    return std::nullopt;
  std::vector<std::uint8_t> png;
  auto append = [](void* context, void* data, int size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
  };
  if (!stbi_write_png_to_func(append, &png, static_cast<int>(image.width),
                              static_cast<int>(image.height), 4, image.pixels.data(),
                              static_cast<int>(image.width * 4)) ||
      png.empty())
    return std::nullopt;
  return png;
}

}  // namespace kvx
