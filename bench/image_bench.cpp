// A repository picture far larger than it is shown: an icon or screenshot of
// 11,000 × 11,000 pixels in one colour (a PNG of about 480 KB, inside every
// limit), from its file to a texture:
// - the decoding thread's part (decode, scale down to what is shown,
//   premultiply) and the UI thread's part (the texture upload's own work:
//   back to straight alpha and the pixels handed over, here a copy), the
//   latter as the counter "ui_stall_ms";
// - the peak memory growth over the whole way ("peak_growth_MB", from the
//   process's peak resident size, reset before) and what stays held
//   afterwards ("kept_MB").
// "way" 0 is the way the window used to go (the picture decoded whole and
// uploaded whole), 1 an icon fitted to its cap, 2 a screenshot fitted to a
// 1920 × 1080 screen. "jpeg" 0 is the PNG, which is read straight into its
// fitted size; 1 the same picture as a baseline JPEG (about 1.4 MB), which
// is likewise read a row of MCUs at a time into its fitted size; 2 as a
// progressive JPEG (about 1.4 MB), which is read at the fewest eighths of
// its size that cover the fitted one, keeping only the coefficients that
// takes; 3 the same at a progressive photo's size, 7,000 × 7,000 (way 0
// for it shows what the whole decode held).
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "launcher/src/repo/repo_jobs.hpp"
#include "ui/src/images.hpp"
#include "ui/src/textures.hpp"

namespace {

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void chunk(std::vector<std::uint8_t>& out, const char* type,
           const std::vector<std::uint8_t>& data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put32(out, static_cast<std::uint32_t>(crc32(0, out.data() + start, out.size() - start)));
}

// An RGBA PNG of one colour, compressed row by row so that the whole picture
// is never held.
std::vector<std::uint8_t> solid_png(std::uint32_t side) {
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<std::uint8_t> header;
  put32(header, side);
  put32(header, side);
  header.insert(header.end(), {8, 6, 0, 0, 0});
  chunk(png, "IHDR", header);
  std::vector<std::uint8_t> row(1 + std::size_t{side} * 4);
  for (std::size_t i = 1; i < row.size(); i += 4) {
    row[i] = 40;
    row[i + 1] = 120;
    row[i + 2] = 220;
    row[i + 3] = 200;
  }
  z_stream z{};
  deflateInit(&z, 9);
  std::vector<std::uint8_t> compressed;
  std::array<std::uint8_t, 65536> out{};
  for (std::uint32_t y = 0; y <= side; ++y) {
    const bool last = y == side;
    z.next_in = last ? nullptr : row.data();
    z.avail_in = last ? 0 : static_cast<uInt>(row.size());
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      compressed.insert(compressed.end(), out.data(), out.data() + out.size() - z.avail_out);
    } while (z.avail_out == 0 || (last && z.avail_in != 0));
  }
  deflateEnd(&z);
  chunk(png, "IDAT", compressed);
  chunk(png, "IEND", {});
  return png;
}

const std::vector<std::uint8_t>& big_png() {
  static const std::vector<std::uint8_t> png = solid_png(11000);
  return png;
}

// A baseline colour JPEG of one grey: three components, one quantisation
// table of ones, one DC and one AC Huffman table of a single one-bit code
// each, and every block "DC difference 0, end of block" (two zero bits).
std::vector<std::uint8_t> solid_jpeg(std::uint32_t side) {
  std::vector<std::uint8_t> j = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
  j.insert(j.end(), 64, 1);
  const auto hi = static_cast<std::uint8_t>(side >> 8), lo = static_cast<std::uint8_t>(side);
  j.insert(j.end(), {0xFF, 0xC0, 0x00, 0x11, 0x08, hi, lo, hi, lo, 0x03});
  for (std::uint8_t id = 1; id <= 3; ++id) j.insert(j.end(), {id, 0x11, 0x00});
  for (std::uint8_t table_class : {0x00, 0x10}) {
    j.insert(j.end(), {0xFF, 0xC4, 0x00, 0x14, table_class, 0x01});
    j.insert(j.end(), 15, 0);
    j.push_back(0x00);
  }
  j.insert(j.end(),
           {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00, 0x3F, 0x00});
  const std::uint64_t blocks_per_side = (side + 7) / 8;
  const std::uint64_t bits = blocks_per_side * blocks_per_side * 3 * 2;
  j.insert(j.end(), bits / 8, 0x00);
  if (bits % 8 != 0) j.push_back(static_cast<std::uint8_t>(0xFF >> (bits % 8)));
  j.insert(j.end(), {0xFF, 0xD9});
  return j;
}

