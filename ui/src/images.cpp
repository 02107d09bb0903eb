#include "ui/src/images.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <numeric>
#include <span>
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

// One reduced picture of an interlaced PNG: the pixels from (x0, y0) on,
// every dx-th of every dy-th row.
struct PngPass {
  std::uint32_t x0, y0, dx, dy;
  std::uint32_t width(std::uint32_t picture_width) const {
    return picture_width > x0 ? (picture_width - x0 + dx - 1) / dx : 0;
  }
  std::uint32_t height(std::uint32_t picture_height) const {
    return picture_height > y0 ? (picture_height - y0 + dy - 1) / dy : 0;
  }
};
constexpr PngPass kInterlacePasses[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                         {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
constexpr PngPass kWholePicture = {0, 0, 1, 1};

// The exact size of the decompressed image data that the header promises,
// interlaced (seven reduced pictures) or not.
std::optional<std::uint64_t> png_image_data_bytes(std::uint32_t width, std::uint32_t height,
                                                  unsigned bits_per_pixel, bool interlaced) {
  if (!interlaced) return png_rows_bytes(width, height, bits_per_pixel);
  std::uint64_t total = 0;
  for (const PngPass& pass : kInterlacePasses) {
    auto bytes = png_rows_bytes(pass.width(width), pass.height(height), bits_per_pixel);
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

// Where each coefficient of the zigzag order lies in the 8 × 8 block; the
// fifteen extra entries catch runs past the end of a damaged block.
constexpr std::array<std::uint8_t, 64 + 15> kJpegDezigzag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33,
    40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36,
    29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54,
    47, 55, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

// The JPEG decoder does not clear the planes it decodes into, and it reports
// success even when no scan filled a plane: a file with a frame but no image
// data would become a picture of leftover memory. Nor does it clear its
// Huffman tables: a scan that names a table the file has not defined before
// it decodes with leftover memory too, and so does a component whose
// quantisation table no segment defines. Checked here first: the markers
// are whole up to the end marker, every table a scan decodes with (Huffman
// and quantisation) was defined earlier in the file, and every component of the frame is carried by
// a scan (for a progressive frame, by a first DC scan, which clears its blocks before the later
// scans add to them). A Huffman table holds at most 256 values: the decoder writes as many as the
// counts add up to into room for 256. `scans`, when given, learns about the file's scans.
struct JpegScans {
  std::size_t count = 0;
  // For each component id: the coefficients (bits by position in the block)
  // that some progressive AC refinement scan refines.
  std::array<std::uint64_t, 256> refined{};
};

bool jpeg_structure_sound(std::span<const std::uint8_t> bytes, JpegScans* scans = nullptr) {
  const std::size_t size = bytes.size();
  std::vector<std::uint8_t> frame_components;
  std::vector<std::uint8_t> frame_quantisers;  // each component's table
  std::vector<std::uint8_t> scanned;
  // Which of the four DC and four AC Huffman tables and of the four
  // quantisation tables are defined so far.
  std::array<std::array<bool, 4>, 2> huffman_defined{};
  std::array<bool, 4> quantiser_defined{};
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
      for (std::size_t i = 0; i < count; ++i) {
        frame_components.push_back(segment[6 + 3 * i]);
        frame_quantisers.push_back(segment[8 + 3 * i]);
      }
      have_frame = true;
      progressive = marker == 0xC2;
    } else if (marker == 0xDB) {
      // One or more tables: precision and id, then 64 values of 8 or 16 bits.
      std::size_t at = 0;
      while (at < segment_size) {
        const std::uint8_t precision = segment[at] >> 4;
        const std::uint8_t table_id = segment[at] & 0x0F;
        const std::size_t table_size = 1 + (precision == 0 ? 64 : 128);
        if (precision > 1 || table_id > 3 || segment_size - at < table_size) return false;
        quantiser_defined[table_id] = true;
        at += table_size;
      }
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
        if (values > 256 || segment_size - at - 17 < values) return false;
        huffman_defined[table_class][table_id] = true;
        at += 17 + values;
      }
    } else if (marker == 0xDA) {
      if (!have_frame || segment_size < 1) return false;
      const std::size_t count = segment[0];
      if (segment_size < 1 + 2 * count + 3) return false;
      const std::uint8_t spectral_start = segment[1 + 2 * count];
      const std::uint8_t spectral_end = segment[2 + 2 * count];
      const std::uint8_t approximation_high = segment[3 + 2 * count] >> 4;
      if (scans) {
        ++scans->count;
        if (progressive && spectral_start != 0 && approximation_high != 0)
          for (std::size_t i = 0; i < count; ++i)
            for (std::size_t k = spectral_start; k <= std::min<std::size_t>(spectral_end, 63); ++k)
              scans->refined[segment[1 + 2 * i]] |= std::uint64_t{1} << kJpegDezigzag[k];
      }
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
        const auto component =
            std::find(frame_components.begin(), frame_components.end(), segment[1 + 2 * i]);
        if (component != frame_components.end()) {
          const std::uint8_t quantiser = frame_quantisers[component - frame_components.begin()];
          if (quantiser > 3 || !quantiser_defined[quantiser]) return false;
        }
      }
      if (!progressive || (spectral_start == 0 && approximation_high == 0))
        for (std::size_t i = 0; i < count; ++i) scanned.push_back(segment[1 + 2 * i]);
      // Entropy-coded data runs to the next marker that is neither a stuffed
      // zero nor a restart marker (fill bytes may come before it).
      while (pos + 1 < size) {
        if (bytes[pos] != 0xFF || bytes[pos + 1] == 0xFF) {
          ++pos;
        } else if (bytes[pos + 1] == 0x00 || (bytes[pos + 1] >= 0xD0 && bytes[pos + 1] <= 0xD7)) {
          pos += 2;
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

std::optional<std::uint64_t> jpeg_whole_decode_bytes(std::span<const std::uint8_t> bytes);

// The bytes an image holds while it is decoded whole, told from its header;
// none for a file that is no image of ours or over `byte_limit`. The limit
// counts the RGBA picture; a JPEG costs its component planes besides.
std::optional<std::uint64_t> decode_cost(std::span<const std::uint8_t> bytes,
                                         std::uint64_t byte_limit) {
  if (guess_format(bytes) == ImageFormat::Unknown ||
      bytes.size() > static_cast<std::size_t>(INT_MAX))
    return std::nullopt;
  // The decoder's header reading builds the Huffman tables it meets before
  // the frame: a table of more values than it has room for is refused first.
  if (guess_format(bytes) == ImageFormat::Jpeg && !jpeg_structure_sound(bytes)) return std::nullopt;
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
  if (guess_format(bytes) == ImageFormat::Jpeg) return jpeg_whole_decode_bytes(bytes);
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

// ---------------------------------------------------------------------------
// A PNG read straight into its scaled-down form. The image data is inflated
// a row at a time; each row is unfiltered against the one before it (the
// only other row kept), turned into RGBA as the stb decoder turns it, and
// added at once into the box of the target pixel it falls in. So the whole
// picture is never held: a 11,000-pixel square icon read to 136 pixels holds
// two rows of the file and the small result. Interlaced files deliver their
// pixels in seven passes over the picture; their boxes are kept for the
// whole target until the last pass.

// How one row's pixels become 8-bit RGBA, as the stb decoder makes them:
// 16-bit samples keep their high byte, grey of 1, 2 or 4 bits is stretched to
// 0..255, and a tRNS colour is compared at the file's own depth (16-bit) or
// after the stretch.
struct PngColours {
  std::uint8_t colour_type = 0;
  std::uint8_t depth = 0;
  // Palette entries as RGBA; an index past the file's palette reads opaque
  // black (the stb decoder read such entries from uninitialised memory).
  std::array<std::uint8_t, 256 * 4> palette{};
  std::uint32_t palette_size = 0;
  bool has_transparent_colour = false;
  std::array<std::uint16_t, 3> transparent16{};
  std::array<std::uint8_t, 3> transparent8{};

  PngColours() {
    for (std::size_t i = 3; i < palette.size(); i += 4) palette[i] = 255;
  }

  // Pixels [first, first + count) of an unfiltered row, to `out`.
  void to_rgba(const std::uint8_t* row, std::uint32_t first, std::uint32_t count,
               std::uint8_t* out) const {
    const std::uint32_t end = first + count;
    auto sample = [&](std::uint32_t i) -> unsigned {  // grey or index of 1, 2 or 4 bits
      const std::uint64_t bit = std::uint64_t{i} * depth;
      const unsigned shift = 8 - depth - static_cast<unsigned>(bit & 7);
      return (row[bit >> 3] >> shift) & ((1u << depth) - 1);
    };
    switch (colour_type) {
      case 0:
        for (std::uint32_t i = first; i < end; ++i, out += 4) {
          std::uint8_t grey;
          bool transparent;
          if (depth == 16) {
            grey = row[2 * std::size_t{i}];
            transparent = has_transparent_colour &&
                          ((unsigned{grey} << 8) | row[2 * std::size_t{i} + 1]) == transparent16[0];
          } else {
            static constexpr std::uint8_t kStretch[9] = {0, 0xFF, 0x55, 0, 0x11, 0, 0, 0, 1};
            grey = depth == 8 ? row[i] : static_cast<std::uint8_t>(sample(i) * kStretch[depth]);
            transparent = has_transparent_colour && grey == transparent8[0];
          }
          out[0] = out[1] = out[2] = grey;
          out[3] = transparent ? 0 : 255;
        }
        break;
      case 2:
        for (std::uint32_t i = first; i < end; ++i, out += 4) {
          bool transparent = has_transparent_colour;
          if (depth == 16) {
            const std::uint8_t* p = row + 6 * std::size_t{i};
            for (int c = 0; c < 3; ++c) {
              out[c] = p[2 * c];
              transparent =
                  transparent && ((unsigned{p[2 * c]} << 8) | p[2 * c + 1]) == transparent16[c];
            }
          } else {
            const std::uint8_t* p = row + 3 * std::size_t{i};
            for (int c = 0; c < 3; ++c) {
              out[c] = p[c];
              transparent = transparent && p[c] == transparent8[c];
            }
          }
          out[3] = transparent ? 0 : 255;
        }
        break;
      case 3:
        for (std::uint32_t i = first; i < end; ++i, out += 4)
          std::memcpy(out, &palette[4 * std::size_t{depth == 8 ? row[i] : sample(i)}], 4);
        break;
      case 4:
        for (std::uint32_t i = first; i < end; ++i, out += 4) {
          const std::size_t step = depth == 16 ? 2 : 1;
          const std::uint8_t* p = row + 2 * step * i;
          out[0] = out[1] = out[2] = p[0];
          out[3] = p[step];
        }
        break;
      default:  // 6
        if (depth == 8) {
          std::memcpy(out, row + 4 * std::size_t{first}, 4 * std::size_t{count});
        } else {
          for (std::uint32_t i = first; i < end; ++i, out += 4)
            for (int c = 0; c < 4; ++c) out[c] = row[8 * std::size_t{i} + 2 * c];
        }
        break;
    }
  }
};

// The box filter of scale_pixels, fed one pixel at a time in any order:
// every source pixel lies in exactly one target pixel's box (the target is
// never larger than the source), whose sums of alpha-weighted colour and
// of alpha it adds to. `Sum` is wide enough for the largest box.
template <typename Sum>
class BoxSums {
 public:
  // Sums for `rows_held` target rows at a time: one when source rows come
  // in order, all of them otherwise.
  BoxSums(std::uint32_t width, std::uint32_t height, ImageFit to, std::uint32_t rows_held)
      : width_(width),
        height_(height),
        to_(to),
        rows_held_(rows_held),
        sums_(std::size_t{to.width} * rows_held * 4),
        column_end_(to.width) {
    for (std::uint32_t x = 0; x < to.width; ++x)
      column_end_[x] = static_cast<std::uint32_t>(std::uint64_t{x + 1} * width / to.width);
  }

  std::uint32_t target_row(std::uint32_t source_row) const {
    return static_cast<std::uint32_t>((std::uint64_t{source_row + 1} * to_.height - 1) / height_);
  }
  std::uint32_t row_end(std::uint32_t target_row) const {
    return static_cast<std::uint32_t>(std::uint64_t{target_row + 1} * height_ / to_.height);
  }

  // Adds `count` RGBA pixels of source row `source_row`, the first at column
  // x, the next dx further each.
  // With `rows` above 1, as often as that: the same pixels for as many
  // rows of the same target row.
  void add(std::uint32_t source_row, std::uint32_t x, std::uint32_t dx, const std::uint8_t* rgba,
           std::uint32_t count, std::uint32_t rows = 1) {
    Sum* row = &sums_[std::size_t{slot(target_row(source_row))} * to_.width * 4];
    std::uint32_t target = target_column(x);
    for (std::uint32_t i = 0; i < count; ++i, x += dx, rgba += 4) {
      while (x >= column_end_[target]) ++target;
      Sum* s = row + 4 * std::size_t{target};
      const Sum alpha = Sum{rgba[3]} * rows;
      s[0] += rgba[0] * alpha;
      s[1] += rgba[1] * alpha;
      s[2] += rgba[2] * alpha;
      s[3] += alpha;
    }
  }

  // Writes target row `y` as premultiplied RGBA to `out` and clears its sums.
  void finish(std::uint32_t y, std::uint8_t* out) {
    Sum* row = &sums_[std::size_t{slot(y)} * to_.width * 4];
    const std::uint64_t rows =
        row_end(y) - static_cast<std::uint32_t>(std::uint64_t{y} * height_ / to_.height);
    std::uint32_t begin = 0;
    for (std::uint32_t x = 0; x < to_.width; ++x, out += 4) {
      const Sum* s = row + 4 * std::size_t{x};
      const std::uint64_t count = rows * (column_end_[x] - begin);
      begin = column_end_[x];
      const std::uint64_t a = s[3];
      const unsigned alpha = static_cast<unsigned>(a / count);
      for (int c = 0; c < 3; ++c) {
        const unsigned colour = a > 0 ? static_cast<unsigned>(s[c] / a) : 0;
        out[c] = alpha == 255 ? static_cast<std::uint8_t>(colour)
                              : static_cast<std::uint8_t>((colour * alpha + 127) / 255);
      }
      out[3] = static_cast<std::uint8_t>(alpha);
    }
    std::fill_n(row, std::size_t{to_.width} * 4, Sum{0});
  }

 private:
  std::uint32_t slot(std::uint32_t target_row) const { return rows_held_ == 1 ? 0 : target_row; }
  std::uint32_t target_column(std::uint32_t source_column) const {
    return static_cast<std::uint32_t>((std::uint64_t{source_column + 1} * to_.width - 1) / width_);
  }

  std::uint32_t width_, height_;
  ImageFit to_;
  std::uint32_t rows_held_;
  std::vector<Sum> sums_;
  std::vector<std::uint32_t> column_end_;
};

// The PNG filters undone in place; `previous` is the row above (zeros for
// the first row of a picture or pass), `step` the bytes of one pixel (at
// least one).
bool unfilter(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* previous,
              std::size_t size, std::size_t step) {
  switch (filter) {
    case 0:
      return true;
    case 1:
      for (std::size_t i = step; i < size; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + row[i - step]);
      return true;
    case 2:
      for (std::size_t i = 0; i < size; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + previous[i]);
      return true;
    case 3:
      for (std::size_t i = 0; i < size; ++i) {
        const unsigned left = i >= step ? row[i - step] : 0;
        row[i] = static_cast<std::uint8_t>(row[i] + ((left + previous[i]) >> 1));
      }
      return true;
    case 4:
      for (std::size_t i = 0; i < size; ++i) {
        const int a = i >= step ? row[i - step] : 0;
        const int b = previous[i];
        const int c = i >= step ? previous[i - step] : 0;
        const int p = a + b - c;
        const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        const int predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
        row[i] = static_cast<std::uint8_t>(row[i] + predicted);
      }
      return true;
    default:
      return false;
  }
}

// A PNG read to its fitted size. Built from the file's header alone, so the
// bytes it will hold are known before anything is allocated; read() then
// walks the chunks once, with the checks of png_structure_sound (chunks
// inside the file, CRCs of critical chunks, image data that inflates
// completely to exactly the header's size) and the stb decoder's rules for
// the chunks it understands.
class FittedPngReader {
 public:
  FittedPngReader(std::span<const std::uint8_t> bytes, ImageFit box) : bytes_(bytes) {
    const std::size_t at = kPngSignature.size();
    if (bytes.size() < at + 8 + 13 + 4 || read_be32(bytes.data() + at) != 13 ||
        std::memcmp(bytes.data() + at + 4, "IHDR", 4) != 0)
      return;
    const std::uint8_t* data = bytes.data() + at + 8;
    width_ = read_be32(data);
    height_ = read_be32(data + 4);
    colours_.depth = data[8];
    colours_.colour_type = data[9];
    interlaced_ = data[12] == 1;
    bits_ = png_bits_per_pixel(colours_.colour_type, colours_.depth);
    constexpr std::uint32_t kMaxSide = 1u << 24;  // as the stb decoder
    if (crc32(0, data - 4, 17) != read_be32(data + 13) || width_ == 0 || height_ == 0 ||
        width_ > kMaxSide || height_ > kMaxSide || bits_ == 0 || data[10] != 0 || data[11] != 0 ||
        data[12] > 1)
      return;
    to_ = fitted_size(width_, height_, box);
    const std::uint64_t largest_box = (std::uint64_t{width_} + to_.width - 1) / to_.width *
                                      ((std::uint64_t{height_} + to_.height - 1) / to_.height);
    // 255 × 255 × the box's pixels must fit the sums.
    narrow_sums_ = largest_box <= std::uint64_t{UINT32_MAX} / (255 * 255);
    row_bytes_ = 1 + (std::uint64_t{width_} * bits_ + 7) / 8;
    header_ok_ = true;
  }

  bool header_ok() const { return header_ok_; }

  // Everything read() allocates: the result, the box sums, two rows of the
  // file, the RGBA run between them and the inflater's window.
  std::uint64_t bytes_held() const {
    const std::uint64_t rows_held = interlaced_ ? to_.height : 1;
    const std::uint64_t sum_size = narrow_sums_ ? 4 : 8;
    return std::uint64_t{to_.width} * to_.height * 4 + rows_held * to_.width * 4 * sum_size +
           std::uint64_t{to_.width} * 4 + 2 * row_bytes_ + kRunPixels * 4 + 64 * 1024;
  }

  std::optional<ColorImage> read() {
    if (!header_ok_) return std::nullopt;
    return narrow_sums_ ? read_with<std::uint32_t>() : read_with<std::uint64_t>();
  }

 private:
  static constexpr std::uint32_t kRunPixels = 1024;

  class Inflater {
   public:
    Inflater() { ok_ = inflateInit(&stream_) == Z_OK; }
    ~Inflater() {
      if (ok_) inflateEnd(&stream_);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    bool ok() const { return ok_; }
    z_stream& stream() { return stream_; }

   private:
    z_stream stream_{};
    bool ok_ = false;
  };

  template <typename Sum>
  std::optional<ColorImage> read_with() {
    ColorImage image;
    image.width = to_.width;
    image.height = to_.height;
    image.pixels.resize(std::size_t{to_.width} * to_.height * 4);
    BoxSums<Sum> sums(width_, height_, to_, interlaced_ ? to_.height : 1);
    std::vector<std::uint8_t> row(row_bytes_), previous(row_bytes_), run(kRunPixels * 4);
    Inflater inflater;
    if (!inflater.ok()) return std::nullopt;
    z_stream& z = inflater.stream();

    const std::span<const PngPass> passes = interlaced_
                                                ? std::span<const PngPass>(kInterlacePasses)
                                                : std::span<const PngPass>(&kWholePicture, 1);
    const std::size_t step = std::max<std::size_t>(1, bits_ / 8);
    std::size_t pass = 0;
    std::uint32_t pass_row = 0;
    std::size_t filled = 0;
    std::size_t pass_row_bytes = 0;
    bool rows_done = false;
    bool stream_ended = false;
    // Moves to the next pass that has pixels, its first row above zeros.
    auto enter_pass = [&](std::size_t index) {
      for (pass = index; pass < passes.size(); ++pass) {
        const std::uint32_t w = passes[pass].width(width_);
        if (w == 0 || passes[pass].height(height_) == 0) continue;
        pass_row_bytes = 1 + (std::size_t{w} * bits_ + 7) / 8;
        std::fill_n(previous.begin(), pass_row_bytes, std::uint8_t{0});
        pass_row = 0;
        return;
      }
      rows_done = true;
    };
    // A whole row arrived: unfiltered, converted and added to its boxes.
    auto take_row = [&]() -> bool {
      const PngPass& p = passes[pass];
      if (!unfilter(row[0], row.data() + 1, previous.data() + 1, pass_row_bytes - 1, step))
        return false;
      const std::uint32_t y = p.y0 + pass_row * p.dy;
      const std::uint32_t w = p.width(width_);
      for (std::uint32_t first = 0; first < w; first += kRunPixels) {
        const std::uint32_t count = std::min(kRunPixels, w - first);
        colours_.to_rgba(row.data() + 1, first, count, run.data());
        sums.add(y, p.x0 + first * p.dx, p.dx, run.data(), count);
      }
      if (!interlaced_ && y + 1 == sums.row_end(sums.target_row(y))) {
        const std::uint32_t target = sums.target_row(y);
        sums.finish(target, &image.pixels[std::size_t{target} * to_.width * 4]);
      }
      std::swap(row, previous);
      filled = 0;
      if (++pass_row == p.height(height_)) enter_pass(pass + 1);
      return true;
    };
    // One IDAT chunk's data through the inflater; false on damaged data or
    // more data than the rows take.
    auto feed = [&](const std::uint8_t* data, std::uint32_t size) -> bool {
      if (stream_ended) return true;  // as the structure check: data after the end is ignored
      z.next_in = const_cast<Bytef*>(data);
      z.avail_in = size;
      for (;;) {
        std::uint8_t spare;
        if (rows_done) {
          z.next_out = &spare;  // anything more is more than the header promised
          z.avail_out = 1;
        } else {
          z.next_out = row.data() + filled;
          z.avail_out = static_cast<uInt>(pass_row_bytes - filled);
        }
        const int rc = inflate(&z, Z_NO_FLUSH);
        if (rows_done) {
          if (z.avail_out == 0) return false;
        } else {
          filled = pass_row_bytes - z.avail_out;
          if (filled == pass_row_bytes && !take_row()) return false;
        }
        if (rc == Z_STREAM_END) {
          stream_ended = true;
          return true;
        }
        if (rc == Z_BUF_ERROR && z.avail_in == 0) return true;  // goes on in the next chunk
        if (rc != Z_OK) return false;
        if (z.avail_in == 0 && z.avail_out != 0) return true;
      }
    };

    enter_pass(0);
    const std::uint8_t* base = bytes_.data();
    std::size_t pos = kPngSignature.size();
    bool first = true, image_data_seen = false;
    for (;;) {
      if (bytes_.size() - pos < 12) return std::nullopt;  // cut off before the end chunk
      const std::uint32_t length = read_be32(base + pos);
      if (length > 0x7FFFFFFFu || bytes_.size() - pos - 12 < length) return std::nullopt;
      const std::uint8_t* type = base + pos + 4;
      const std::uint8_t* data = type + 4;
      const bool critical = (type[0] & 0x20) == 0;
      if (critical && crc32(0, type, 4 + length) != read_be32(data + length)) return std::nullopt;
      pos += 12 + std::size_t{length};
      if (first) {  // the header, read by the constructor
        first = false;
        continue;
      }
      if (std::memcmp(type, "IDAT", 4) == 0) {
        if (colours_.colour_type == 3 && colours_.palette_size == 0) return std::nullopt;
        image_data_seen = true;
        if (!feed(data, length)) return std::nullopt;
      } else if (std::memcmp(type, "PLTE", 4) == 0) {
        if (length > 256 * 3 || length % 3 != 0) return std::nullopt;
        // A palette after the image data would recolour pixels already
        // read; the stb decoder never saw such a file turn out well either.
        if (image_data_seen) {
          if (colours_.colour_type == 3) return std::nullopt;
          continue;
        }
        colours_.palette_size = length / 3;
        for (std::uint32_t i = 0; i < colours_.palette_size; ++i) {
          std::memcpy(&colours_.palette[4 * std::size_t{i}], data + 3 * std::size_t{i}, 3);
          colours_.palette[4 * std::size_t{i} + 3] = 255;
        }
      } else if (std::memcmp(type, "tRNS", 4) == 0) {
        if (image_data_seen || !read_transparency(data, length)) return std::nullopt;
      } else if (std::memcmp(type, "IEND", 4) == 0) {
        if (!image_data_seen || !stream_ended || !rows_done) return std::nullopt;
        break;
      } else if (critical) {  // a second header, or a chunk no decoder of ours knows
        return std::nullopt;
      }
    }
    if (interlaced_)
      for (std::uint32_t y = 0; y < to_.height; ++y)
        sums.finish(y, &image.pixels[std::size_t{y} * to_.width * 4]);
    return image;
  }

  bool read_transparency(const std::uint8_t* data, std::uint32_t length) {
    switch (colours_.colour_type) {
      case 3:
        if (colours_.palette_size == 0 || length > colours_.palette_size) return false;
        for (std::uint32_t i = 0; i < length; ++i)
          colours_.palette[4 * std::size_t{i} + 3] = data[i];
        return true;
      case 0:
      case 2: {
        const std::uint32_t channels = colours_.colour_type == 0 ? 1 : 3;
        if (length != 2 * channels) return false;
        static constexpr std::uint8_t kStretch[9] = {0, 0xFF, 0x55, 0, 0x11, 0, 0, 0, 1};
        for (std::uint32_t c = 0; c < channels; ++c) {
          const auto value = static_cast<std::uint16_t>((data[2 * c] << 8) | data[2 * c + 1]);
          colours_.transparent16[c] = value;
          colours_.transparent8[c] =
              colours_.depth == 16
                  ? 0
                  : static_cast<std::uint8_t>((value & 0xFF) * kStretch[colours_.depth]);
        }
        colours_.has_transparent_colour = true;
        return true;
      }
      default:  // the pixels carry alpha already
        return false;
    }
  }

  std::span<const std::uint8_t> bytes_;
  std::uint32_t width_ = 0, height_ = 0;
  unsigned bits_ = 0;
  bool interlaced_ = false;
  bool header_ok_ = false;
  bool narrow_sums_ = false;
  std::uint64_t row_bytes_ = 0;
  ImageFit to_{};
  PngColours colours_;
};

// ---------------------------------------------------------------------------
// A baseline JPEG read straight into its scaled-down form. The stb decoder
// holds every component plane and then the whole RGBA picture; this reader
// decodes one row of MCUs at a time into a ring of three such rows per
// component (upsampling looks one sample row above and below), turns each
// finished picture row into RGBA and adds it into the box sums of the
// target, as the PNG reader does. Its Huffman decoding, inverse DCT,
// upsampling and colour conversion are the stb decoder's own integer ones,
// step for step, so a file reads to the very pixels that the whole decode
// gives, and damaged data fails or decodes where it does.
//
// Every other JPEG (progressive, several scans, four components, sampling
// factors of 3 and 4) is read at a reduced scale, as its blocks allow: a
// block's 8 × 8 samples come from its frequencies, and the lowest n × n of
// them give the block averaged down to n × n samples (n = 1: the DC term
// alone, the block's mean). So the reader picks the fewest eighths of the
// picture (1, 2, 4 or 8) that still cover the fitted size, 1/8 for an icon
// of a huge picture, and a component sampled at half the rate keeps twice
// as many frequencies, up to all 64. A progressive frame is final only after
// its last scan, so the coefficients are kept until then, but only those
// n × n per block, 2 bytes each, plus one bit per other coefficient when a
// refinement scan refines it: its bit stream depends on which coefficients
// are non-zero already. Every scan is still walked code by code, also one
// whose frequencies the scale never shows, so that a file is refused where
// the whole decode refuses it. Then, a row of blocks at a time, an n-point
// inverse DCT, the whole decode's upsampling at that scale and its colour
// conversion (YCbCr, RGB, CMYK, YCCK), and each reduced pixel goes into the
// box sums of the whole picture with the weight of the pixels it stands
// for. At full scale (n = 8, a box more than half the picture) the
// arithmetic is the stb decoder's own and the pixels are those of the whole
// decode; reduced, they differ from it by a few levels where the picture is
// steep or saturated (the clamping to 0..255 comes after the averaging).
// An 11,000-pixel square progressive picture read to an icon holds 2 bytes
// per block and component, 10 with refinement scans: some 57 MB instead of
// the whole decode's 1.5 GB.

constexpr int kJpegFastBits = 9;
constexpr std::uint8_t kJpegNoMarker = 0xFF;

// A Huffman table: a lookup of the codes of up to nine bits, then for each
// longer length the first code past it.
struct JpegHuffman {
  std::array<std::uint8_t, 1 << kJpegFastBits> fast{};
  std::array<std::uint16_t, 256> code{};
  std::array<std::uint8_t, 256> values{};
  std::array<std::uint8_t, 257> size{};
  std::array<std::uint32_t, 18> maxcode{};
  std::array<int, 17> delta{};

  // A table no segment defined decodes nothing: every code is unknown.
  JpegHuffman() {
    fast.fill(255);
    maxcode.fill(0xFFFFFFFF);
  }

  // From the counts of codes of each length (at most 256 in all); false
  // when the codes of a length do not fit it.
  bool build(const std::array<int, 16>& counts) {
    int k = 0;
    for (int i = 0; i < 16; ++i)
      for (int j = 0; j < counts[static_cast<std::size_t>(i)]; ++j)
        size[static_cast<std::size_t>(k++)] = static_cast<std::uint8_t>(i + 1);
    size[static_cast<std::size_t>(k)] = 0;
    std::uint32_t next = 0;
    k = 0;
    std::size_t j = 1;
    for (; j <= 16; ++j) {
      delta[j] = k - static_cast<int>(next);
      if (size[static_cast<std::size_t>(k)] == j) {
        while (size[static_cast<std::size_t>(k)] == j)
          code[static_cast<std::size_t>(k++)] = static_cast<std::uint16_t>(next++);
        if (next - 1 >= (1u << j)) return false;
      }
      maxcode[j] = next << (16 - j);
      next <<= 1;
    }
    maxcode[j] = 0xFFFFFFFF;
    fast.fill(255);
    for (std::size_t i = 0; i < static_cast<std::size_t>(k); ++i) {
      const unsigned length = size[i];
      if (length > kJpegFastBits) continue;
      const std::size_t first = std::size_t{code[i]} << (kJpegFastBits - length);
      std::fill_n(fast.begin() + static_cast<std::ptrdiff_t>(first),
                  std::size_t{1} << (kJpegFastBits - length), static_cast<std::uint8_t>(i));
    }
    return true;
  }

  // For the AC table: codes whose run, size and value fit nine bits at
  // once, packed as value × 256 + run × 16 + bits used.
  void build_fast_ac(std::array<std::int16_t, 1 << kJpegFastBits>& fast_ac) const {
    for (int i = 0; i < (1 << kJpegFastBits); ++i) {
      const std::uint8_t symbol = fast[static_cast<std::size_t>(i)];
      fast_ac[static_cast<std::size_t>(i)] = 0;
      if (symbol == 255) continue;
      const int rs = values[symbol];
      const int run = (rs >> 4) & 15;
      const int magnitude_bits = rs & 15;
      const int length = size[symbol];
      if (magnitude_bits == 0 || length + magnitude_bits > kJpegFastBits) continue;
      int k = ((i << length) & ((1 << kJpegFastBits) - 1)) >> (kJpegFastBits - magnitude_bits);
      const int m = 1 << (magnitude_bits - 1);
      if (k < m) k = static_cast<int>(static_cast<std::uint32_t>(k) + (~0u << magnitude_bits) + 1);
      if (k >= -128 && k <= 127)
        fast_ac[static_cast<std::size_t>(i)] =
            static_cast<std::int16_t>(k * 256 + run * 16 + length + magnitude_bits);
    }
  }
};

std::uint8_t clamp_sample(int x) {
  return static_cast<std::uint8_t>(x < 0 ? 0 : (x > 255 ? 255 : x));
}

// The inverse DCT of one block of dequantised coefficients into 8 × 8
// samples, in the stb decoder's fixed-point steps. The sums wrap in 32 bits
// as that decoder's do, without overflowing a signed type.
void jpeg_idct(std::uint8_t* out, std::size_t stride, const std::int16_t* data) {
  using U = std::uint32_t;
  auto s32 = [](U x) { return static_cast<std::int32_t>(x); };
  struct Parts {
    U x0, x1, x2, x3, t0, t1, t2, t3;
  };
  // One 1-D pass over eight values.
  auto pass = [](U s0, U s1, U s2, U s3, U s4, U s5, U s6, U s7) {
    Parts r;
    U p2 = s2, p3 = s6;
    U p1 = (p2 + p3) * U(2217);
    r.t2 = p1 + p3 * U(-7567);
    r.t3 = p1 + p2 * U(3135);
    p2 = s0;
    p3 = s4;
    r.t0 = (p2 + p3) * U(4096);
    r.t1 = (p2 - p3) * U(4096);
    r.x0 = r.t0 + r.t3;
    r.x3 = r.t0 - r.t3;
    r.x1 = r.t1 + r.t2;
    r.x2 = r.t1 - r.t2;
    r.t0 = s7;
    r.t1 = s5;
    r.t2 = s3;
    r.t3 = s1;
    p3 = r.t0 + r.t2;
    U p4 = r.t1 + r.t3;
    p1 = r.t0 + r.t3;
    p2 = r.t1 + r.t2;
    const U p5 = (p3 + p4) * U(4816);
    r.t0 = r.t0 * U(1223);
    r.t1 = r.t1 * U(8410);
    r.t2 = r.t2 * U(12586);
    r.t3 = r.t3 * U(6149);
    p1 = p5 + p1 * U(-3685);
    p2 = p5 + p2 * U(-10497);
    p3 = p3 * U(-8034);
    p4 = p4 * U(-1597);
    r.t3 += p1 + p4;
    r.t2 += p2 + p3;
    r.t1 += p2 + p4;
    r.t0 += p1 + p3;
    return r;
  };
  // A block of only its DC term is one flat value, as the full passes give.
  bool flat = true;
  for (int i = 1; i < 64 && flat; ++i) flat = data[i] == 0;
  if (flat) {
    const std::uint8_t value =
        clamp_sample(s32(U(data[0]) * U(16384) + U(65536) + (U(128) << 17)) >> 17);
    for (int y = 0; y < 8; ++y) std::memset(out + y * stride, value, 8);
    return;
  }
  std::array<U, 64> v;
  for (std::size_t i = 0; i < 8; ++i) {
    const std::int16_t* d = data + i;
    if (d[8] == 0 && d[16] == 0 && d[24] == 0 && d[32] == 0 && d[40] == 0 && d[48] == 0 &&
        d[56] == 0) {
      const U dc = U(d[0]) * 4;
      for (std::size_t r = 0; r < 64; r += 8) v[i + r] = dc;
      continue;
    }
    Parts p = pass(U(d[0]), U(d[8]), U(d[16]), U(d[24]), U(d[32]), U(d[40]), U(d[48]), U(d[56]));
    p.x0 += 512;
    p.x1 += 512;
    p.x2 += 512;
    p.x3 += 512;
    U* c = &v[i];
    c[0] = U(s32(p.x0 + p.t3) >> 10);
    c[56] = U(s32(p.x0 - p.t3) >> 10);
    c[8] = U(s32(p.x1 + p.t2) >> 10);
    c[48] = U(s32(p.x1 - p.t2) >> 10);
    c[16] = U(s32(p.x2 + p.t1) >> 10);
    c[40] = U(s32(p.x2 - p.t1) >> 10);
    c[24] = U(s32(p.x3 + p.t0) >> 10);
    c[32] = U(s32(p.x3 - p.t0) >> 10);
  }
  for (std::size_t i = 0; i < 64; i += 8, out += stride) {
    const U* r = &v[i];
    Parts p = pass(r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7]);
    constexpr U kBias = 65536 + (U(128) << 17);
    p.x0 += kBias;
    p.x1 += kBias;
    p.x2 += kBias;
    p.x3 += kBias;
    out[0] = clamp_sample(s32(p.x0 + p.t3) >> 17);
    out[7] = clamp_sample(s32(p.x0 - p.t3) >> 17);
    out[1] = clamp_sample(s32(p.x1 + p.t2) >> 17);
    out[6] = clamp_sample(s32(p.x1 - p.t2) >> 17);
    out[2] = clamp_sample(s32(p.x2 + p.t1) >> 17);
    out[5] = clamp_sample(s32(p.x2 - p.t1) >> 17);
    out[3] = clamp_sample(s32(p.x3 + p.t0) >> 17);
    out[4] = clamp_sample(s32(p.x3 - p.t0) >> 17);
  }
}

// One row of a component at the picture's full resolution from its own
// rows `near` and `far` (the row on the other side of the output row), as
// the stb decoder upsamples: by 2 with a 3:1 triangle, across and down.
// `width` samples of the component's row are read; `out` takes twice as
// many when `across` is 2. Returns the row to use (`near` itself when
// nothing is upsampled).
const std::uint8_t* jpeg_upsample(std::uint8_t* out, const std::uint8_t* near,
                                  const std::uint8_t* far, int width, int across, int down) {
  if (across == 1 && down == 1) return near;
  if (across == 1) {
    for (int i = 0; i < width; ++i)
      out[i] = static_cast<std::uint8_t>((3 * near[i] + far[i] + 2) >> 2);
    return out;
  }
  if (down == 1) {
    if (width == 1) {
      out[0] = out[1] = near[0];
      return out;
    }
    out[0] = near[0];
    out[1] = static_cast<std::uint8_t>((near[0] * 3 + near[1] + 2) >> 2);
    int i = 1;
    for (; i < width - 1; ++i) {
      const int n = 3 * near[i] + 2;
      out[i * 2] = static_cast<std::uint8_t>((n + near[i - 1]) >> 2);
      out[i * 2 + 1] = static_cast<std::uint8_t>((n + near[i + 1]) >> 2);
    }
    out[i * 2] = static_cast<std::uint8_t>((near[width - 2] * 3 + near[width - 1] + 2) >> 2);
    out[i * 2 + 1] = near[width - 1];
    return out;
  }
  if (width == 1) {
    out[0] = out[1] = static_cast<std::uint8_t>((3 * near[0] + far[0] + 2) >> 2);
    return out;
  }
  int t1 = 3 * near[0] + far[0];
  out[0] = static_cast<std::uint8_t>((t1 + 2) >> 2);
  for (int i = 1; i < width; ++i) {
    const int t0 = t1;
    t1 = 3 * near[i] + far[i];
    out[i * 2 - 1] = static_cast<std::uint8_t>((3 * t0 + t1 + 8) >> 4);
    out[i * 2] = static_cast<std::uint8_t>((3 * t1 + t0 + 8) >> 4);
  }
  out[width * 2 - 1] = static_cast<std::uint8_t>((t1 + 2) >> 2);
  return out;
}

// YCbCr to RGBA in the stb decoder's reduced-precision fixed point.
void jpeg_ycbcr_to_rgba(std::uint8_t* out, const std::uint8_t* y, const std::uint8_t* cb,
                        const std::uint8_t* cr, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i, out += 4) {
    const int y_fixed = (y[i] << 20) + (1 << 19);
    const int red_diff = cr[i] - 128;
    const int blue_diff = cb[i] - 128;
    const int r = (y_fixed + red_diff * 1470208) >> 20;
    const int g =
        (y_fixed + red_diff * -748800 +
         static_cast<int>(static_cast<std::uint32_t>(blue_diff * -360960) & 0xFFFF0000u)) >>
        20;
    const int b = (y_fixed + blue_diff * 1858048) >> 20;
    out[0] = clamp_sample(r);
    out[1] = clamp_sample(g);
    out[2] = clamp_sample(b);
    out[3] = 255;
  }
}

// x × y / 255, rounded, as the whole decode scales colour by black.
std::uint8_t jpeg_blinn(std::uint8_t x, std::uint8_t y) {
  const unsigned t = unsigned{x} * y + 128;
  return static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
}

// One row of upsampled component samples to RGBA, as the whole decode turns
// them: grey, RGB (components named so, or unmarked without JFIF), CMYK
// stored inverted, YCCK, else YCbCr.
void jpeg_row_to_rgba(std::uint8_t* out, const std::uint8_t* const* lines, int components,
                      bool as_rgb, int adobe_transform, std::uint32_t width) {
  if (components == 1) {
    for (std::uint32_t i = 0; i < width; ++i, out += 4) {
      out[0] = out[1] = out[2] = lines[0][i];
      out[3] = 255;
    }
  } else if (as_rgb) {
    for (std::uint32_t i = 0; i < width; ++i, out += 4) {
      out[0] = lines[0][i];
      out[1] = lines[1][i];
      out[2] = lines[2][i];
      out[3] = 255;
    }
  } else if (components == 4 && adobe_transform == 0) {  // CMYK, stored inverted
    for (std::uint32_t i = 0; i < width; ++i, out += 4) {
      for (int ch = 0; ch < 3; ++ch) out[ch] = jpeg_blinn(lines[ch][i], lines[3][i]);
      out[3] = 255;
    }
  } else {
    jpeg_ycbcr_to_rgba(out, lines[0], lines[1], lines[2], width);
    if (components == 4 && adobe_transform == 2)  // YCCK
      for (std::uint32_t i = 0; i < width; ++i, out += 4)
        for (int ch = 0; ch < 3; ++ch)
          out[ch] = jpeg_blinn(static_cast<std::uint8_t>(255 - out[ch]), lines[3][i]);
  }
}

class FittedJpegReader {
 public:
  // Reads the file up to and with its frame header, with the stb decoder's
  // rules for every segment on the way.
  FittedJpegReader(std::span<const std::uint8_t> bytes, ImageFit box) : bytes_(bytes) {
    header_ok_ = read_header();
    if (!header_ok_) return;
    to_ = fitted_size(width_, height_, box);
    const std::uint64_t largest_box = (std::uint64_t{width_} + to_.width - 1) / to_.width *
                                      ((std::uint64_t{height_} + to_.height - 1) / to_.height);
    narrow_sums_ = largest_box <= std::uint64_t{UINT32_MAX} / (255 * 255);
    // The reduced reading's scale: the fewest eighths (1, 2, 4 or 8) whose
    // picture still covers the fitted size, and which coefficients of each
    // block that keeps (the lowest scale × scale frequencies).
    for (scale_ = 1; scale_ < 8; scale_ *= 2)
      if (reduced(width_, scale_) >= to_.width && reduced(height_, scale_) >= to_.height) break;
    // A component sampled at half the picture's rate across and down (or a
    // quarter) keeps twice (four times) the frequencies, up to all 64, so
    // that its colour keeps the reduced picture's resolution where it can.
    for (int k = 0; k < components_; ++k) {
      Component& c = component_[k];
      const int common = std::gcd(c.across, c.down);
      const int grown = std::min(8, scale_ * (common == 3 ? 1 : common)) / scale_;
      c.scale = scale_ * grown;
      c.up_across = static_cast<std::uint32_t>(c.across / grown);
      c.up_down = static_cast<std::uint32_t>(c.down / grown);
      for (int at = 0; at < 64; ++at) {
        const bool kept = at / 8 < c.scale && at % 8 < c.scale;
        c.slot[static_cast<std::size_t>(at)] =
            static_cast<std::int16_t>(kept ? (at / 8) * c.scale + at % 8 : -1);
        if (!kept) c.outside |= std::uint64_t{1} << at;
      }
    }
  }

  bool header_ok() const { return header_ok_; }

  // Whether this reader takes the file, given how many scans it has: one
  // sequential scan of all components, grey or colour, each sampled at 1 or
  // 2 across and down.
  bool streamable(std::size_t scans) const {
    if (!header_ok_ || progressive_ || scans != 1 || (components_ != 1 && components_ != 3))
      return false;
    for (int k = 0; k < components_; ++k)
      if (component_[k].h > 2 || component_[k].v > 2) return false;
    return true;
  }

  // What the stb decoder holds at its peak: the component planes padded to
  // whole MCUs (and, for a progressive file, their coefficients), then the
  // RGBA picture beside them.
  std::uint64_t whole_decode_bytes() const {
    std::uint64_t planes = 0;
    for (int k = 0; k < components_; ++k) {
      const std::uint64_t samples =
          std::uint64_t{mcus_across_} * component_[k].h * 8 * mcus_down_ * component_[k].v * 8;
      planes += (samples + 15) * (progressive_ ? 3 : 1) + width_ + 3;
    }
    return planes + std::uint64_t{width_} * height_ * 4 + sizeof(FittedJpegReader);
  }

  // Everything read() allocates: the result, one row of box sums, three MCU
  // rows of each component, a full-width line per component and the RGBA
  // row, and this reader with its tables.
  std::uint64_t bytes_held() const {
    std::uint64_t rows = 0;
    for (int k = 0; k < components_; ++k)
      rows += std::uint64_t{component_[k].stride} * component_[k].unit_rows * 3 + width_ + 3;
    return std::uint64_t{to_.width} * to_.height * 4 +
           std::uint64_t{to_.width} * 4 * (narrow_sums_ ? 4 : 8) + rows +
           std::uint64_t{width_} * 4 + sizeof(FittedJpegReader);
  }

  std::optional<ColorImage> read() {
    if (!header_ok_) return std::nullopt;
    return narrow_sums_ ? read_with<std::uint32_t>() : read_with<std::uint64_t>();
  }

  // Every other file (progressive, several scans, four components, sampling
  // factors of 3 and 4) at the reduced scale. Bytes read_reduced()
  // allocates for a file with these scans: the kept coefficients and
  // refinement bits of every block, two block rows of reduced samples per
  // component, and what the output takes as for read().
  std::uint64_t reduced_bytes_held(const JpegScans& scans) const {
    std::uint64_t total = std::uint64_t{to_.width} * to_.height * 4 +
                          std::uint64_t{to_.width} * 4 * (narrow_sums_ ? 4 : 8) +
                          std::uint64_t{to_.width} * 4 +
                          std::uint64_t{reduced(width_, scale_)} * 4 + std::uint64_t{width_} * 4 +
                          sizeof(FittedJpegReader);
    for (int k = 0; k < components_; ++k) {
      const Component& c = component_[k];
      const std::uint64_t blocks_across = (c.x + 7) / 8, blocks = blocks_across * ((c.y + 7) / 8);
      const std::uint64_t kept = std::uint64_t(c.scale) * static_cast<std::uint64_t>(c.scale);
      total += blocks * kept * 2 + (needs_refinement_bits(c, scans) ? blocks * 8 : 0) +
               2 * blocks_across * kept + blocks_across * static_cast<std::uint64_t>(c.scale) * 4 +
               width_ + 3;
    }
    return total;
  }

  std::optional<ColorImage> read_reduced(const JpegScans& scans) {
    if (!header_ok_) return std::nullopt;
    return narrow_sums_ ? read_reduced_with<std::uint32_t>(scans)
                        : read_reduced_with<std::uint64_t>(scans);
  }

 private:
  struct Component {
    int id = 0, h = 1, v = 1, tq = 0, hd = 0, ha = 0;
    int dc_pred = 0;
    // Samples that belong to the picture, across and down.
    std::uint32_t x = 0, y = 0;
    // Row length and rows per MCU row of the decoded samples.
    std::uint32_t stride = 0, unit_rows = 0;
    std::vector<std::uint8_t> rows;  // three MCU rows, a ring
    std::vector<std::uint8_t> line;  // one upsampled row
    // The upsampling's place, as the stb decoder keeps it.
    int across = 1, down = 1, ystep = 0;
    std::uint32_t ypos = 0, line0 = 0, line1 = 0;
    // The reduced reading: blocks that hold samples, their kept
    // coefficients and non-zero bits, two rows of blocks transformed.
    int scale = 8;                             // samples a block gives across and down
    std::array<std::int16_t, 64> slot{};       // each coefficient's place among the kept, or -1
    std::uint64_t outside = 0;                 // the coefficients not kept
    std::uint32_t up_across = 1, up_down = 1;  // upsampling to the reduced picture
    std::uint32_t blocks_across = 0, blocks_down = 0;
    std::vector<std::int16_t> kept;
    std::vector<std::uint64_t> nonzero;
    std::vector<std::uint8_t> samples;
    std::array<std::uint32_t, 2> sample_rows{UINT32_MAX, UINT32_MAX};
    std::vector<std::uint32_t> column_sums;

    std::uint8_t* row(std::uint32_t r) {
      return rows.data() + (std::size_t{(r / unit_rows) % 3} * unit_rows + r % unit_rows) * stride;
    }
  };

  // --- bytes, as the stb decoder reads them: nothing past the end, zeros
  // there instead.
  std::uint8_t get8() { return pos_ < bytes_.size() ? bytes_[pos_++] : 0; }
  int get16() {
    const int high = get8();
    return (high << 8) | get8();
  }
  void skip(int n) {
    if (n < 0)
      pos_ = bytes_.size();
    else
      pos_ += static_cast<std::size_t>(n);
  }
  bool at_end() const { return pos_ >= bytes_.size(); }

  std::uint8_t get_marker() {
    if (marker_ != kJpegNoMarker) {
      const std::uint8_t m = marker_;
      marker_ = kJpegNoMarker;
      return m;
    }
    std::uint8_t x = get8();
    if (x != 0xFF) return kJpegNoMarker;
    while (x == 0xFF) x = get8();  // fill bytes
    return x;
  }

  static bool is_frame(std::uint8_t m) { return m == 0xC0 || m == 0xC1 || m == 0xC2; }
  static bool is_restart(std::uint8_t m) { return m >= 0xD0 && m <= 0xD7; }

  // Tables, restart interval, application and comment segments.
  bool process_marker(std::uint8_t m) {
    switch (m) {
      case kJpegNoMarker:
        return false;
      case 0xDD:
        if (get16() != 4) return false;
        restart_interval_ = get16();
        return true;
      case 0xDB: {
        int left = get16() - 2;
        while (left > 0) {
          const int q = get8();
          const int precision = q >> 4, table = q & 15;
          if (precision > 1 || table > 3) return false;
          for (int i = 0; i < 64; ++i)
            dequant_[static_cast<std::size_t>(table)][kJpegDezigzag[static_cast<std::size_t>(i)]] =
                static_cast<std::uint16_t>(precision ? get16() : get8());
          left -= precision ? 129 : 65;
        }
        return left == 0;
      }
      case 0xC4: {
        int left = get16() - 2;
        while (left > 0) {
          const int q = get8();
          const int table_class = q >> 4, table = q & 15;
          if (table_class > 1 || table > 3) return false;
          std::array<int, 16> counts{};
          int n = 0;
          for (int& count : counts) {
            count = get8();
            n += count;
          }
          // More values than a table has room for: the structure check
          // refuses such files before any decoder sees them.
          if (n > 256) return false;
          left -= 17;
          JpegHuffman& h =
              (table_class == 0 ? huff_dc_ : huff_ac_)[static_cast<std::size_t>(table)];
          if (!h.build(counts)) return false;
          for (int i = 0; i < n; ++i) h.values[static_cast<std::size_t>(i)] = get8();
          if (table_class != 0) h.build_fast_ac(fast_ac_[static_cast<std::size_t>(table)]);
          left -= n;
        }
        return left == 0;
      }
      default:
        break;
    }
    if ((m >= 0xE0 && m <= 0xEF) || m == 0xFE) {
      int left = get16();
      if (left < 2) return false;
      left -= 2;
      if (m == 0xE0 && left >= 5) {
        static constexpr std::uint8_t kTag[5] = {'J', 'F', 'I', 'F', 0};
        bool ok = true;
        for (std::uint8_t c : kTag) ok = get8() == c && ok;
        left -= 5;
        if (ok) jfif_ = true;
      } else if (m == 0xEE && left >= 12) {
        static constexpr std::uint8_t kTag[6] = {'A', 'd', 'o', 'b', 'e', 0};
        bool ok = true;
        for (std::uint8_t c : kTag) ok = get8() == c && ok;
        left -= 6;
        if (ok) {
          get8();   // version
          get16();  // flags
          get16();
          adobe_transform_ = get8();
          left -= 6;
        }
      }
      skip(left);
      return true;
    }
    return false;
  }

  bool read_header() {
    if (bytes_.size() > static_cast<std::size_t>(INT_MAX) || get_marker() != 0xD8) return false;
    std::uint8_t m = get_marker();
    while (!is_frame(m)) {
      if (!process_marker(m)) return false;
      m = get_marker();
      while (m == kJpegNoMarker) {  // padding between segments
        if (at_end()) return false;
        m = get_marker();
      }
    }
    progressive_ = m == 0xC2;
    const int length = get16();
    if (length < 11 || get8() != 8) return false;
    height_ = static_cast<std::uint32_t>(get16());
    width_ = static_cast<std::uint32_t>(get16());
    if (height_ == 0 || width_ == 0) return false;
    components_ = get8();
    if (components_ != 1 && components_ != 3 && components_ != 4) return false;
    if (length != 8 + 3 * components_) return false;
    int rgb = 0;
    for (int k = 0; k < components_; ++k) {
      Component& c = component_[k];
      c.id = get8();
      if (components_ == 3 && c.id == "RGB"[k]) ++rgb;
      const int q = get8();
      c.h = q >> 4;
      c.v = q & 15;
      c.tq = get8();
      if (c.h == 0 || c.h > 4 || c.v == 0 || c.v > 4 || c.tq > 3) return false;
    }
    rgb_ = rgb == 3;
    if (std::uint64_t{width_} * height_ * static_cast<std::uint64_t>(components_) > INT_MAX)
      return false;
    for (int k = 0; k < components_; ++k) {
      h_max_ = std::max(h_max_, component_[k].h);
      v_max_ = std::max(v_max_, component_[k].v);
    }
    // Only whole ratios between the sampling factors are upsampled.
    for (int k = 0; k < components_; ++k)
      if (h_max_ % component_[k].h != 0 || v_max_ % component_[k].v != 0) return false;
    mcus_across_ = (width_ + 8 * h_max_ - 1) / (8 * h_max_);
    mcus_down_ = (height_ + 8 * v_max_ - 1) / (8 * v_max_);
    for (int k = 0; k < components_; ++k) {
      Component& c = component_[k];
      c.x = (width_ * c.h + h_max_ - 1) / h_max_;
      c.y = (height_ * c.v + v_max_ - 1) / v_max_;
      c.stride = mcus_across_ * c.h * 8;
      c.unit_rows = components_ == 1 ? 8 : c.v * 8;
      c.across = h_max_ / c.h;
      c.down = v_max_ / c.v;
    }
    return true;
  }

  bool read_scan_header() {
    const int length = get16();
    scan_n_ = get8();
    if (scan_n_ < 1 || scan_n_ > 4 || scan_n_ > components_ || length != 6 + 2 * scan_n_)
      return false;
    for (int i = 0; i < scan_n_; ++i) {
      const int id = get8(), q = get8();
      int which = 0;
      while (which < components_ && component_[which].id != id) ++which;
      if (which == components_) return false;
      component_[which].hd = q >> 4;
      component_[which].ha = q & 15;
      if (component_[which].hd > 3 || component_[which].ha > 3) return false;
      order_[i] = which;
    }
    spectral_start_ = get8();
    spectral_end_ = get8();
    const int approximation = get8();
    approximation_high_ = approximation >> 4;
    approximation_low_ = approximation & 15;
    if (progressive_)
      return spectral_start_ <= spectral_end_ && spectral_end_ <= 63 && approximation_high_ <= 13 &&
             approximation_low_ <= 13;
    spectral_end_ = 63;  // 63, but some files write 0
    return spectral_start_ == 0 && approximation == 0;
  }

  // --- the entropy-coded data, bit for bit as the stb decoder reads it:
  // at a marker it stops taking bytes and goes on with zero bits.
  void grow() {
    do {
      std::uint32_t b = nomore_ ? 0 : get8();
      if (b == 0xFF) {
        std::uint8_t c = get8();
        while (c == 0xFF) c = get8();
        if (c != 0) {
          marker_ = c;
          nomore_ = true;
          return;
        }
      }
      const int shift = 24 - code_bits_;
      if (b != 0 && shift >= 0 && shift < 32) code_buffer_ |= b << shift;
      code_bits_ += 8;
    } while (code_bits_ <= 24);
  }

  void reset() {
    code_bits_ = 0;
    code_buffer_ = 0;
    nomore_ = false;
    for (Component& c : component_) c.dc_pred = 0;
    marker_ = kJpegNoMarker;
    eob_run_ = 0;
    todo_ = restart_interval_ ? restart_interval_ : 0x7FFFFFFF;
  }

  int huff_decode(const JpegHuffman& h) {
    if (code_bits_ < 16) grow();
    const std::uint32_t c = (code_buffer_ >> (32 - kJpegFastBits)) & ((1u << kJpegFastBits) - 1);
    const std::uint8_t fast = h.fast[c];
    if (fast < 255) {
      const int s = h.size[fast];
      if (s > code_bits_) return -1;
      code_buffer_ <<= s;
      code_bits_ -= s;
      return h.values[fast];
    }
    const std::uint32_t top = code_buffer_ >> 16;
    std::size_t k = kJpegFastBits + 1;
    while (top >= h.maxcode[k]) ++k;
    if (k == 17) {
      code_bits_ -= 16;
      return -1;
    }
    if (static_cast<int>(k) > code_bits_) return -1;
    const long symbol =
        static_cast<long>((code_buffer_ >> (32 - k)) & ((1u << k) - 1)) + h.delta[k];
    if (symbol < 0 || symbol >= 256) return -1;  // no code of a sound table lands here
    code_bits_ -= static_cast<int>(k);
    code_buffer_ <<= k;
    return h.values[static_cast<std::size_t>(symbol)];
  }

  int extend_receive(int n) {
    static constexpr int kBias[16] = {0,    -1,   -3,    -7,    -15,   -31,   -63,    -127,
                                      -255, -511, -1023, -2047, -4095, -8191, -16383, -32767};
    if (code_bits_ < n) grow();
    const int sign = static_cast<int>(code_buffer_ >> 31);
    std::uint32_t k = std::rotl(code_buffer_, n);
    const std::uint32_t mask = (1u << n) - 1;
    code_buffer_ = k & ~mask;
    k &= mask;
    code_bits_ -= n;
    return static_cast<int>(k) + (kBias[n] & (sign - 1));
  }

  bool decode_block(std::int16_t* data, Component& c) {
    return decode_block_to(
        c, [&] { std::fill_n(data, 64, std::int16_t{0}); },
        [&](std::uint8_t at, std::int16_t value) { data[at] = value; });
  }

  // One block of a sequential scan: `clear` once its DC table code is read,
  // then `put(position, dequantised value)` for its DC and each AC value.
  template <typename Clear, typename Put>
  bool decode_block_to(Component& c, Clear&& clear, Put&& put) {
    if (code_bits_ < 16) grow();
    const int t = huff_decode(huff_dc_[static_cast<std::size_t>(c.hd)]);
    if (t < 0 || t > 15) return false;
    clear();
    const int diff = t ? extend_receive(t) : 0;
    const auto dc = static_cast<std::int32_t>(static_cast<std::uint32_t>(c.dc_pred) +
                                              static_cast<std::uint32_t>(diff));
    c.dc_pred = dc;
    const std::array<std::uint16_t, 64>& dequant = dequant_[static_cast<std::size_t>(c.tq)];
    put(0, static_cast<std::int16_t>(std::int64_t{dc} * dequant[0]));
    const JpegHuffman& ac = huff_ac_[static_cast<std::size_t>(c.ha)];
    const auto& fast_ac = fast_ac_[static_cast<std::size_t>(c.ha)];
    int k = 1;
    do {
      if (code_bits_ < 16) grow();
      const std::uint32_t c9 = (code_buffer_ >> (32 - kJpegFastBits)) & ((1u << kJpegFastBits) - 1);
      const int r = fast_ac[c9];
      if (r) {
        k += (r >> 4) & 15;
        const int s = r & 15;
        code_buffer_ <<= s;
        code_bits_ -= s;
        const std::uint8_t zig = kJpegDezigzag[static_cast<std::size_t>(k++)];
        put(zig, static_cast<std::int16_t>((r >> 8) * dequant[zig]));
      } else {
        const int rs = huff_decode(ac);
        if (rs < 0) return false;
        const int s = rs & 15;
        if (s == 0) {
          if (rs != 0xF0) break;  // end of block
          k += 16;
        } else {
          k += rs >> 4;
          const std::uint8_t zig = kJpegDezigzag[static_cast<std::size_t>(k++)];
          put(zig, static_cast<std::int16_t>(std::int64_t{extend_receive(s)} * dequant[zig]));
        }
      }
    } while (k < 64);
    return true;
  }

  // After each MCU: the next restart marker, when an interval ends. False
  // when it is missing: the stb decoder stops the scan there and leaves the
  // rest of the picture as whatever memory held, which is refused here.
  bool count_restart(bool last) {
    if (--todo_ > 0) return true;
    if (code_bits_ < 24) grow();
    if (!is_restart(marker_)) return last;
    reset();
    return true;
  }

  template <typename Sum>
  std::optional<ColorImage> read_with() {
    // Segments up to the scan.
    std::uint8_t m = get_marker();
    for (;; m = get_marker()) {
      if (m == 0xDA) break;
      if (m == 0xD9) return std::nullopt;  // no scan
      if (m == 0xDC) {
        if (!read_line_count()) return std::nullopt;
      } else if (!process_marker(m)) {
        return std::nullopt;
      }
    }
    // A scan of fewer components than the frame (one naming a component
    // twice) leaves the others undecoded.
    if (!read_scan_header() || scan_n_ != components_) return std::nullopt;

    ColorImage image;
    image.width = to_.width;
    image.height = to_.height;
    image.pixels.resize(std::size_t{to_.width} * to_.height * 4);
    BoxSums<Sum> sums(width_, height_, to_, 1);
    std::vector<std::uint8_t> rgba(std::size_t{width_} * 4);
    for (int k = 0; k < components_; ++k) {
      Component& c = component_[k];
      c.rows.assign(std::size_t{c.stride} * c.unit_rows * 3, 0);
      c.line.assign(width_ + 3, 0);
      c.ystep = c.down >> 1;
      c.ypos = c.line0 = c.line1 = 0;
    }
    const bool as_rgb = components_ == 3 && (rgb_ || (adobe_transform_ == 0 && !jfif_));
    std::uint32_t next_row = 0;
    // Every picture row whose component rows are all decoded (all of them
    // once `units_done` is every unit) goes into the sums.
    auto emit_rows = [&](std::uint32_t units_done, bool all) {
      for (; next_row < height_; ++next_row) {
        for (int k = 0; k < components_; ++k) {
          const Component& c = component_[k];
          if (!all && c.line1 >= units_done * c.unit_rows) return;
        }
        const std::uint8_t* lines[3] = {};
        for (int k = 0; k < components_; ++k) {
          Component& c = component_[k];
          const bool bottom = c.ystep >= (c.down >> 1);
          lines[k] = jpeg_upsample(
              c.line.data(), c.row(bottom ? c.line1 : c.line0), c.row(bottom ? c.line0 : c.line1),
              static_cast<int>((width_ + c.across - 1) / c.across), c.across, c.down);
          if (++c.ystep >= c.down) {
            c.ystep = 0;
            c.line0 = c.line1;
            if (++c.ypos < c.y) ++c.line1;
          }
        }
        jpeg_row_to_rgba(rgba.data(), lines, components_, as_rgb, adobe_transform_, width_);
        sums.add(next_row, 0, 1, rgba.data(), width_);
        const std::uint32_t target = sums.target_row(next_row);
        if (next_row + 1 == sums.row_end(target))
          sums.finish(target, &image.pixels[std::size_t{target} * to_.width * 4]);
      }
    };

    reset();
    alignas(16) std::array<std::int16_t, 64> data{};
    if (scan_n_ == 1) {
      // One component: its blocks in rows, each block an MCU.
      Component& c = component_[order_[0]];
      const std::uint32_t across = (c.x + 7) / 8, down = (c.y + 7) / 8;
      for (std::uint32_t j = 0; j < down; ++j) {
        std::uint8_t* unit = c.row(j * 8);
        for (std::uint32_t i = 0; i < across; ++i) {
          if (!decode_block(data.data(), c)) return std::nullopt;
          jpeg_idct(unit + std::size_t{i} * 8, c.stride, data.data());
          if (!count_restart(j + 1 == down && i + 1 == across)) return std::nullopt;
        }
        emit_rows(j + 1, j + 1 == down);
      }
    } else {
      for (std::uint32_t j = 0; j < mcus_down_; ++j) {
        for (std::uint32_t i = 0; i < mcus_across_; ++i) {
          for (int s = 0; s < scan_n_; ++s) {
            Component& c = component_[order_[s]];
            std::uint8_t* unit = c.row(j * c.unit_rows);
            for (int y = 0; y < c.v; ++y)
              for (int x = 0; x < c.h; ++x) {
                if (!decode_block(data.data(), c)) return std::nullopt;
                jpeg_idct(unit + std::size_t{static_cast<std::uint32_t>(y) * 8} * c.stride +
                              (std::size_t{i} * c.h + static_cast<std::uint32_t>(x)) * 8,
                          c.stride, data.data());
              }
          }
          if (!count_restart(j + 1 == mcus_down_ && i + 1 == mcus_across_)) return std::nullopt;
        }
        emit_rows(j + 1, j + 1 == mcus_down_);
      }
    }
    if (next_row != height_) return std::nullopt;

    // After the scan: the next marker, past any bytes the scan left (some
    // cameras pad with zeros), then segments up to the end of the image.
    if (marker_ == kJpegNoMarker) {
      while (!at_end()) {
        if (get8() == 0xFF) {
          marker_ = get8();
          break;
        }
      }
    }
    for (m = get_marker(); m != 0xD9; m = get_marker()) {
      if (m == 0xDA) return std::nullopt;  // a second scan: such files go the whole way
      if (m == 0xDC) {
        if (!read_line_count()) return std::nullopt;
      } else if (!process_marker(m)) {
        return std::nullopt;
      }
    }
    return image;
  }

  // --- the reduced reading ---------------------------------------------

  // Samples of `n` full-scale ones at `scale` eighths.
  static std::uint32_t reduced(std::uint32_t n, int scale) {
    return static_cast<std::uint32_t>((std::uint64_t{n} * static_cast<std::uint32_t>(scale) + 7) /
                                      8);
  }

  // Whether a refinement scan of this component refines coefficients that
  // are not kept: then each block keeps a bit per coefficient that tells
  // whether it is non-zero, which the refinement's bit stream depends on.
  bool needs_refinement_bits(const Component& c, const JpegScans& scans) const {
    return (scans.refined[static_cast<std::size_t>(c.id)] & c.outside) != 0;
  }

  // The kept coefficients of one block (scale × scale of them, in rows),
  // and its bits of non-zero coefficients that are not kept (none when the
  // component needs none).
  struct BlockRef {
    std::int16_t* kept;
    std::uint64_t* nonzero;
    const Component& c;
  };

  BlockRef block(Component& c, std::uint32_t bx, std::uint32_t by) {
    if (bx >= c.blocks_across || by >= c.blocks_down) {
      // Blocks of an interleaved scan past the component's samples are
      // decoded, never shown.
      return BlockRef{spare_kept_.data(), &spare_nonzero_, c};
    }
    const std::size_t index = std::size_t{by} * c.blocks_across + bx;
    return BlockRef{&c.kept[index * static_cast<std::size_t>(c.scale * c.scale)],
                    c.nonzero.empty() ? nullptr : &c.nonzero[index], c};
  }

  void clear(const BlockRef& b) const {
    std::fill_n(b.kept, b.c.scale * b.c.scale, std::int16_t{0});
    if (b.nonzero) *b.nonzero = 0;
  }
  void put(const BlockRef& b, std::uint8_t at, std::int16_t value) const {
    const int slot = b.c.slot[at];
    if (slot >= 0) {
      b.kept[slot] = value;
    } else if (b.nonzero) {
      const std::uint64_t bit = std::uint64_t{1} << at;
      *b.nonzero = value != 0 ? (*b.nonzero | bit) : (*b.nonzero & ~bit);
    }
  }
  bool is_nonzero(const BlockRef& b, std::uint8_t at) const {
    const int slot = b.c.slot[at];
    if (slot >= 0) return b.kept[slot] != 0;
    return b.nonzero && ((*b.nonzero >> at) & 1) != 0;
  }

  int get_bit() {
    if (code_bits_ < 1) grow();
    const std::uint32_t k = code_buffer_;
    code_buffer_ <<= 1;
    --code_bits_;
    return static_cast<int>(k >> 31);
  }
  int get_bits(int n) {
    if (code_bits_ < n) grow();
    std::uint32_t k = std::rotl(code_buffer_, n);
    const std::uint32_t mask = (1u << n) - 1;
    code_buffer_ = k & ~mask;
    k &= mask;
    code_bits_ -= n;
    return static_cast<int>(k);
  }

  // A value of a progressive scan at its approximation, as the 16 bits that
  // the whole decode keeps.
  std::int16_t at_approximation(int value) const {
    return static_cast<std::int16_t>(static_cast<std::uint32_t>(value) << approximation_low_);
  }

  bool decode_dc_first(Component& c, const BlockRef& b) {
    if (code_bits_ < 16) grow();
    clear(b);  // the first DC scan starts every block afresh
    const int t = huff_decode(huff_dc_[static_cast<std::size_t>(c.hd)]);
    if (t < 0 || t > 15) return false;
    const int diff = t ? extend_receive(t) : 0;
    c.dc_pred = static_cast<std::int32_t>(static_cast<std::uint32_t>(c.dc_pred) +
                                          static_cast<std::uint32_t>(diff));
    b.kept[0] = at_approximation(c.dc_pred);
    return true;
  }

  void decode_dc_refinement(const BlockRef& b) {
    if (code_bits_ < 16) grow();
    if (get_bit()) b.kept[0] = static_cast<std::int16_t>(b.kept[0] + (1 << approximation_low_));
  }

  bool decode_ac_first(Component& c, const BlockRef& b) {
    if (eob_run_) {
      --eob_run_;
      return true;
    }
    const JpegHuffman& ac = huff_ac_[static_cast<std::size_t>(c.ha)];
    const auto& fast_ac = fast_ac_[static_cast<std::size_t>(c.ha)];
    int k = spectral_start_;
    do {
      if (code_bits_ < 16) grow();
      const std::uint32_t c9 = (code_buffer_ >> (32 - kJpegFastBits)) & ((1u << kJpegFastBits) - 1);
      const int r = fast_ac[c9];
      if (r) {
        k += (r >> 4) & 15;
        const int s = r & 15;
        code_buffer_ <<= s;
        code_bits_ -= s;
        put(b, kJpegDezigzag[static_cast<std::size_t>(k++)], at_approximation(r >> 8));
      } else {
        const int rs = huff_decode(ac);
        if (rs < 0) return false;
        const int s = rs & 15, run = rs >> 4;
        if (s == 0) {
          if (run < 15) {  // this block and `eob_run_` more end here
            eob_run_ = 1 << run;
            if (run) eob_run_ += get_bits(run);
            --eob_run_;
            break;
          }
          k += 16;
        } else {
          k += run;
          put(b, kJpegDezigzag[static_cast<std::size_t>(k++)], at_approximation(extend_receive(s)));
        }
      }
    } while (k <= spectral_end_);
    return true;
  }

  // A refinement bit for a coefficient that is non-zero already: its
  // magnitude grows by the scan's bit, kept or not (the bit is read alike).
  void refine(const BlockRef& b, std::uint8_t at, std::int16_t bit) {
    if (!get_bit()) return;
    const int slot = b.c.slot[at];
    if (slot < 0) return;
    std::int16_t& p = b.kept[slot];
    if ((p & bit) == 0) p = static_cast<std::int16_t>(p > 0 ? p + bit : p - bit);
  }

  bool decode_ac_refinement(Component& c, const BlockRef& b) {
    const auto bit = static_cast<std::int16_t>(1 << approximation_low_);
    if (eob_run_) {
      --eob_run_;
      for (int k = spectral_start_; k <= spectral_end_; ++k) {
        const std::uint8_t at = kJpegDezigzag[static_cast<std::size_t>(k)];
        if (is_nonzero(b, at)) refine(b, at, bit);
      }
      return true;
    }
    const JpegHuffman& ac = huff_ac_[static_cast<std::size_t>(c.ha)];
    int k = spectral_start_;
    do {
      const int rs = huff_decode(ac);
      if (rs < 0) return false;
      int s = rs & 15, run = rs >> 4;
      if (s == 0) {
        if (run < 15) {  // end of band: the rest only refines
          eob_run_ = (1 << run) - 1;
          if (run) eob_run_ += get_bits(run);
          run = 64;
        }
        // else sixteen coefficients that stay zero: fifteen skipped, the
        // sixteenth "set" to zero.
      } else {
        if (s != 1) return false;
        s = get_bit() ? bit : -bit;
      }
      while (k <= spectral_end_) {
        const std::uint8_t at = kJpegDezigzag[static_cast<std::size_t>(k++)];
        if (is_nonzero(b, at)) {
          refine(b, at, bit);
        } else {
          if (run == 0) {
            put(b, at, static_cast<std::int16_t>(s));
            break;
          }
          --run;
        }
      }
    } while (k <= spectral_end_);
    return true;
  }

  bool decode_reduced_block(Component& c, std::uint32_t bx, std::uint32_t by) {
    const BlockRef b = block(c, bx, by);
    if (!progressive_) {
      return decode_block_to(
          c, [&] { clear(b); }, [&](std::uint8_t at, std::int16_t value) { put(b, at, value); });
    }
    if (spectral_start_ == 0) {
      if (approximation_high_ == 0) return decode_dc_first(c, b);
      decode_dc_refinement(b);
      return true;
    }
    return approximation_high_ == 0 ? decode_ac_first(c, b) : decode_ac_refinement(c, b);
  }

  // One scan into the kept coefficients, in the order of the whole decode.
  bool decode_reduced_scan() {
    // A progressive scan is of DC or of an AC band, an AC scan of one
    // component, as the whole decode requires.
    if (progressive_ && (spectral_start_ == 0 ? spectral_end_ != 0 : scan_n_ != 1)) return false;
    if (progressive_ && spectral_start_ != 0 && approximation_high_ != 0) {
      // Refining coefficients whose non-zero bits were not kept would lose
      // step with the bit stream (only when the scans seen before reading
      // differ from those read, in a damaged file).
      std::uint64_t band = 0;
      for (int k = spectral_start_; k <= spectral_end_; ++k)
        band |= std::uint64_t{1} << kJpegDezigzag[static_cast<std::size_t>(k)];
      const Component& c = component_[order_[0]];
      if ((band & c.outside) != 0 && c.nonzero.empty()) return false;
    }
    reset();
    if (scan_n_ == 1) {
      Component& c = component_[order_[0]];
      const std::uint32_t across = (c.x + 7) / 8, down = (c.y + 7) / 8;
      for (std::uint32_t j = 0; j < down; ++j)
        for (std::uint32_t i = 0; i < across; ++i)
          if (!decode_reduced_block(c, i, j) || !count_restart(j + 1 == down && i + 1 == across))
            return false;
      return true;
    }
    for (std::uint32_t j = 0; j < mcus_down_; ++j)
      for (std::uint32_t i = 0; i < mcus_across_; ++i) {
        for (int s = 0; s < scan_n_; ++s) {
          Component& c = component_[order_[s]];
          for (int y = 0; y < c.v; ++y)
            for (int x = 0; x < c.h; ++x)
              if (!decode_reduced_block(
                      c, i * static_cast<std::uint32_t>(c.h) + static_cast<std::uint32_t>(x),
                      j * static_cast<std::uint32_t>(c.v) + static_cast<std::uint32_t>(y)))
                return false;
        }
        if (!count_restart(j + 1 == mcus_down_ && i + 1 == mcus_across_)) return false;
      }
    return true;
  }

  // The inverse DCT of a block's kept coefficients into scale × scale
  // samples. At full scale the whole decode's own; reduced, the samples
  // are those of a scale-point DCT of the same low frequencies, which is
  // the picture averaged over squares of 8 / scale samples.
  void reduced_idct(std::uint8_t* out, std::size_t stride, const std::int16_t* kept, int n,
                    const std::array<std::uint16_t, 64>& dequant) const {
    std::array<std::int16_t, 64> data;
    const auto m = static_cast<std::size_t>(n);
    for (std::size_t v = 0; v < m; ++v)
      for (std::size_t u = 0; u < m; ++u) {
        const std::int16_t value = kept[v * m + u];
        // A progressive file's values are dequantised only now, with the
        // tables in force after the last scan; a sequential one's were.
        data[v * m + u] =
            progressive_ ? static_cast<std::int16_t>(value * dequant[v * 8 + u]) : value;
      }
    if (n == 8) {
      jpeg_idct(out, stride, data.data());
      return;
    }
    // cos((2x + 1) u π / 2n) with the DCT's norms and the 8 → n scale.
    static const auto kBasis = [] {
      std::array<std::array<float, 16>, 5> basis{};
      for (std::size_t size : {1, 2, 4})
        for (std::size_t u = 0; u < size; ++u)
          for (std::size_t x = 0; x < size; ++x) {
            const double count = static_cast<double>(size);
            basis[size][u * size + x] = static_cast<float>(
                (u == 0 ? std::sqrt(0.5) : 1.0) * std::sqrt(2.0 / count) * std::sqrt(count / 8.0) *
                std::cos(static_cast<double>((2 * x + 1) * u) * 3.14159265358979323846 /
                         (2 * count)));
          }
      return basis;
    }();
    const auto& basis = kBasis[m];
    std::array<float, 16> rows{};  // the pass across: frequency v, sample x
    for (std::size_t v = 0; v < m; ++v)
      for (std::size_t x = 0; x < m; ++x) {
        float sum = 0;
        for (std::size_t u = 0; u < m; ++u)
          sum += static_cast<float>(data[v * m + u]) * basis[u * m + x];
        rows[v * m + x] = sum;
      }
    for (std::size_t y = 0; y < m; ++y)
      for (std::size_t x = 0; x < m; ++x) {
        float sum = 0;
        for (std::size_t v = 0; v < m; ++v) sum += rows[v * m + x] * basis[v * m + y];
        out[y * stride + x] = clamp_sample(static_cast<int>(std::floor(sum + 128.5f)));
      }
  }

  // Row r of a component's reduced samples: its row of blocks is
  // transformed when first asked for, into a ring of two (the upsampling
  // reads a row and the next).
  const std::uint8_t* reduced_row(Component& c, std::uint32_t r) {
    const auto n = static_cast<std::uint32_t>(c.scale);
    const std::uint32_t block_row = r / n;
    const std::size_t slot = block_row % 2;
    const std::size_t stride = std::size_t{c.blocks_across} * n;
    std::uint8_t* rows = c.samples.data() + slot * stride * n;
    if (c.sample_rows[slot] != block_row) {
      const std::size_t kept = std::size_t{n} * n;
      const std::array<std::uint16_t, 64>& dequant = dequant_[static_cast<std::size_t>(c.tq)];
      for (std::uint32_t bx = 0; bx < c.blocks_across; ++bx)
        reduced_idct(rows + std::size_t{bx} * n, stride,
                     &c.kept[(std::size_t{block_row} * c.blocks_across + bx) * kept], c.scale,
                     dequant);
      c.sample_rows[slot] = block_row;
    }
    return rows + (r % n) * stride;
  }

  // Row y of the reduced picture for one component, upsampled as the whole
  // decode does: by factors of 1 and 2 interpolated linearly between the
  // samples' centres (its 3:1 triangle for a factor of 2), the edges held;
  // by 3 or 4 each sample repeated.
  const std::uint8_t* upsampled_row(Component& c, std::uint32_t y, std::uint32_t width) {
    const std::uint32_t across = c.up_across, down = c.up_down;
    const std::uint32_t samples = reduced(c.x, c.scale), rows = reduced(c.y, c.scale);
    if (across > 2 || down > 2) {
      const std::uint8_t* row = reduced_row(c, std::min(y / down, rows - 1));
      for (std::uint32_t x = 0; x < width; ++x) c.line[x] = row[std::min(x / across, samples - 1)];
      return c.line.data();
    }
    // Sample centres are at (i + 1/2) × factor; positions in 1 / (2 × factor).
    auto place = [](std::uint32_t at, std::uint32_t factor, std::uint32_t count,
                    std::uint32_t& first, std::uint32_t& weight) {
      const std::int64_t q = 2 * std::int64_t{at} + 1 - factor;
      first = q < 0 ? 0 : static_cast<std::uint32_t>(q / (2 * factor));
      weight = q < 0 ? 0 : static_cast<std::uint32_t>(q % (2 * factor));
      if (first + 1 >= count) {
        first = count - 1;
        weight = 0;
      }
    };
    std::uint32_t row0 = 0, row_weight = 0;
    place(y, down, rows, row0, row_weight);
    const std::uint8_t* near = reduced_row(c, row0);
    if (across == 1 && down == 1) return near;
    const std::uint8_t* far = row_weight ? reduced_row(c, row0 + 1) : near;
    for (std::uint32_t x = 0; x < samples; ++x)
      c.column_sums[x] = near[x] * (2 * down - row_weight) + far[x] * row_weight;
    const std::uint32_t total = 4 * across * down;
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint32_t first = 0, weight = 0;
      place(x, across, samples, first, weight);
      const std::uint32_t second = weight ? first + 1 : first;
      c.line[x] = static_cast<std::uint8_t>((c.column_sums[first] * (2 * across - weight) +
                                             c.column_sums[second] * weight + total / 2) /
                                            total);
    }
    // The whole decode weighs the next-to-last sample of a row doubled
    // across the wrong way; kept at full scale, where the pixels are its own.
    if (scale_ == 8 && across == 2 && down == 1 && samples >= 2 && 2 * samples - 2 < width)
      c.line[2 * samples - 2] =
          static_cast<std::uint8_t>((near[samples - 2] * 3 + near[samples - 1] + 2) >> 2);
    return c.line.data();
  }

  template <typename Sum>
  std::optional<ColorImage> read_reduced_with(const JpegScans& scans) {
    for (int k = 0; k < components_; ++k) {
      Component& c = component_[k];
      c.blocks_across = (c.x + 7) / 8;
      c.blocks_down = (c.y + 7) / 8;
      const std::size_t blocks = std::size_t{c.blocks_across} * c.blocks_down;
      const auto n = static_cast<std::size_t>(c.scale);
      c.kept.assign(blocks * n * n, 0);
      c.nonzero.assign(needs_refinement_bits(c, scans) ? blocks : 0, 0);
      c.samples.assign(2 * std::size_t{c.blocks_across} * n * n, 0);
      c.sample_rows = {UINT32_MAX, UINT32_MAX};
      c.column_sums.assign(std::size_t{c.blocks_across} * n, 0);
      c.line.assign(width_ + 3, 0);
    }
    // Every scan, as the whole decode reads them; tables and other segments
    // between them.
    for (std::uint8_t m = get_marker(); m != 0xD9; m = get_marker()) {
      if (m == 0xDA) {
        if (!read_scan_header() || !decode_reduced_scan()) return std::nullopt;
        if (marker_ == kJpegNoMarker) {  // bytes the scan left, as after a baseline scan
          while (!at_end()) {
            if (get8() == 0xFF) {
              marker_ = get8();
              break;
            }
          }
        }
      } else if (m == 0xDC) {
        if (!read_line_count()) return std::nullopt;
      } else if (!process_marker(m)) {
        return std::nullopt;
      }
    }

    const std::uint32_t width = reduced(width_, scale_), height = reduced(height_, scale_);
    ColorImage image;
    image.width = to_.width;
    image.height = to_.height;
    image.pixels.resize(std::size_t{to_.width} * to_.height * 4);
    // Each reduced pixel stands for the square of 8 / scale pixels it
    // averages (cut at the picture's edge) and is summed into the boxes of
    // the whole picture with that weight, so the boxes cover the same
    // pixels as from a whole decode.
    BoxSums<Sum> sums(width_, height_, to_, 1);
    const std::uint32_t step = 8 / static_cast<std::uint32_t>(scale_);
    std::vector<std::uint8_t> rgba(std::size_t{width} * 4), full_row(std::size_t{width_} * 4);
    const bool as_rgb = components_ == 3 && (rgb_ || (adobe_transform_ == 0 && !jfif_));
    for (std::uint32_t y = 0; y < height; ++y) {
      const std::uint8_t* lines[4] = {};
      for (int k = 0; k < components_; ++k) lines[k] = upsampled_row(component_[k], y, width);
      jpeg_row_to_rgba(rgba.data(), lines, components_, as_rgb, adobe_transform_, width);
      const std::uint8_t* row = rgba.data();
      if (step > 1) {
        for (std::uint32_t x = 0; x < width_; ++x)
          std::memcpy(&full_row[std::size_t{x} * 4], &rgba[std::size_t{x / step} * 4], 4);
        row = full_row.data();
      }
      const std::uint32_t last = std::min(height_, (y + 1) * step);
      for (std::uint32_t from = y * step; from < last;) {
        const std::uint32_t target = sums.target_row(from);
        const std::uint32_t to = std::min(last, sums.row_end(target));
        sums.add(from, 0, 1, row, width_, to - from);
        if (to == sums.row_end(target))
          sums.finish(target, &image.pixels[std::size_t{target} * to_.width * 4]);
        from = to;
      }
    }
    return image;
  }

  // A DNL segment: only the height the frame already gave.
  bool read_line_count() {
    const int length = get16();
    const auto lines = static_cast<std::uint32_t>(get16());
    return length == 4 && lines == height_;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  bool header_ok_ = false;
  bool narrow_sums_ = false;
  ImageFit to_{};

  std::array<JpegHuffman, 4> huff_dc_{}, huff_ac_{};
  std::array<std::array<std::uint16_t, 64>, 4> dequant_{};
  std::array<std::array<std::int16_t, 1 << kJpegFastBits>, 4> fast_ac_{};

  std::uint32_t width_ = 0, height_ = 0;
  int components_ = 0;
  Component component_[4];
  int h_max_ = 1, v_max_ = 1;
  std::uint32_t mcus_across_ = 0, mcus_down_ = 0;
  bool progressive_ = false;
  bool jfif_ = false;
  int adobe_transform_ = -1;
  bool rgb_ = false;
  int restart_interval_ = 0;
  int scan_n_ = 0;
  int order_[4] = {};
  int spectral_start_ = 0, spectral_end_ = 63, approximation_high_ = 0, approximation_low_ = 0;
  int eob_run_ = 0;

  int scale_ = 8;  // the reduced picture's eighths of the whole
  std::array<std::int16_t, 64> spare_kept_{};
  std::uint64_t spare_nonzero_ = 0;

  std::uint32_t code_buffer_ = 0;
  int code_bits_ = 0;
  std::uint8_t marker_ = kJpegNoMarker;
  bool nomore_ = false;
  int todo_ = 0;
};

std::optional<std::uint64_t> jpeg_whole_decode_bytes(std::span<const std::uint8_t> bytes) {
  const FittedJpegReader reader(bytes, ImageFit{1, 1});
  if (!reader.header_ok()) return std::nullopt;
  return reader.whole_decode_bytes();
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
  // No picture is held whole: a PNG is read straight into the fitted size,
  // holding only that and a few rows; a baseline JPEG holds a few rows of
  // MCUs; every other JPEG the few coefficients of each block that its
  // reduced scale needs.
  if (guess_format(bytes) == ImageFormat::Png) {
    FittedPngReader reader(bytes, box);
    if (!reader.header_ok()) return std::nullopt;
    BudgetShare share(reader.bytes_held());
    return reader.read();
  }
  FittedJpegReader reader(bytes, box);
  JpegScans scans;
  if (!reader.header_ok() || !jpeg_structure_sound(bytes, &scans)) return std::nullopt;
  if (reader.streamable(scans.count)) {
    BudgetShare share(reader.bytes_held());
    return reader.read();
  }
  BudgetShare share(reader.reduced_bytes_held(scans));
  return reader.read_reduced(scans);
}

void PictureBounds::set(ImageFit fit) {
  packed_.store((std::uint64_t{fit.width} << 32) | fit.height, std::memory_order_relaxed);
}

ImageFit PictureBounds::get() const {
  const std::uint64_t packed = packed_.load(std::memory_order_relaxed);
  return ImageFit{static_cast<std::uint32_t>(packed >> 32), static_cast<std::uint32_t>(packed)};
}

RgbaImage scale_image(const RgbaImage& image, std::uint32_t size) {
  return scale_image(image, ImageFit{size, size});
}

RgbaImage scale_image(const RgbaImage& image, ImageFit size) {
  if (image.pixels.size() < std::size_t{image.width} * image.height * 4)
    return RgbaImage{size.width, size.height,
                     std::vector<std::uint8_t>(std::size_t{size.width} * size.height * 4)};
  return RgbaImage{
      size.width, size.height,
      scale_pixels(image.pixels.data(), image.width, image.height, size.width, size.height)};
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
