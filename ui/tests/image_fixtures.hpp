// Image files made in the test: a small PNG writer (every colour type and
// depth the tests need, interlaced or not, and headers that lie about their
// size), JPEGs from stb's writer and small writers of baseline, progressive
// and several-scan JPEGs.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <stb_image_write.h>
#include <zlib.h>

namespace kvx::fixtures {

using Bytes = std::vector<std::uint8_t>;

inline void put_be32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(v >> shift));
}

inline void add_chunk(Bytes& png, std::string_view type, const Bytes& data) {
  put_be32(png, std::uint32_t(data.size()));
  const std::size_t start = png.size();
  png.insert(png.end(), type.begin(), type.end());
  png.insert(png.end(), data.begin(), data.end());
  put_be32(png, std::uint32_t(crc32(0, png.data() + start, uInt(png.size() - start))));
}

inline Bytes zlib_compress(const Bytes& raw) {
  uLongf size = compressBound(uLong(raw.size()));
  Bytes out(size);
  if (compress2(out.data(), &size, raw.data(), uLong(raw.size()), 9) != Z_OK)
    throw std::runtime_error("compress2 failed");
  out.resize(size);
  return out;
}

struct TestImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t depth = 8;
  std::uint8_t colour_type = 6;  // 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
  bool interlaced = false;
  Bytes pixels{};        // rows packed as the file stores them, without filter bytes
  Bytes palette{};       // PLTE content
  Bytes transparency{};  // tRNS content
  bool varied_filters = false;
};

inline unsigned channels_of(std::uint8_t colour_type) {
  switch (colour_type) {
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 1;
  }
}

inline Bytes ihdr(std::uint32_t width, std::uint32_t height, std::uint8_t depth,
                  std::uint8_t colour_type, bool interlaced) {
  Bytes data;
  put_be32(data, width);
  put_be32(data, height);
  data.insert(data.end(), {depth, colour_type, 0, 0, std::uint8_t(interlaced ? 1 : 0)});
  return data;
}

// The scanlines of the image data: filter "none", or with `varied_filters`
// the five filters in turn, row by row (each pass of an interlaced picture
// starting again above a row of zeros).
inline Bytes png_scanlines(const TestImage& source) {
  const unsigned bits = channels_of(source.colour_type) * source.depth;
  const std::size_t stride = (std::size_t(source.width) * bits + 7) / 8;
  const std::size_t step = bits < 8 ? 1 : bits / 8;
  // Copies pixel x of `from` to pixel to_x of `to`, whole bytes or bits.
  auto copy_pixel = [&](const std::uint8_t* from, std::uint32_t x, std::uint8_t* to,
                        std::uint32_t to_x) {
    if (bits >= 8) {
      std::copy_n(from + x * step, step, to + to_x * step);
      return;
    }
    const unsigned mask = (1u << bits) - 1;
    const unsigned value = (from[x * bits / 8] >> (8 - bits - x * bits % 8)) & mask;
    to[to_x * bits / 8] |= std::uint8_t(value << (8 - bits - to_x * bits % 8));
  };
  auto paeth = [](int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
  };
  Bytes raw;
  // Appends the rows of one picture or pass, filtered.
  auto add_rows = [&](const std::vector<Bytes>& rows) {
    Bytes previous(rows.empty() ? 0 : rows[0].size(), 0);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const Bytes& row = rows[r];
      const std::uint8_t filter = source.varied_filters ? std::uint8_t(r % 5) : 0;
      raw.push_back(filter);
      for (std::size_t i = 0; i < row.size(); ++i) {
        const int a = i >= step ? row[i - step] : 0, b = previous[i],
                  c = i >= step ? previous[i - step] : 0;
        const int predicted = filter == 1   ? a
                              : filter == 2 ? b
                              : filter == 3 ? (a + b) / 2
                              : filter == 4 ? paeth(a, b, c)
                                            : 0;
        raw.push_back(std::uint8_t(row[i] - predicted));
      }
      previous = row;
    }
  };
  if (!source.interlaced) {
    std::vector<Bytes> rows;
    for (std::uint32_t y = 0; y < source.height; ++y)
      rows.emplace_back(source.pixels.begin() + y * stride,
                        source.pixels.begin() + (y + 1) * stride);
    add_rows(rows);
    return raw;
  }
  // Seven reduced pictures.
  static constexpr std::uint32_t kPasses[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8},
                                                  {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2},
                                                  {0, 1, 1, 2}};
  for (const auto& p : kPasses) {
    if (source.width <= p[0] || source.height <= p[1]) continue;
    const std::uint32_t pass_width = (source.width - p[0] + p[2] - 1) / p[2];
    std::vector<Bytes> rows;
    for (std::uint32_t y = p[1]; y < source.height; y += p[3]) {
      Bytes row((std::size_t(pass_width) * bits + 7) / 8, 0);
      for (std::uint32_t x = p[0], i = 0; x < source.width; x += p[2], ++i)
        copy_pixel(source.pixels.data() + y * stride, x, row.data(), i);
      rows.push_back(std::move(row));
    }
    add_rows(rows);
  }
  return raw;
}