const std::vector<std::uint8_t>& big_jpeg() {
  static const std::vector<std::uint8_t> jpeg = solid_jpeg(11000);
  return jpeg;
}

// The same grey as a progressive JPEG in the scans a photo's encoder
// writes: DC at half precision for all three components, its refinement,
// then for each component its AC band at half precision and its
// refinement, every block of them in end-of-band runs. The DC table has a
// one-bit code for "difference 0", the AC table 4-bit codes for the run
// lengths.
std::vector<std::uint8_t> solid_progressive_jpeg(std::uint32_t side) {
  std::vector<std::uint8_t> j = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
  j.insert(j.end(), 64, 1);
  const auto hi = static_cast<std::uint8_t>(side >> 8), lo = static_cast<std::uint8_t>(side);
  j.insert(j.end(), {0xFF, 0xC2, 0x00, 0x11, 0x08, hi, lo, hi, lo, 0x03});
  for (std::uint8_t id = 1; id <= 3; ++id) j.insert(j.end(), {id, 0x11, 0x00});
  j.insert(j.end(), {0xFF, 0xC4, 0x00, 0x14, 0x00, 0x01});
  j.insert(j.end(), 15, 0);
  j.push_back(0x00);
  j.insert(j.end(),
           {0xFF, 0xC4, 0x00, 0x22, 0x10, 0, 0, 0, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  for (std::uint8_t run = 0; run < 15; ++run) j.push_back(static_cast<std::uint8_t>(run << 4));

  std::uint32_t bits = 0;
  int used = 0;
  auto put = [&](std::uint32_t value, int length) {
    for (int i = length - 1; i >= 0; --i) {
      bits = bits << 1 | ((value >> i) & 1);
      if (++used == 8) {
        j.push_back(static_cast<std::uint8_t>(bits));
        if (static_cast<std::uint8_t>(bits) == 0xFF) j.push_back(0x00);
        bits = 0;
        used = 0;
      }
    }
  };
  auto end_scan = [&] {
    if (used) put(0x7F, 8 - used);
  };
  const std::uint64_t blocks = std::uint64_t{(side + 7) / 8} * ((side + 7) / 8);
  auto dc_scan = [&](std::uint8_t approximation) {
    j.insert(j.end(), {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00,
                       approximation});
    for (std::uint64_t i = 0; i < blocks * 3; ++i) put(0, 1);  // difference 0, or bit 0
    end_scan();
  };
  auto ac_scan = [&](std::uint8_t id, std::uint8_t approximation) {
    j.insert(j.end(), {0xFF, 0xDA, 0x00, 0x08, 0x01, id, 0x00, 0x01, 0x3F, approximation});
    for (std::uint64_t left = blocks; left > 0;) {
      const auto run = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, 0x7FFF));
      int n = 0;
      while ((run >> (n + 1)) != 0) ++n;
      put(static_cast<std::uint32_t>(n), 4);
      put(run - (1u << n), n);
      left -= run;
    }
    end_scan();
  };
  dc_scan(0x01);
  dc_scan(0x10);
  for (std::uint8_t id = 1; id <= 3; ++id) ac_scan(id, 0x01);
  for (std::uint8_t id = 1; id <= 3; ++id) ac_scan(id, 0x10);
  j.insert(j.end(), {0xFF, 0xD9});
  return j;
}

