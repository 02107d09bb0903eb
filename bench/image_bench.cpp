// A repository picture far larger than it is shown: an icon or screenshot of
// 11,000 × 11,000 pixels in one colour (a PNG of about 470 KB, inside every
// limit), from its file to a texture:
// - the decoding thread's part (decode, scale down to what is shown,
//   premultiply) and the UI thread's part (the texture upload's own work:
//   back to straight alpha and the pixels handed over, here a copy), the
//   latter as the counter "ui_stall_ms";
// - the peak memory growth over the whole way ("peak_growth_MB", from the
//   process's peak resident size, reset before) and what stays held
//   afterwards ("kept_MB").
// Argument 0 is the way the window used to go (the picture decoded whole
// and uploaded whole), 1 an icon fitted to its cap, 2 a screenshot fitted
// to a 1920 × 1080 screen.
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
  const std::vector<std::uint8_t>& png = big_png();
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
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