// A PNG with the given header and chunks, its image data as given.
inline Bytes png_with_image_data(const TestImage& source, const Bytes& zlib_stream) {
  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  add_chunk(png, "IHDR",
            ihdr(source.width, source.height, source.depth, source.colour_type, source.interlaced));
  if (!source.palette.empty()) add_chunk(png, "PLTE", source.palette);
  if (!source.transparency.empty()) add_chunk(png, "tRNS", source.transparency);
  add_chunk(png, "IDAT", zlib_stream);
  add_chunk(png, "IEND", {});
  return png;
}

inline Bytes encode_png(const TestImage& source) {
  return png_with_image_data(source, zlib_compress(png_scanlines(source)));
}

// An 8-bit RGBA PNG of the given pixels.
inline Bytes rgba_png(std::uint32_t width, std::uint32_t height, Bytes pixels) {
  return encode_png({.width = width, .height = height, .pixels = std::move(pixels)});
}

inline void append_to(void* context, void* data, int size) {
  auto* out = static_cast<Bytes*>(context);
  auto* p = static_cast<std::uint8_t*>(data);
  out->insert(out->end(), p, p + size);
}

// A baseline colour JPEG of RGB pixels.
inline Bytes rgb_jpeg(int width, int height, const Bytes& rgb, int quality = 95) {
  Bytes out;
  if (!stbi_write_jpg_to_func(append_to, &out, width, height, 3, rgb.data(), quality))
    throw std::runtime_error("stbi_write_jpg_to_func failed");
  return out;
}

// Entropy-coded bits as a JPEG scan holds them: most significant bit first,
// a stuffed 0x00 after every 0xFF byte, the last byte filled up with ones.
struct JpegBits {
  Bytes& out;
  std::uint32_t bits = 0;
  int used = 0;
  void put(std::uint32_t value, int length) {
    for (int i = length - 1; i >= 0; --i) {
      bits = bits << 1 | ((value >> i) & 1);
      if (++used == 8) {
        out.push_back(std::uint8_t(bits));
        if (std::uint8_t(bits) == 0xFF) out.push_back(0x00);
        bits = 0;
        used = 0;
      }
    }
  }
  void flush() {
    if (used) put(0x7F, 8 - used);
  }
};

// A small baseline JPEG writer for what stb's writer does not write: grey,
// any sampling factors, restart intervals, chosen component ids. One
// quantisation table of one value for every coefficient, one DC table of
// 4-bit codes for every size and one AC table for every symbol: the first
// hundred symbols with 8-bit codes, the others with 12-bit ones (longer than
// the decoders' nine-bit lookup). Samples come from `sample(component, x,
// y)` in the component's own resolution, so a large picture is never held.
struct JpegSpec {
  std::uint16_t width = 16;
  std::uint16_t height = 16;
  std::vector<std::uint8_t> sampling = {0x22, 0x11, 0x11};  // one per component: h << 4 | v
  std::vector<std::uint8_t> ids = {1, 2, 3};
  std::uint16_t restart_interval = 0;
  std::uint8_t quantiser = 2;
};