const std::vector<std::uint8_t>& big_progressive_jpeg(std::uint32_t side) {
  static const std::vector<std::uint8_t> big = solid_progressive_jpeg(11000);
  static const std::vector<std::uint8_t> photo = solid_progressive_jpeg(7000);
  return side == 11000 ? big : photo;
}

// Resident and peak resident sizes of the process in bytes.
std::uint64_t status_kb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::string(field).size()));
  return 0;
}
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// What the window's uploader does on the UI thread: the pixels back to
// straight alpha in a copy, handed to the renderer (kept here).
class CopyingUploader final : public kvx::TextureUploader {
 public:
  kvx::TextureId create_texture(std::string_view, const kvx::ColorImage& image,
                                const kvx::TextureOptions&) override {
    std::vector<std::uint8_t> pixels(image.pixels);
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
      const unsigned a = pixels[i + 3];
      if (a == 0 || a == 255) continue;
      for (std::size_t c = 0; c < 3; ++c)
        pixels[i + c] =
            static_cast<std::uint8_t>(std::min(255u, (pixels[i + c] * 255u + a / 2) / a));
    }
    held_ = std::move(pixels);
    return ++next_;
  }
  void free_texture(kvx::TextureId) noexcept override {}
  std::size_t held() const { return held_.size(); }

 private:
  std::vector<std::uint8_t> held_;
  kvx::TextureId next_ = 0;
};

void BigPictureToTexture(benchmark::State& state) {
  const std::vector<std::uint8_t>& png =
      state.range(1) == 0   ? big_png()
      : state.range(1) == 1 ? big_jpeg()
                            : big_progressive_jpeg(state.range(1) == 2 ? 11000 : 7000);
  const int way = static_cast<int>(state.range(0));
  double ui_ms = 0, decode_ms = 0, peak_mb = 0, kept_mb = 0;
  std::uint32_t width = 0, height = 0;
  for (auto _ : state) {
    auto uploader = std::make_shared<CopyingUploader>();
    kvx::TextureManager textures(uploader);
    const std::uint64_t before = status_kb("VmRSS:");
    reset_peak();
    const auto start = std::chrono::steady_clock::now();
    std::optional<kvx::ColorImage> image;
    if (way == 0)
      image = kvx::load_color_image(png);
    else
      image = kvx::load_color_image_fitted(
          png, way == 1 ? kvx::ImageFit{kvx::kIconTextureSize, kvx::kIconTextureSize}
                        : kvx::ImageFit{1920, 1080});
    const auto decoded = std::chrono::steady_clock::now();
    if (!image) {
      state.SkipWithError("the picture did not decode");
      return;
    }
    std::optional<kvx::TextureHandle> texture =
        kvx::register_texture(textures, "bench", *image, kvx::TextureOptions{});
    const auto uploaded = std::chrono::steady_clock::now();
    width = texture->width();
    height = texture->height();
    image.reset();
    const std::uint64_t peak = status_kb("VmHWM:");
    const std::uint64_t after = status_kb("VmRSS:");
    decode_ms = std::chrono::duration<double, std::milli>(decoded - start).count();
    ui_ms = std::chrono::duration<double, std::milli>(uploaded - decoded).count();
    peak_mb = static_cast<double>(peak > before ? peak - before : 0) / 1024.0;
    kept_mb = static_cast<double>(after > before ? after - before : 0) / 1024.0;
    benchmark::DoNotOptimize(uploader->held());
  }
  state.counters["file_KB"] = static_cast<double>(png.size()) / 1024.0;
  state.counters["texture_w"] = width;
  state.counters["texture_h"] = height;
  state.counters["decode_ms"] = decode_ms;
  state.counters["ui_stall_ms"] = ui_ms;
  state.counters["peak_growth_MB"] = peak_mb;
  state.counters["kept_MB"] = kept_mb;
}
BENCHMARK(BigPictureToTexture)
    ->ArgNames({"way", "jpeg"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({1, 2})
    ->Args({2, 2})
    ->Args({0, 3})
    ->Args({1, 3})
    ->Args({2, 3})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