// The quantised DCT coefficients of block (bx, by) of a component of
// comp_width × comp_height samples from `sample`, in zigzag order; samples
// past the edge repeat the last one. A flat block is only its DC value.
template <typename Sample>
void quantised_block(Sample& sample, int component, int bx, int by, int comp_width, int comp_height,
                     int quantiser, int (&coefficients)[64]) {
  double in[8][8], out[8][8];
  bool flat = true;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const int sx = std::min(bx * 8 + x, comp_width - 1),
                sy = std::min(by * 8 + y, comp_height - 1);
      in[y][x] = double(sample(component, sx, sy)) - 128;
      flat = flat && in[y][x] == in[0][0];
    }
  std::fill_n(coefficients, 64, 0);
  if (flat) {
    coefficients[0] = int(std::lround(in[0][0] * 8 / quantiser));
    return;
  }
  static constexpr std::uint8_t kZigzag[64] = {
      0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
      41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
      30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
  auto basis = [](int u, int x) {
    return (u == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * x + 1) * u * 3.14159265358979 / 16);
  };
  double rows[8][8];
  for (int y = 0; y < 8; ++y)
    for (int u = 0; u < 8; ++u) {
      rows[y][u] = 0;
      for (int x = 0; x < 8; ++x) rows[y][u] += in[y][x] * basis(u, x);
    }
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u) {
      out[v][u] = 0;
      for (int y = 0; y < 8; ++y) out[v][u] += rows[y][u] * basis(v, y);
    }
  for (int i = 0; i < 64; ++i)
    coefficients[i] = int(std::lround(out[kZigzag[i] / 8][kZigzag[i] % 8] / quantiser));
}

template <typename Sample>
Bytes encode_jpeg(const JpegSpec& spec, Sample sample) {
  const std::size_t count = spec.sampling.size();
  int h_max = 1, v_max = 1;
  for (std::uint8_t s : spec.sampling) {
    h_max = std::max(h_max, s >> 4);
    v_max = std::max(v_max, s & 15);
  }
  // The AC symbols: end of block, then by size and run, sixteen zeros last.
  Bytes ac_symbols = {0x00};
  for (int size = 1; size <= 10; ++size)
    for (int run = 0; run < 16; ++run) ac_symbols.push_back(std::uint8_t(run << 4 | size));
  ac_symbols.push_back(0xF0);
  std::uint16_t ac_code[256] = {}, ac_length[256] = {};
  for (std::size_t i = 0; i < ac_symbols.size(); ++i) {
    ac_code[ac_symbols[i]] = std::uint16_t(i < 100 ? i : (100 << 4) + (i - 100));
    ac_length[ac_symbols[i]] = i < 100 ? 8 : 12;
  }

  Bytes j = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
  j.insert(j.end(), {0xFF, 0xDB, 0x00, 0x43, 0x00});
  j.insert(j.end(), 64, spec.quantiser);
  j.insert(j.end(), {0xFF, 0xC0, 0x00, std::uint8_t(8 + 3 * count), 0x08,
                     std::uint8_t(spec.height >> 8), std::uint8_t(spec.height),
                     std::uint8_t(spec.width >> 8), std::uint8_t(spec.width), std::uint8_t(count)});
  for (std::size_t k = 0; k < count; ++k) j.insert(j.end(), {spec.ids[k], spec.sampling[k], 0x00});
  j.insert(j.end(),
           {0xFF, 0xC4, 0x00, 0x1F, 0x00, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  for (std::uint8_t i = 0; i < 12; ++i) j.push_back(i);
  const std::size_t ac_length_field = 2 + 17 + ac_symbols.size();
  j.insert(j.end(), {0xFF,
                     0xC4,
                     std::uint8_t(ac_length_field >> 8),
                     std::uint8_t(ac_length_field),
                     0x10,
                     0,
                     0,
                     0,
                     0,
                     0,
                     0,
                     0,
                     100,
                     0,
                     0,
                     0,
                     std::uint8_t(ac_symbols.size() - 100),
                     0,
                     0,
                     0,
                     0});
  j.insert(j.end(), ac_symbols.begin(), ac_symbols.end());
  if (spec.restart_interval)
    j.insert(j.end(), {0xFF, 0xDD, 0x00, 0x04, std::uint8_t(spec.restart_interval >> 8),
                       std::uint8_t(spec.restart_interval)});
  j.insert(j.end(), {0xFF, 0xDA, 0x00, std::uint8_t(6 + 2 * count), std::uint8_t(count)});
  for (std::size_t k = 0; k < count; ++k) j.insert(j.end(), {spec.ids[k], 0x00});
  j.insert(j.end(), {0x00, 0x3F, 0x00});

  JpegBits scan{j};
  auto put = [&](std::uint32_t value, int length) { scan.put(value, length); };
  auto flush = [&] { scan.flush(); };
  // Size category and the bits of a value, as the format codes them.
  auto magnitude = [](int value, int& size) {
    const int a = value < 0 ? -value : value;
    size = 0;
    while ((a >> size) != 0) ++size;
    return std::uint32_t(value < 0 ? value + (1 << size) - 1 : value);
  };
  std::vector<int> predictions(count, 0);
  auto block = [&](std::size_t k, int bx, int by, int comp_width, int comp_height) {
    int coefficients[64];
    quantised_block(sample, int(k), bx, by, comp_width, comp_height, spec.quantiser, coefficients);
    int size;
    const std::uint32_t dc = magnitude(coefficients[0] - predictions[k], size);
    predictions[k] = coefficients[0];
    put(std::uint32_t(size), 4);
    put(dc, size);
    int run = 0;
    for (int i = 1; i < 64; ++i) {
      if (coefficients[i] == 0) {
        ++run;
        continue;
      }
      for (; run >= 16; run -= 16) put(ac_code[0xF0], ac_length[0xF0]);
      const std::uint32_t value = magnitude(coefficients[i], size);
      const int symbol = run << 4 | size;
      put(ac_code[symbol], ac_length[symbol]);
      put(value, size);
      run = 0;
    }
    if (run) put(ac_code[0x00], ac_length[0x00]);
  };

  std::vector<int> comp_width(count), comp_height(count);
  for (std::size_t k = 0; k < count; ++k) {
    comp_width[k] = (spec.width * (spec.sampling[k] >> 4) + h_max - 1) / h_max;
    comp_height[k] = (spec.height * (spec.sampling[k] & 15) + v_max - 1) / v_max;
  }
  // One component: its blocks in rows; more: MCUs of h × v blocks each.
  const int mcus_across =
      count == 1 ? (comp_width[0] + 7) / 8 : (spec.width + 8 * h_max - 1) / (8 * h_max);
  const int mcus_down =
      count == 1 ? (comp_height[0] + 7) / 8 : (spec.height + 8 * v_max - 1) / (8 * v_max);
  const int mcus = mcus_across * mcus_down;
  for (int m = 0; m < mcus; ++m) {
    if (spec.restart_interval && m > 0 && m % spec.restart_interval == 0) {
      flush();
      j.insert(j.end(), {0xFF, std::uint8_t(0xD0 + (m / spec.restart_interval - 1) % 8)});
      std::fill(predictions.begin(), predictions.end(), 0);
    }
    const int mx = m % mcus_across, my = m / mcus_across;
    if (count == 1) {
      block(0, mx, my, comp_width[0], comp_height[0]);
      continue;
    }
    for (std::size_t k = 0; k < count; ++k) {
      const int h = spec.sampling[k] >> 4, v = spec.sampling[k] & 15;
      for (int y = 0; y < v; ++y)
        for (int x = 0; x < h; ++x) block(k, mx * h + x, my * v + y, comp_width[k], comp_height[k]);
    }
  }
  flush();
  j.insert(j.end(), {0xFF, 0xD9});
  return j;
}

// A JPEG of several scans, from the same transform as encode_jpeg: a
// progressive frame (DC scans with successive approximation, AC scans of a
// spectral band, refinement scans of both, end-of-band runs) or a
// sequential one whose components come in scans of their own. Blocks are
// transformed again for every scan, so that a large picture is never held.
struct JpegScan {
  std::vector<std::uint8_t> components;  // indices into the frame's
  std::uint8_t start = 0, end = 63;      // spectral band (zigzag order)
  std::uint8_t high = 0, low = 0;        // successive approximation bits
};

struct MultiScanSpec {
  JpegSpec frame{};
  bool progressive = true;
  // None: a DC scan of every component at half precision, AC scans of each
  // component's bands 1-5 and 6-63 at a quarter, then refinements of the
  // AC bands, of DC and of AC to full precision.
  std::vector<JpegScan> scans{};
  int adobe_transform = -1;  // an Adobe segment with this colour transform
};

inline std::vector<JpegScan> default_progressive_scans(std::size_t count) {
  std::vector<JpegScan> scans;
  JpegScan dc{.components = {}, .start = 0, .end = 0, .high = 0, .low = 1};
  for (std::size_t k = 0; k < count; ++k) dc.components.push_back(std::uint8_t(k));
  scans.push_back(dc);
  auto each = [&](std::uint8_t start, std::uint8_t end, std::uint8_t high, std::uint8_t low) {
    for (std::size_t k = 0; k < count; ++k)
      scans.push_back(
          {.components = {std::uint8_t(k)}, .start = start, .end = end, .high = high, .low = low});
  };
  each(1, 5, 0, 2);
  each(6, 63, 0, 2);
  each(1, 63, 2, 1);
  dc.high = 1;
  dc.low = 0;
  scans.push_back(dc);
  each(1, 63, 1, 0);
  return scans;
}

template <typename Sample>
Bytes encode_multiscan_jpeg(const MultiScanSpec& spec, Sample sample) {
  const JpegSpec& frame = spec.frame;
  const std::size_t count = frame.sampling.size();
  const std::vector<JpegScan> scans =
      spec.scans.empty() ? default_progressive_scans(count) : spec.scans;
  int h_max = 1, v_max = 1;
  for (std::uint8_t s : frame.sampling) {
    h_max = std::max(h_max, s >> 4);
    v_max = std::max(v_max, s & 15);
  }
  // AC symbols: the end-of-band runs, sixteen zeros, then by size and run.
  // The first hundred have 8-bit codes, the rest 12-bit ones.
  Bytes ac_symbols;
  for (int run = 0; run < 15; ++run) ac_symbols.push_back(std::uint8_t(run << 4));
  ac_symbols.push_back(0xF0);
  for (int size = 1; size <= 10; ++size)
    for (int run = 0; run < 16; ++run) ac_symbols.push_back(std::uint8_t(run << 4 | size));
  std::uint16_t ac_code[256] = {}, ac_length[256] = {};
  for (std::size_t i = 0; i < ac_symbols.size(); ++i) {
    ac_code[ac_symbols[i]] = std::uint16_t(i < 100 ? i : (100 << 4) + (i - 100));
    ac_length[ac_symbols[i]] = i < 100 ? 8 : 12;
  }

  Bytes j = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
  if (spec.adobe_transform >= 0)
    j.insert(j.end(), {0xFF, 0xEE, 0x00, 0x0E, 'A', 'd', 'o', 'b', 'e', 0x00, 0x64, 0, 0, 0, 0,
                       std::uint8_t(spec.adobe_transform)});
  j.insert(j.end(), {0xFF, 0xDB, 0x00, 0x43, 0x00});
  j.insert(j.end(), 64, frame.quantiser);
  j.insert(j.end(),
           {0xFF, std::uint8_t(spec.progressive ? 0xC2 : 0xC0), 0x00, std::uint8_t(8 + 3 * count),
            0x08, std::uint8_t(frame.height >> 8), std::uint8_t(frame.height),
            std::uint8_t(frame.width >> 8), std::uint8_t(frame.width), std::uint8_t(count)});
  for (std::size_t k = 0; k < count; ++k)
    j.insert(j.end(), {frame.ids[k], frame.sampling[k], 0x00});
  j.insert(j.end(),
           {0xFF, 0xC4, 0x00, 0x1F, 0x00, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  for (std::uint8_t i = 0; i < 12; ++i) j.push_back(i);
  const std::size_t ac_field = 2 + 17 + ac_symbols.size();
  j.insert(j.end(), {0xFF, 0xC4, std::uint8_t(ac_field >> 8), std::uint8_t(ac_field), 0x10});
  for (int length = 1; length <= 16; ++length)
    j.push_back(std::uint8_t(length == 8 ? 100 : length == 12 ? ac_symbols.size() - 100 : 0));
  j.insert(j.end(), ac_symbols.begin(), ac_symbols.end());
  if (frame.restart_interval)
    j.insert(j.end(), {0xFF, 0xDD, 0x00, 0x04, std::uint8_t(frame.restart_interval >> 8),
                       std::uint8_t(frame.restart_interval)});

  JpegBits scan{j};
  auto put = [&](std::uint32_t value, int length) { scan.put(value, length); };
  auto flush = [&] { scan.flush(); };
  auto symbol = [&](int s) { put(ac_code[s], ac_length[s]); };
  auto size_of = [](int magnitude) {
    int size = 0;
    while ((magnitude >> size) != 0) ++size;
    return size;
  };
  // The bits of a value of the given size, as the format codes them.
  auto value_bits = [](int value, int size) {
    return std::uint32_t(value < 0 ? value + (1 << size) - 1 : value);
  };

  std::vector<int> comp_width(count), comp_height(count);
  for (std::size_t k = 0; k < count; ++k) {
    comp_width[k] = (frame.width * (frame.sampling[k] >> 4) + h_max - 1) / h_max;
    comp_height[k] = (frame.height * (frame.sampling[k] & 15) + v_max - 1) / v_max;
  }
  for (const JpegScan& scan : scans) {
    j.insert(j.end(), {0xFF, 0xDA, 0x00, std::uint8_t(6 + 2 * scan.components.size()),
                       std::uint8_t(scan.components.size())});
    for (std::uint8_t k : scan.components) j.insert(j.end(), {frame.ids[k], 0x00});
    j.insert(j.end(), {scan.start, scan.end, std::uint8_t(scan.high << 4 | scan.low)});

    std::vector<int> predictions(count, 0);
    int eob_run = 0;
    std::vector<int> eob_bits;  // refinement bits of the blocks in the run
    auto end_run = [&] {
      if (eob_run == 0) return;
      const int n = size_of(eob_run) - 1;
      symbol(n << 4);
      put(std::uint32_t(eob_run - (1 << n)), n);
      for (int b : eob_bits) put(std::uint32_t(b), 1);
      eob_run = 0;
      eob_bits.clear();
    };
    auto block = [&](std::size_t k, int bx, int by) {
      int c[64];
      quantised_block(sample, int(k), bx, by, comp_width[k], comp_height[k], frame.quantiser, c);
      if (!spec.progressive) {  // a whole block
        const int size = size_of(std::abs(c[0] - predictions[k]));
        put(std::uint32_t(size), 4);
        put(value_bits(c[0] - predictions[k], size), size);
        predictions[k] = c[0];
        int run = 0;
        for (int i = 1; i < 64; ++i) {
          if (c[i] == 0) {
            ++run;
            continue;
          }
          for (; run >= 16; run -= 16) symbol(0xF0);
          const int s = size_of(std::abs(c[i]));
          symbol(run << 4 | s);
          put(value_bits(c[i], s), s);
          run = 0;
        }
        if (run) symbol(0x00);
        return;
      }
      if (scan.start == 0) {  // DC: its high bits first, then a bit at a time
        const int value = c[0] >> scan.low;
        if (scan.high == 0) {
          const int size = size_of(std::abs(value - predictions[k]));
          put(std::uint32_t(size), 4);
          put(value_bits(value - predictions[k], size), size);
          predictions[k] = value;
        } else {
          put(std::uint32_t(value & 1), 1);
        }
        return;
      }
      // AC values at this scan's precision, their sign kept.
      int magnitude[64] = {};
      for (int i = scan.start; i <= scan.end; ++i) magnitude[i] = std::abs(c[i]) >> scan.low;
      if (scan.high == 0) {
        int run = 0;
        for (int i = scan.start; i <= scan.end; ++i) {
          if (magnitude[i] == 0) {
            ++run;
            continue;
          }
          end_run();
          for (; run > 15; run -= 16) symbol(0xF0);
          const int s = size_of(magnitude[i]);
          symbol(run << 4 | s);
          put(value_bits(c[i] < 0 ? -magnitude[i] : magnitude[i], s), s);
          run = 0;
        }
        if (run > 0 && ++eob_run == 0x7FFF) end_run();
        return;
      }
      // Refinement: a new value of magnitude one is coded with the run of
      // zeros before it; values that were non-zero already give one bit
      // each, sent after the next code.
      int last_new = -1;
      for (int i = scan.start; i <= scan.end; ++i)
        if (magnitude[i] == 1) last_new = i;
      int run = 0;
      std::vector<int> pending;
      for (int i = scan.start; i <= scan.end; ++i) {
        if (magnitude[i] == 0) {
          ++run;
          continue;
        }
        while (run > 15 && i <= last_new) {
          end_run();
          symbol(0xF0);
          run -= 16;
          for (int b : pending) put(std::uint32_t(b), 1);
          pending.clear();
        }
        if (magnitude[i] > 1) {
          pending.push_back(magnitude[i] & 1);
          continue;
        }
        end_run();
        symbol(run << 4 | 1);
        put(c[i] < 0 ? 0 : 1, 1);
        for (int b : pending) put(std::uint32_t(b), 1);
        pending.clear();
        run = 0;
      }
      if (run > 0 || !pending.empty()) {
        ++eob_run;
        eob_bits.insert(eob_bits.end(), pending.begin(), pending.end());
        if (eob_run == 0x7FFF || eob_bits.size() > 900) end_run();
      }
    };

    // One component: its blocks in rows; more: MCUs of h × v blocks each.
    const bool single = scan.components.size() == 1;
    const std::size_t first = scan.components[0];
    const int mcus_across =
        single ? (comp_width[first] + 7) / 8 : (frame.width + 8 * h_max - 1) / (8 * h_max);
    const int mcus_down =
        single ? (comp_height[first] + 7) / 8 : (frame.height + 8 * v_max - 1) / (8 * v_max);
    for (int m = 0; m < mcus_across * mcus_down; ++m) {
      if (frame.restart_interval && m > 0 && m % frame.restart_interval == 0) {
        end_run();
        flush();
        j.insert(j.end(), {0xFF, std::uint8_t(0xD0 + (m / frame.restart_interval - 1) % 8)});
        std::fill(predictions.begin(), predictions.end(), 0);
      }
      const int mx = m % mcus_across, my = m / mcus_across;
      if (single) {
        block(first, mx, my);
        continue;
      }
      for (std::uint8_t k : scan.components) {
        const int h = frame.sampling[k] >> 4, v = frame.sampling[k] & 15;
        for (int y = 0; y < v; ++y)
          for (int x = 0; x < h; ++x) block(k, mx * h + x, my * v + y);
      }
    }
    end_run();
    flush();
  }
  j.insert(j.end(), {0xFF, 0xD9});
  return j;
}

// A one-component (grey) baseline JPEG of one 8 × 8 block of grey 128: one
// quantisation table, one DC and one AC Huffman table of a single one-bit
// code each, and the scan "DC difference 0, end of block". With
// `frame_components` 3 the frame declares two more components that no scan
// carries.
inline Bytes grey_jpeg(std::uint8_t frame_components = 1) {
  Bytes j = {0xFF, 0xD8};
  j.insert(j.end(), {0xFF, 0xDB, 0x00, 0x43, 0x00});
  j.insert(j.end(), 64, 1);
  // Start of frame: 8-bit samples, height 8, width 8, components 1:1.
  j.insert(j.end(), {0xFF, 0xC0, 0x00, std::uint8_t(8 + 3 * frame_components), 0x08, 0x00, 0x08,
                     0x00, 0x08, frame_components});
  for (std::uint8_t id = 1; id <= frame_components; ++id) j.insert(j.end(), {id, 0x11, 0x00});
  for (std::uint8_t table_class : {0x00, 0x10}) {
    j.insert(j.end(), {0xFF, 0xC4, 0x00, 0x14, table_class, 0x01});
    j.insert(j.end(), 15, 0);
    j.push_back(0x00);
  }
  j.insert(j.end(), {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});
  j.push_back(0x3F);  // bits 0 (DC) and 0 (end of block), padded with ones
  j.insert(j.end(), {0xFF, 0xD9});
  return j;
}

// A one-component progressive JPEG of one 8 × 8 block of grey 128: a first
// DC scan, a DC refinement scan and an AC scan ("end of block"), each naming
// the tables of its selector byte (DC table in the high half, AC table in the
// low half). The file defines DC table 0 before the first scan and AC table 0
// before the AC scan; the refinement reads raw bits and uses no table, so by
// default it names DC table 3, which no segment defines.
inline Bytes grey_progressive_jpeg(std::uint8_t dc_selector = 0x00,
                                   std::uint8_t refinement_selector = 0x30,
                                   std::uint8_t ac_selector = 0x00) {
  Bytes j = {0xFF, 0xD8};
  j.insert(j.end(), {0xFF, 0xDB, 0x00, 0x43, 0x00});
  j.insert(j.end(), 64, 1);
  j.insert(j.end(), {0xFF, 0xC2, 0x00, 0x0B, 0x08, 0x00, 0x08, 0x00, 0x08, 0x01, 0x01, 0x11, 0x00});
  auto table = [&](std::uint8_t class_and_id) {
    j.insert(j.end(), {0xFF, 0xC4, 0x00, 0x14, class_and_id, 0x01});
    j.insert(j.end(), 15, 0);
    j.push_back(0x00);
  };
  // Ss, Se, Ah/Al of the scan, then one bit 0 padded with ones.
  auto scan = [&](std::uint8_t selector, std::uint8_t start, std::uint8_t end, std::uint8_t bits) {
    j.insert(j.end(), {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, selector, start, end, bits, 0x7F});
  };
  table(0x00);
  scan(dc_selector, 0, 0, 0x00);
  scan(refinement_selector, 0, 0, 0x10);
  table(0x10);
  scan(ac_selector, 1, 63, 0x00);
  j.insert(j.end(), {0xFF, 0xD9});
  return j;
}

// Where each Huffman table of a JPEG starts: the byte with its class and id.
inline std::vector<std::size_t> jpeg_huffman_tables(const Bytes& j) {
  std::vector<std::size_t> tables;
  std::size_t pos = 2;
  while (pos + 4 <= j.size() && j[pos] == 0xFF && j[pos + 1] != 0xDA) {
    const std::size_t length = (std::size_t{j[pos + 2]} << 8) | j[pos + 3];
    if (j[pos + 1] == 0xC4) {
      for (std::size_t at = pos + 4; at + 17 <= pos + 2 + length;) {
        tables.push_back(at);
        std::size_t values = 0;
        for (std::size_t i = 1; i <= 16; ++i) values += j[at + i];
        at += 17 + values;
      }
    }
    pos += 2 + length;
  }
  return tables;
}

// Offset of the start-of-frame segment's height field in grey_jpeg().
inline constexpr std::size_t kGreyJpegHeightOffset = 2 + 4 + 1 + 64 + 5;

}  // namespace kvx::fixtures
