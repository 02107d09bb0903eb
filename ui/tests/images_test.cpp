#include "ui/src/images.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <stb_image.h>
#include <zlib.h>

#include "ui/tests/image_fixtures.hpp"

namespace kvx {
namespace {

using fixtures::Bytes;
using fixtures::TestImage;

// The process's highest virtual size so far, in bytes. A decoder that
// allocates for a huge image raises it even when it frees at once.
std::uint64_t peak_virtual_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmPeak:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  ADD_FAILURE() << "no VmPeak in /proc/self/status";
  return 0;
}

bool stb_decodes(const Bytes& bytes) {
  int w, h, n;
  stbi_uc* p = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &n, 4);
  stbi_image_free(p);
  return p != nullptr;
}

// Every colour type and depth comes out as 8-bit RGBA of the same size.
struct FormatCase {
  const char* name;
  TestImage source;
  Bytes expected;
};

TEST(DecodeImageRgba, EveryPngColourTypeAndDepthGivesEightBitRgba) {
  const std::vector<FormatCase> cases = {
      {"1x1 RGBA", {.width = 1, .height = 1, .pixels = {10, 20, 30, 40}}, {10, 20, 30, 40}},
      // 16-bit channels: values v × 257 come back as v.
      {"16-bit RGB",
       {.width = 2,
        .height = 1,
        .depth = 16,
        .colour_type = 2,
        .pixels = {0x00, 0x00, 0xFF, 0xFF, 0x80, 0x80, 0x12, 0x12, 0x34, 0x34, 0x56, 0x56}},
       {0, 255, 128, 255, 0x12, 0x34, 0x56, 255}},
      {"16-bit RGBA",
       {.width = 1,
        .height = 1,
        .depth = 16,
        .colour_type = 6,
        .pixels = {0xFF, 0xFF, 0x00, 0x00, 0x40, 0x40, 0x80, 0x80}},
       {255, 0, 0x40, 0x80}},
      {"16-bit grey and alpha",
       {.width = 1, .height = 1, .depth = 16, .colour_type = 4, .pixels = {0x20, 0x20, 0xFF, 0xFF}},
       {0x20, 0x20, 0x20, 255}},
      // 4-bit palette, 3 pixels a row (odd, so rows end in half a byte);
      // entry 1 half transparent, entry 2 beyond tRNS and so opaque.
      {"4-bit palette with transparency",
       {.width = 3,
        .height = 2,
        .depth = 4,
        .colour_type = 3,
        .pixels = {0x01, 0x20, 0x21, 0x00},
        .palette = {255, 0, 0, 0, 255, 0, 0, 0, 255},
        .transparency = {255, 128}},
       {255, 0, 0,   255, 0, 255, 0, 128, 0,   0, 255, 255,  //
        0,   0, 255, 255, 0, 255, 0, 128, 255, 0, 0,   255}},
      {"8-bit palette without transparency",
       {.width = 2,
        .height = 1,
        .depth = 8,
        .colour_type = 3,
        .pixels = {1, 0},
        .palette = {1, 2, 3, 4, 5, 6}},
       {4, 5, 6, 255, 1, 2, 3, 255}},
      {"8-bit grey",
       {.width = 2, .height = 1, .colour_type = 0, .pixels = {0, 200}},
       {0, 0, 0, 255, 200, 200, 200, 255}},
      // Interlaced: the size of the seven reduced pictures must be accepted.
      {"interlaced RGB",
       {.width = 5,
        .height = 3,
        .colour_type = 2,
        .interlaced = true,
        .pixels =
            [] {
              Bytes p;
              for (int i = 0; i < 5 * 3 * 3; ++i) p.push_back(std::uint8_t(i * 5));
              return p;
            }()},
       [] {
         Bytes p;
         for (int i = 0; i < 5 * 3; ++i)
           p.insert(p.end(), {std::uint8_t(i * 15), std::uint8_t(i * 15 + 5),
                              std::uint8_t(i * 15 + 10), 255});
         return p;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = decode_image_rgba(fixtures::encode_png(c.source));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, c.source.width);
    EXPECT_EQ(image->height, c.source.height);
    EXPECT_EQ(image->pixels, c.expected);
  }
}

TEST(DecodeImageRgba, JpegsGiveOpaquePixels) {
  // Colour: a flat colour survives the lossy round trip closely.
  Bytes rgb;
  for (int i = 0; i < 16 * 8; ++i) rgb.insert(rgb.end(), {200, 40, 90});
  auto colour = decode_image_rgba(fixtures::rgb_jpeg(16, 8, rgb));
  ASSERT_TRUE(colour);
  EXPECT_EQ(colour->width, 16u);
  EXPECT_EQ(colour->height, 8u);
  ASSERT_EQ(colour->pixels.size(), 16u * 8u * 4u);
  for (std::size_t i = 0; i < colour->pixels.size(); i += 4) {
    EXPECT_NEAR(colour->pixels[i], 200, 4);
    EXPECT_NEAR(colour->pixels[i + 1], 40, 4);
    EXPECT_NEAR(colour->pixels[i + 2], 90, 4);
    EXPECT_EQ(colour->pixels[i + 3], 255);
  }

  // Grey, one component: red = green = blue.
  auto grey = decode_image_rgba(fixtures::grey_jpeg());
  ASSERT_TRUE(grey);
  EXPECT_EQ(grey->width, 8u);
  EXPECT_EQ(grey->height, 8u);
  for (std::size_t i = 0; i < grey->pixels.size(); i += 4)
    EXPECT_EQ(Bytes(grey->pixels.begin() + i, grey->pixels.begin() + i + 4),
              (Bytes{128, 128, 128, 255}));
}

TEST(DecodeImageRgba, OnlyPngAndJpegAreUnderstood) {
  // A 1 × 1 GIF and a BMP that the decoder library itself would read.
  const Bytes gif = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80,
                     0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04,
                     0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x01,
                     0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
  Bytes bmp;
  const Bytes red = {255, 0, 0};
  ASSERT_TRUE(stbi_write_bmp_to_func(fixtures::append_to, &bmp, 1, 1, 3, red.data()));
  ASSERT_TRUE(stb_decodes(gif));
  ASSERT_TRUE(stb_decodes(bmp));

  const Bytes webp = {'R', 'I', 'F', 'F', 0x1A, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'};
  const std::string text = "<svg xmlns='http://www.w3.org/2000/svg'/>";
  for (const Bytes& bytes : {gif, bmp, webp, Bytes{}, Bytes(text.begin(), text.end())})
    EXPECT_FALSE(decode_image_rgba(bytes));
}

TEST(DecodeImageRgba, TruncatedOrDamagedFilesGiveNone) {
  Bytes pixels;
  for (int i = 0; i < 4 * 4 * 4; ++i) pixels.push_back(std::uint8_t(i * 3));
  const Bytes png = fixtures::rgba_png(4, 4, pixels);
  Bytes rgb;
  for (int i = 0; i < 16 * 16 * 3; ++i) rgb.push_back(std::uint8_t(i * 37));
  const Bytes jpeg = fixtures::rgb_jpeg(16, 16, rgb);
  ASSERT_TRUE(decode_image_rgba(png));
  ASSERT_TRUE(decode_image_rgba(jpeg));

  // Every cut, the end chunk's last byte and the JPEG's end marker included.
  // The fitted load reads PNGs by itself; it refuses the same files.
  auto refused = [](std::span<const std::uint8_t> bytes) {
    return !decode_image_rgba(bytes) && !load_color_image_fitted(bytes, ImageFit{2, 2}) &&
           !load_color_image_fitted(bytes, ImageFit{100, 100});
  };
  for (const Bytes* file : {&png, &jpeg})
    for (std::size_t cut = 0; cut < file->size(); ++cut)
      EXPECT_TRUE(refused(std::span(file->data(), cut))) << "cut at " << cut;

  // PNG: a changed byte in the header or the image data (the chunk's CRC no
  // longer matches), image data that is not a zlib stream, and image data
  // that ends early although its chunk is whole.
  const std::size_t header_width = 8 + 8 + 3;
  const std::size_t image_data = 8 + 25 + 8 + 2;
  std::vector<std::pair<const char*, Bytes>> damaged;
  damaged.emplace_back("header byte", png);
  damaged.back().second[header_width] ^= 0x01;
  damaged.emplace_back("image data byte", png);
  damaged.back().second[image_data] ^= 0x40;
  damaged.emplace_back("not zlib",
                       fixtures::png_with_image_data({.width = 4, .height = 4}, Bytes(40, 0x55)));
  Bytes scanlines = fixtures::png_scanlines({.width = 4, .height = 4, .pixels = pixels});
  Bytes short_stream = fixtures::zlib_compress(scanlines);
  short_stream.resize(short_stream.size() / 2);
  damaged.emplace_back("stream ends early",
                       fixtures::png_with_image_data({.width = 4, .height = 4}, short_stream));
  // JPEG: a lossless frame, which baseline decoders do not read; a frame with
  // no image data; a frame of three components of which the scan carries
  // one. The decoder alone would paint the last two from leftover memory.
  Bytes lossless = fixtures::grey_jpeg();
  lossless[fixtures::kGreyJpegHeightOffset - 4] = 0xC3;
  damaged.emplace_back("lossless JPEG", lossless);
  Bytes no_scan = fixtures::grey_jpeg();
  no_scan.erase(no_scan.end() - 13, no_scan.end() - 2);
  damaged.emplace_back("JPEG without a scan", no_scan);
  damaged.emplace_back("JPEG components without a scan", fixtures::grey_jpeg(3));
  for (const auto& [name, bytes] : damaged) EXPECT_TRUE(refused(bytes)) << name;
}

// The decoder keeps no cleared Huffman tables: a scan that decodes with a
// table the file has not defined before it would paint leftover memory.
TEST(DecodeImageRgba, ScansWithUndefinedHuffmanTablesAreRefused) {
  auto all_grey = [](const std::optional<RgbaImage>& image) {
    return image && image->width == 8 && image->height == 8 &&
           std::all_of(image->pixels.begin(), image->pixels.end(),
                       [&](std::uint8_t v) { return v == 255 || (v >= 127 && v <= 129); });
  };
  // What a good file looks like; a progressive refinement scan reads raw
  // bits, so the table it names needs no definition.
  ASSERT_TRUE(all_grey(decode_image_rgba(fixtures::grey_jpeg())));
  ASSERT_TRUE(all_grey(decode_image_rgba(fixtures::grey_progressive_jpeg())));
  Bytes rgb;
  for (int i = 0; i < 16 * 16 * 3; ++i) rgb.push_back(std::uint8_t(i * 37));
  const Bytes colour = fixtures::rgb_jpeg(16, 16, rgb);
  const std::vector<std::size_t> colour_tables = fixtures::jpeg_huffman_tables(colour);
  ASSERT_EQ(colour_tables.size(), 4u);
  ASSERT_TRUE(decode_image_rgba(colour));

  std::vector<std::pair<const char*, Bytes>> files;
  // The colour file's second DC table renamed: its colour scan names DC
  // table 1, which is now never defined.
  files.emplace_back("baseline, a DC table renamed", colour);
  for (std::size_t at : colour_tables)
    if (colour[at] == 0x01) files.back().second[at] = 0x02;
  Bytes no_ac = fixtures::grey_jpeg();
  const std::vector<std::size_t> grey_tables = fixtures::jpeg_huffman_tables(no_ac);
  ASSERT_EQ(grey_tables.size(), 2u);
  no_ac.erase(no_ac.begin() + std::ptrdiff_t(grey_tables[1]) - 4,
              no_ac.begin() + std::ptrdiff_t(grey_tables[1]) + 17 + 1);
  files.emplace_back("baseline without its AC table", no_ac);
  // The same tables, but only after the scan that needs them.
  Bytes late = fixtures::grey_jpeg();
  const Bytes tables(late.begin() + std::ptrdiff_t(grey_tables[0]) - 4,
                     late.begin() + std::ptrdiff_t(grey_tables[1]) + 18);
  late.erase(late.begin() + std::ptrdiff_t(grey_tables[0]) - 4,
             late.begin() + std::ptrdiff_t(grey_tables[1]) + 18);
  late.insert(late.end() - 2, tables.begin(), tables.end());
  files.emplace_back("baseline with its tables after the scan", late);
  files.emplace_back("progressive DC scan naming DC table 2",
                     fixtures::grey_progressive_jpeg(0x20));
  files.emplace_back("progressive AC scan naming AC table 1",
                     fixtures::grey_progressive_jpeg(0x00, 0x30, 0x01));
  files.emplace_back("a table id beyond the four",
                     fixtures::grey_progressive_jpeg(0x00, 0x30, 0x05));
  for (const auto& [name, bytes] : files) EXPECT_FALSE(decode_image_rgba(bytes)) << name;
}

// Files whose headers promise far more than they hold are refused before the
// decoder allocates for them.
TEST(DecodeImageRgba, OversizedClaimsAreRefusedWithoutAllocating) {
  const Bytes small_stream = fixtures::zlib_compress(Bytes(64, 0));
  std::vector<std::pair<const char*, Bytes>> claims;
  // 16384 × 12000 pixels: 786 MB of RGBA, over the 512 MiB limit but under
  // what the decoder would refuse by itself. A 20000 × 20000 grey JPEG: 1.6 GB
  // as RGBA.
  claims.emplace_back("PNG of 16384 x 12000", fixtures::png_with_image_data(
                                                  {.width = 16384, .height = 12000}, small_stream));
  Bytes huge_jpeg = fixtures::grey_jpeg();
  for (std::size_t at : {fixtures::kGreyJpegHeightOffset, fixtures::kGreyJpegHeightOffset + 2}) {
    huge_jpeg[at] = 20000 >> 8;
    huge_jpeg[at + 1] = 20000 & 0xFF;
  }
  claims.emplace_back("JPEG of 20000 x 20000", huge_jpeg);
  // A small image whose data chunk claims 2 GiB.
  Bytes long_chunk = fixtures::rgba_png(1, 1, {1, 2, 3, 4});
  long_chunk[33] = 0x7F;
  long_chunk[34] = 0xFF;
  long_chunk[35] = 0xFF;
  long_chunk[36] = 0xF0;
  claims.emplace_back("data chunk claiming 2 GiB", long_chunk);

  for (const auto& [name, bytes] : claims) {
    const std::uint64_t before = peak_virtual_bytes();
    EXPECT_FALSE(decode_image_rgba(bytes)) << name;
    EXPECT_LT(peak_virtual_bytes() - before, 100u << 20) << name;
  }

  // Image data that inflates to more than its 4 × 4 header needs.
  const Bytes too_much = fixtures::png_with_image_data({.width = 4, .height = 4},
                                                       fixtures::zlib_compress(Bytes(1 << 20, 0)));
  EXPECT_FALSE(decode_image_rgba(too_much));
  EXPECT_FALSE(load_color_image_fitted(too_much, ImageFit{2, 2}));
}

TEST(DecodeImageRgba, ByteLimitCountsRgbaAtTheFilesDepth) {
  Bytes pixels(4 * 4 * 4, 7);
  const Bytes eight_bit = fixtures::rgba_png(4, 4, pixels);
  const Bytes sixteen_bit =
      fixtures::encode_png({.width = 4, .height = 4, .depth = 16, .pixels = Bytes(4 * 4 * 8, 7)});
  struct Case {
    const Bytes* file;
    std::uint64_t limit;
    bool decodes;
  };
  for (const Case& c : {Case{&eight_bit, 64, true}, Case{&eight_bit, 63, false},
                        Case{&sixteen_bit, 128, true}, Case{&sixteen_bit, 127, false}}) {
    EXPECT_EQ(decode_image_rgba(*c.file, c.limit).has_value(), c.decodes)
        << (c.file == &eight_bit ? "8-bit" : "16-bit") << " limit " << c.limit;
  }
}

TEST(LoadColorImage, PremultipliesEachColourChannelByAlpha) {
  const Bytes unmultiplied = {255, 0,   0,   128, 200, 100, 50, 0,   10, 20,  30,  255,
                              255, 255, 255, 1,   1,   1,   1,  127, 3,  128, 254, 128};
  const Bytes premultiplied = {128, 0, 0, 128, 0, 0, 0, 0,   10, 20, 30,  255,
                               1,   1, 1, 1,   0, 0, 0, 127, 2,  64, 127, 128};
  auto image = load_color_image(fixtures::rgba_png(6, 1, unmultiplied));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 6u);
  EXPECT_EQ(image->height, 1u);
  EXPECT_EQ(image->pixels, premultiplied);

  EXPECT_FALSE(load_color_image(Bytes{0x89, 'P', 'N', 'G'}));
}

TEST(FittedSize, ScalesDownToTheBoxKeepingProportions) {
  const struct {
    std::uint32_t width, height;
    ImageFit box, fitted;
  } cases[] = {
      {100, 50, {200, 200}, {100, 50}},          // fits: as it is, never larger
      {200, 200, {200, 200}, {200, 200}},        // exactly the box
      {11000, 11000, {136, 136}, {136, 136}},    // a huge icon
      {20000, 100, {16384, 2160}, {16384, 82}},  // wider than the largest texture
      {1000, 4000, {1920, 1080}, {270, 1080}},   // taller than the screen
      {100000, 1, {1024, 1024}, {1024, 1}},      // never below one pixel
      {50, 50, {0, 0}, {1, 1}},                  // a side of 0 counts as 1
      {0, 10, {100, 100}, {0, 0}},               // no picture
  };
  for (const auto& c : cases)
    EXPECT_EQ(fitted_size(c.width, c.height, c.box), c.fitted) << c.width << "x" << c.height;
}

TEST(LoadColorImageFitted, AveragesALargerPictureDownAndKeepsASmallerOne) {
  // Left half opaque red, right half transparent: scaled to two pixels
  // across, each half becomes one pixel; scaled to one, the transparent half
  // adds no colour, only transparency.
  Bytes pixels;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) {
      const Bytes px = x < 4 ? Bytes{255, 0, 0, 255} : Bytes{0, 0, 255, 0};
      pixels.insert(pixels.end(), px.begin(), px.end());
    }
  const Bytes png = fixtures::rgba_png(8, 4, pixels);

  auto halves = load_color_image_fitted(png, ImageFit{2, 2});
  ASSERT_TRUE(halves);
  EXPECT_EQ(halves->width, 2u);
  EXPECT_EQ(halves->height, 1u);
  EXPECT_EQ(halves->pixels, (Bytes{255, 0, 0, 255, 0, 0, 0, 0}));

  auto one = load_color_image_fitted(png, ImageFit{1, 1});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->pixels, (Bytes{127, 0, 0, 127}));  // premultiplied: 255 × 127 / 255

  auto whole = load_color_image_fitted(png, ImageFit{100, 100});
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->width, 8u);
  EXPECT_EQ(whole->pixels, load_color_image(png)->pixels);

  // The limit is still told from the header, before anything is decoded.
  EXPECT_FALSE(load_color_image_fitted(png, ImageFit{2, 2}, 8 * 4 * 4 - 1));
  EXPECT_FALSE(load_color_image_fitted(Bytes{0x89, 'P', 'N', 'G'}, ImageFit{2, 2}));
}

// Bytes of a fixed pseudo-random sequence.
Bytes noise(std::size_t size, std::uint32_t seed) {
  Bytes out(size);
  for (auto& b : out) {
    seed = seed * 1664525u + 1013904223u;
    b = std::uint8_t(seed >> 24);
  }
  return out;
}

// What fitting a PNG gave before it was read while scaling: the whole
// picture decoded, scaled down, then premultiplied.
std::optional<ColorImage> whole_decode_fitted(const Bytes& png, ImageFit box) {
  auto rgba = decode_image_rgba(png);
  if (!rgba) return std::nullopt;
  const RgbaImage scaled = scale_image(*rgba, fitted_size(rgba->width, rgba->height, box));
  ColorImage image{scaled.width, scaled.height, scaled.pixels};
  for (std::size_t i = 0; i < image.pixels.size(); i += 4)
    for (std::size_t c = 0; c < 3; ++c)
      if (image.pixels[i + 3] != 255)
        image.pixels[i + c] = std::uint8_t((image.pixels[i + c] * image.pixels[i + 3] + 127) / 255);
  return image;
}

// Every colour type and depth, with and without a transparent colour or
// palette alphas, interlaced or not, every filter, odd sizes; fitted at
// their own size and scaled down by whole and uneven factors.
TEST(LoadColorImageFitted, PngsReadWhileScalingMatchTheWholeDecodeScaledDown) {
  struct Format {
    std::uint8_t colour_type, depth;
  };
  const Format formats[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                            {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
  const ImageFit sizes[] = {{13, 7}, {37, 23}, {1, 9}, {24, 16}};
  const ImageFit boxes[] = {{100, 100}, {10, 10}, {6, 5}, {1, 1}};
  for (const Format& format : formats)
    for (const bool transparency : {false, true})
      for (const bool interlaced : {false, true})
        for (const ImageFit& size : sizes) {
          if (transparency && (format.colour_type == 4 || format.colour_type == 6)) continue;
          TestImage source{.width = size.width,
                           .height = size.height,
                           .depth = format.depth,
                           .colour_type = format.colour_type,
                           .interlaced = interlaced,
                           .varied_filters = true};
          const unsigned bits = fixtures::channels_of(format.colour_type) * format.depth;
          const std::size_t stride = (std::size_t{size.width} * bits + 7) / 8;
          source.pixels = noise(stride * size.height, size.width * 31 + format.depth);
          if (format.colour_type == 3) {
            const std::size_t entries = std::size_t{1} << format.depth;
            source.palette = noise(3 * entries, 7);
            if (transparency) source.transparency = noise(entries / 2 + 1, 11);
          } else if (transparency) {
            // The colour of the first pixel, which whole-byte pixels repeat
            // at every third pixel (smaller ones repeat by chance).
            const unsigned samples = fixtures::channels_of(format.colour_type);
            for (unsigned c = 0; c < samples; ++c) {
              unsigned value;
              if (format.depth == 16)
                value = (source.pixels[2 * c] << 8) | source.pixels[2 * c + 1];
              else if (format.depth == 8)
                value = source.pixels[c];
              else
                value = source.pixels[0] >> (8 - format.depth);
              source.transparency.insert(source.transparency.end(),
                                         {std::uint8_t(value >> 8), std::uint8_t(value)});
            }
            if (bits >= 8)
              for (std::uint32_t y = 0; y < size.height; ++y)
                for (std::uint32_t x = 0; x < size.width; x += 3)
                  std::copy_n(source.pixels.begin(), bits / 8,
                              source.pixels.begin() + y * stride + x * (bits / 8));
          }
          const Bytes png = fixtures::encode_png(source);
          for (const ImageFit& box : boxes) {
            SCOPED_TRACE(testing::Message()
                         << "colour type " << int(format.colour_type) << ", depth "
                         << int(format.depth) << (transparency ? ", tRNS" : "")
                         << (interlaced ? ", interlaced" : "") << ", " << size.width << "x"
                         << size.height << " into " << box.width << "x" << box.height);
            const auto expected = whole_decode_fitted(png, box);
            ASSERT_TRUE(expected);
            const auto read = load_color_image_fitted(png, box);
            ASSERT_TRUE(read);
            EXPECT_EQ(read->width, expected->width);
            EXPECT_EQ(read->height, expected->height);
            EXPECT_EQ(read->pixels, expected->pixels);
          }
        }
}

// Image data split and spread as encoders may write it reads the same; what
// the whole decode refuses, reading while scaling refuses too.
TEST(LoadColorImageFitted, ChunkLayoutsAndBrokenRulesAsTheWholeDecode) {
  const TestImage palette_image{.width = 9,
                                .height = 5,
                                .depth = 4,
                                .colour_type = 3,
                                .pixels = noise(5 * 5, 3),
                                .palette = noise(16 * 3, 5),
                                .transparency = {0, 128, 255}};
  const Bytes stream = fixtures::zlib_compress(fixtures::png_scanlines(palette_image));
  const Bytes reference = fixtures::encode_png(palette_image);
  ASSERT_TRUE(whole_decode_fitted(reference, {4, 4}));

  // Builds a PNG chunk by chunk; `data` stands for the image data, split in
  // `pieces` IDAT chunks.
  auto build = [&](const std::vector<std::pair<std::string, Bytes>>& chunks) {
    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    for (const auto& [type, data] : chunks) fixtures::add_chunk(png, type, data);
    return png;
  };
  const Bytes header = fixtures::ihdr(9, 5, 4, 3, false);
  std::vector<std::pair<std::string, Bytes>> split = {
      {"IHDR", header}, {"PLTE", palette_image.palette}, {"tRNS", palette_image.transparency}};
  for (std::size_t at = 0; at < stream.size(); ++at) {
    split.emplace_back("IDAT", Bytes{stream[at]});
    if (at == 3) split.emplace_back("tEXt", Bytes{'a', 0, 'b'});  // between the pieces
  }
  split.emplace_back("IDAT", Bytes{1, 2, 3});  // after the end of the stream: ignored
  split.emplace_back("IEND", Bytes{});
  const Bytes scattered = build(split);
  for (const ImageFit& box : {ImageFit{4, 4}, ImageFit{9, 5}}) {
    const auto read = load_color_image_fitted(scattered, box);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->pixels, whole_decode_fitted(reference, box)->pixels);
    EXPECT_EQ(read->pixels, whole_decode_fitted(scattered, box)->pixels);
  }

  Bytes bad_filter = fixtures::png_scanlines(palette_image);
  bad_filter[0] = 5;
  const std::vector<std::pair<const char*, Bytes>> broken = {
      {"unknown filter",
       fixtures::png_with_image_data(palette_image, fixtures::zlib_compress(bad_filter))},
      {"image data before the palette",
       build({{"IHDR", header}, {"IDAT", stream}, {"PLTE", palette_image.palette}, {"IEND", {}}})},
      {"no palette", build({{"IHDR", header}, {"IDAT", stream}, {"IEND", {}}})},
      {"transparency after the image data", build({{"IHDR", header},
                                                   {"PLTE", palette_image.palette},
                                                   {"IDAT", stream},
                                                   {"tRNS", {0}},
                                                   {"IEND", {}}})},
      {"more alphas than palette entries", build({{"IHDR", header},
                                                  {"PLTE", palette_image.palette},
                                                  {"tRNS", Bytes(17, 0)},
                                                  {"IDAT", stream},
                                                  {"IEND", {}}})},
      {"palette of a broken length",
       build({{"IHDR", header}, {"PLTE", Bytes(20, 0)}, {"IDAT", stream}, {"IEND", {}}})},
      {"transparent colour of RGBA",
       fixtures::encode_png(
           {.width = 2, .height = 1, .pixels = Bytes(8, 9), .transparency = Bytes(6, 0)})},
      {"transparent colour of a broken length", fixtures::encode_png({.width = 2,
                                                                      .height = 1,
                                                                      .colour_type = 0,
                                                                      .pixels = {1, 2},
                                                                      .transparency = {0, 1, 0}})},
      {"unknown critical chunk", build({{"IHDR", header},
                                        {"PLTE", palette_image.palette},
                                        {"ABCD", {}},
                                        {"IDAT", stream},
                                        {"IEND", {}}})},
      {"second header", build({{"IHDR", header},
                               {"PLTE", palette_image.palette},
                               {"IHDR", header},
                               {"IDAT", stream},
                               {"IEND", {}}})},
      {"no image data", build({{"IHDR", header}, {"PLTE", palette_image.palette}, {"IEND", {}}})},
      {"interlaced, cut short",
       [] {
         TestImage image{.width = 11,
                         .height = 6,
                         .colour_type = 2,
                         .interlaced = true,
                         .pixels = noise(11 * 6 * 3, 1)};
         Bytes scanlines = fixtures::png_scanlines(image);
         scanlines.resize(scanlines.size() - 4);
         return fixtures::png_with_image_data(image, fixtures::zlib_compress(scanlines));
       }()},
  };
  for (const auto& [name, png] : broken) {
    EXPECT_FALSE(decode_image_rgba(png)) << name;
    EXPECT_FALSE(load_color_image_fitted(png, {4, 4})) << name;
    EXPECT_FALSE(load_color_image_fitted(png, {100, 100})) << name;
  }
}

// The old decoder read palette entries the file never defined from
// uninitialised memory; they are opaque black now.
TEST(LoadColorImageFitted, IndicesPastThePaletteAreOpaqueBlack) {
  const Bytes png = fixtures::encode_png({.width = 4,
                                          .height = 1,
                                          .depth = 2,
                                          .colour_type = 3,
                                          .pixels = {0b00'01'10'11},
                                          .palette = {10, 20, 30, 40, 50, 60}});
  const auto image = load_color_image_fitted(png, {100, 100});
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pixels, (Bytes{10, 20, 30, 255, 40, 50, 60, 255, 0, 0, 0, 255, 0, 0, 0, 255}));
}

// A picture far larger than its fitted size is never held whole: reading a
// 2048 × 2048 PNG (16 MiB of pixels, 16 MiB more of inflated rows) to an
// icon raises the process's highest virtual size by far less than either.
TEST(LoadColorImageFitted, ALargePngIsNeverHeldWhole) {
  const std::uint32_t side = 2048;
  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  fixtures::add_chunk(png, "IHDR", fixtures::ihdr(side, side, 8, 6, false));
  // Compressed a row at a time, so that making the file holds no picture.
  Bytes row(1 + side * 4);
  z_stream z{};
  ASSERT_EQ(deflateInit(&z, 1), Z_OK);
  Bytes compressed, out(1 << 16);
  for (std::uint32_t y = 0; y <= side; ++y) {
    for (std::uint32_t x = 0; x < side; ++x) {
      const std::uint8_t px[4] = {std::uint8_t(x < side / 2 ? 200 : 0), 80, std::uint8_t(y), 255};
      std::copy_n(px, 4, row.begin() + 1 + 4 * x);
    }
    const bool last = y == side;
    z.next_in = row.data();
    z.avail_in = last ? 0 : uInt(row.size());
    do {
      z.next_out = out.data();
      z.avail_out = uInt(out.size());
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      compressed.insert(compressed.end(), out.data(), out.data() + out.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  fixtures::add_chunk(png, "IDAT", compressed);
  fixtures::add_chunk(png, "IEND", {});

  const std::uint64_t before = peak_virtual_bytes();
  const auto icon = load_color_image_fitted(png, {128, 128});
  const std::uint64_t growth = peak_virtual_bytes() - before;
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 128u);
  EXPECT_LT(growth, 4u << 20);
  // Left half red 200, right half none; blue follows the row.
  EXPECT_EQ(Bytes(icon->pixels.begin(), icon->pixels.begin() + 4), (Bytes{200, 80, 7, 255}));
  EXPECT_EQ(Bytes(icon->pixels.end() - 4, icon->pixels.end()),
            (Bytes{0, 80, std::uint8_t(2047 - 8), 255}));
}

// How far one picture lies from another of the same size: the mean and the
// largest difference of a colour channel.
struct Difference {
  double mean = 0;
  int max = 0;
};
Difference difference(const ColorImage& a, const ColorImage& b) {
  Difference d;
  std::uint64_t sum = 0, count = 0;
  for (std::size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i) {
    if (i % 4 == 3) continue;
    const int diff = std::abs(int(a.pixels[i]) - int(b.pixels[i]));
    sum += std::uint64_t(diff);
    ++count;
    d.max = std::max(d.max, diff);
  }
  d.mean = count ? double(sum) / double(count) : 0;
  return d;
}

// A picture read at a reduced scale against the whole decode scaled down:
// the reduced transform averages before the clamping to 0..255 and the
// colour conversion, and the last block of a row or column averages the
// encoder's padding in, so they differ by a few levels, most where the
// picture is steepest or most saturated. A transposed transform, a block
// out of place or chroma a sample off go far past these bounds. Returns the
// mean difference.
double expect_close(const ColorImage& read, const ColorImage& expected) {
  const Difference d = difference(read, expected);
  EXPECT_LT(d.mean, 7.0);
  EXPECT_LE(d.max, 48);
  return d.mean;
}

// Smooth gradients with a little noise, different in every component: what
// a photo's blocks look like, with values that clamp at both ends.
int photo_pattern(int component, int x, int y) {
  std::uint32_t h = std::uint32_t(x) * 73856093u ^ std::uint32_t(y) * 19349663u ^
                    std::uint32_t(component + 1) * 83492791u;
  h ^= h >> 13;
  h *= 0x5BD1E995u;
  const double fx = x / 61.0, fy = y / 45.0;
  const double base = component == 0   ? 300 * fx - 20
                      : component == 1 ? 128 + 120 * std::sin(6 * fy + 3 * fx)
                      : component == 2 ? 255 * fy * fy
                                       : 60 + 100 * fx * fy;
  return std::clamp(int(base) + int(h % 9) - 4, 0, 255);
}

// Samples of gradients with noise: blocks with many coefficients, values
// that clamp at both ends, different in every component.
int jpeg_pattern(int component, int x, int y) {
  std::uint32_t h = std::uint32_t(x) * 73856093u ^ std::uint32_t(y) * 19349663u ^
                    std::uint32_t(component + 1) * 83492791u;
  h ^= h >> 13;
  h *= 0x5BD1E995u;
  h ^= h >> 15;
  const int base = (x * 23 + y * 11 + component * 90) % 300 - 20;
  return std::clamp(base + int(h % 61) - 30, 0, 255);
}

Bytes pattern_rgb(int width, int height) {
  Bytes rgb;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) rgb.push_back(std::uint8_t(jpeg_pattern(c, x, y)));
  return rgb;
}

// Baseline JPEGs are read a row of MCUs at a time with the whole decode's
// own arithmetic: grey and colour, every sampling of 1 and 2 (the luma
// sampled less than the chroma too), components named R, G, B (no colour
// conversion), restart intervals, sizes that are no multiple of the MCU,
// scaled down by whole and uneven factors: the very pixels of the whole
// decode scaled down.
TEST(LoadColorImageFitted, JpegsReadWhileScalingMatchTheWholeDecodeScaledDown) {
  struct Sampling {
    const char* name;
    std::vector<std::uint8_t> factors;
  };
  const Sampling samplings[] = {{"grey", {0x11}},
                                {"grey 2x2", {0x22}},
                                {"4:4:4", {0x11, 0x11, 0x11}},
                                {"4:2:2", {0x21, 0x11, 0x11}},
                                {"4:2:0", {0x22, 0x11, 0x11}},
                                {"4:4:0", {0x12, 0x11, 0x11}},
                                {"luma 1x1, chroma 2x2 and 1x1", {0x11, 0x22, 0x11}},
                                {"2x1, 1x2, 1x1", {0x21, 0x12, 0x11}}};
  const ImageFit sizes[] = {{13, 7}, {37, 23}, {1, 9}, {24, 16}, {50, 33}};
  const ImageFit boxes[] = {{100, 100}, {10, 10}, {6, 5}, {1, 1}};
  std::vector<std::pair<std::string, Bytes>> files;
  int variant = 0;
  for (const ImageFit& size : sizes) {
    const int w = int(size.width), h = int(size.height);
    files.emplace_back("stb writer, 4:4:4", fixtures::rgb_jpeg(w, h, pattern_rgb(w, h), 95));
    files.emplace_back("stb writer, 4:2:0", fixtures::rgb_jpeg(w, h, pattern_rgb(w, h), 80));
    for (const Sampling& sampling : samplings) {
      fixtures::JpegSpec spec{
          .width = std::uint16_t(w),
          .height = std::uint16_t(h),
          .sampling = sampling.factors,
          .restart_interval = std::uint16_t(variant % 3 == 0 ? 0 : variant % 3 * 2 - 1),
          .quantiser = std::uint8_t(variant % 2 == 0 ? 1 : 5)};
      ++variant;
      files.emplace_back(std::string(sampling.name) + ", restart interval " +
                             std::to_string(spec.restart_interval),
                         fixtures::encode_jpeg(spec, jpeg_pattern));
    }
    files.emplace_back("R, G, B", fixtures::encode_jpeg({.width = std::uint16_t(w),
                                                         .height = std::uint16_t(h),
                                                         .sampling = {0x11, 0x11, 0x11},
                                                         .ids = {'R', 'G', 'B'}},
                                                        jpeg_pattern));
  }
  for (const auto& [name, jpeg] : files)
    for (const ImageFit& box : boxes) {
      const auto expected = whole_decode_fitted(jpeg, box);
      ASSERT_TRUE(expected) << name;
      SCOPED_TRACE(testing::Message() << name << ", " << expected->width << "x" << expected->height
                                      << " into " << box.width << "x" << box.height);
      const auto read = load_color_image_fitted(jpeg, box);
      ASSERT_TRUE(read);
      EXPECT_EQ(read->width, expected->width);
      EXPECT_EQ(read->height, expected->height);
      EXPECT_EQ(read->pixels, expected->pixels);
    }
}

// Damaged and unusual files: what the whole decode refuses is refused, what
// it reads is read to the same pixels, and where the whole decode would show
// leftover memory (a scan stopped at a missing restart marker) the file is
// refused. Meant to run under the address sanitiser too: nothing reads
// outside the file.
TEST(LoadColorImageFitted, DamagedJpegsAsTheWholeDecode) {
  const fixtures::JpegSpec spec{.width = 37, .height = 23, .restart_interval = 2};
  const Bytes good = fixtures::encode_jpeg(spec, jpeg_pattern);
  fixtures::JpegSpec no_restarts = spec;
  no_restarts.restart_interval = 0;
  const Bytes plain = fixtures::encode_jpeg(no_restarts, jpeg_pattern);
  // Where things are: the frame's first sampling byte, the scan's data,
  // the restart markers.
  auto find = [](const Bytes& j, std::initializer_list<std::uint8_t> what, std::size_t from = 0) {
    return std::size_t(
        std::search(j.begin() + std::ptrdiff_t(from), j.end(), what.begin(), what.end()) -
        j.begin());
  };
  auto scan_data = [&](const Bytes& j) { return find(j, {0xFF, 0xDA}) + 2 + 12; };
  const std::size_t first_restart = find(good, {0xFF, 0xD0});
  const std::size_t last_restart = find(good, {0xFF, 0xD1});
  ASSERT_LT(last_restart, good.size());
  ASSERT_EQ(find(good, {0xFF, 0xD2}), good.size());
  auto drop = [](Bytes& j, std::size_t at) {
    j.erase(j.begin() + std::ptrdiff_t(at), j.begin() + std::ptrdiff_t(at) + 2);
  };
  auto edit = [](Bytes j, auto change) {
    change(j);
    return j;
  };
  // LeftoverMemory: refused, though the whole decode gives a picture with
  // leftover memory in it.
  // Reduced: as the whole decode at full scale; for a box less than half
  // the picture read at a reduced scale (how close, the progressive tests
  // tell).
  enum class Expect { Refused, AsWholeDecode, LeftoverMemory, Reduced };
  const std::vector<std::tuple<const char*, Bytes, Expect>> cases = {
      {"intact", good, Expect::AsWholeDecode},
      {"bad Huffman code",
       edit(good,
            [&](Bytes& j) {
              const std::size_t at = scan_data(j) + 3;
              j.insert(j.begin() + std::ptrdiff_t(at), {0xFF, 0x00, 0xFF, 0x00});
            }),
       Expect::Refused},
      {"no scan",
       edit(plain,
            [&](Bytes& j) {
              const std::size_t at = find(j, {0xFF, 0xDA});
              j.erase(j.begin() + std::ptrdiff_t(at), j.end() - 2);
            }),
       Expect::Refused},
      {"a quantisation table never defined",
       edit(good,
            [&](Bytes& j) {
              j[find(j, {0xFF, 0xC0}) + 15] = 0x01;
            }),
       Expect::Refused},
      {"sampling factor 0",
       edit(good,
            [&](Bytes& j) {
              j[find(j, {0xFF, 0xC0}) + 11] = 0x02;
            }),
       Expect::Refused},
      {"sampling factor 5",
       edit(good,
            [&](Bytes& j) {
              j[find(j, {0xFF, 0xC0}) + 11] = 0x52;
            }),
       Expect::Refused},
      {"sampling factors not a whole ratio",
       edit(good,
            [&](Bytes& j) {
              j[find(j, {0xFF, 0xC0}) + 14] = 0x32;
            }),
       Expect::Refused},
      {"a table of more than 256 values",
       edit(good,
            [&](Bytes& j) {
              const std::size_t at = find(j, {0xFF, 0xC4, 0x00, 0x1F});
              j[at + 3] = 0xFF;  // room for the values the counts add up to
              j[at + 5 + 15] = 255;
              j.insert(j.begin() + std::ptrdiff_t(at + 2 + 0x1F), 0xFF - 0x1F, 0);
            }),
       Expect::Refused},
      {"a table of 2040 values before the frame",
       edit(good,
            [&](Bytes& j) {
              // Codes of 9 to 16 bits, 255 of each length: the counts fit their
              // lengths, the values overflow a table's room.
              Bytes table = {0xFF, 0xC4, 0x08, 0x0B, 0x13, 0, 0, 0, 0, 0, 0, 0, 0};
              table.insert(table.end(), 8, 255);
              table.insert(table.end(), 2040, 0x11);
              j.insert(j.begin() + std::ptrdiff_t(find(j, {0xFF, 0xC0})), table.begin(),
                       table.end());
            }),
       Expect::Refused},
      {"restart markers numbered wrongly",
       edit(good, [&](Bytes& j) { j[first_restart + 1] = 0xD5; }), Expect::AsWholeDecode},
      {"a restart marker missing", edit(good, [&](Bytes& j) { drop(j, first_restart); }),
       Expect::Refused},
      {"the last restart marker missing", edit(good, [&](Bytes& j) { drop(j, last_restart); }),
       Expect::LeftoverMemory},
      {"scan cut short, end marker after it",
       edit(plain,
            [&](Bytes& j) { j.erase(j.begin() + std::ptrdiff_t(scan_data(j) + 40), j.end() - 2); }),
       Expect::AsWholeDecode},
      {"scan with restarts cut short",
       edit(
           good,
           [&](Bytes& j) { j.erase(j.begin() + std::ptrdiff_t(first_restart + 30), j.end() - 2); }),
       Expect::LeftoverMemory},
      {"fill bytes and zeros after the scan",
       edit(good,
            [&](Bytes& j) {
              j.insert(j.end() - 2, {0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF});
            }),
       Expect::AsWholeDecode},
      {"fill bytes before a segment",
       edit(good,
            [&](Bytes& j) {
              j.insert(j.begin() + std::ptrdiff_t(find(j, {0xFF, 0xDB})), {0xFF, 0xFF});
            }),
       Expect::AsWholeDecode},
      {"line count of the right height",
       edit(good,
            [&](Bytes& j) {
              j.insert(j.end() - 2, {0xFF, 0xDC, 0x00, 0x04, 0x00, 23});
            }),
       Expect::AsWholeDecode},
      {"line count of another height",
       edit(good,
            [&](Bytes& j) {
              j.insert(j.end() - 2, {0xFF, 0xDC, 0x00, 0x04, 0x00, 24});
            }),
       Expect::Refused},
      {"a second scan",
       edit(plain,
            [&](Bytes& j) {
              const std::size_t at = find(j, {0xFF, 0xDA});
              const Bytes scan(j.begin() + std::ptrdiff_t(at), j.end() - 2);
              j.insert(j.end() - 2, scan.begin(), scan.end());
            }),
       Expect::Reduced},
      {"restart marker outside a scan",
       edit(plain,
            [&](Bytes& j) {
              j.insert(j.end() - 2, {0xFF, 0xD3});
            }),
       Expect::Refused},
  };
  for (const auto& [name, jpeg, expect] : cases)
    for (const ImageFit& box : {ImageFit{100, 100}, ImageFit{7, 7}}) {
      SCOPED_TRACE(testing::Message() << name << " into " << box.width);
      const auto read = load_color_image_fitted(jpeg, box);
      if (expect == Expect::Refused || expect == Expect::LeftoverMemory) {
        EXPECT_FALSE(read);
        if (expect == Expect::Refused) {
          EXPECT_FALSE(decode_image_rgba(jpeg));
        } else {
          EXPECT_TRUE(decode_image_rgba(jpeg)) << "no longer a case of leftover memory";
        }
        continue;
      }
      const auto expected = whole_decode_fitted(jpeg, box);
      ASSERT_TRUE(expected);
      ASSERT_TRUE(read);
      if (expect == Expect::Reduced && box.width < 37 / 2)
        EXPECT_EQ(read->width, expected->width);
      else
        EXPECT_EQ(read->pixels, expected->pixels);
    }
}

// Progressive and several-scan JPEGs are read at the fewest eighths of their
// size that still cover the box, from the few low frequencies of each block
// that this takes (1, 2 × 2, 4 × 4 or all 8 × 8). Grey and colour, every
// sampling, CMYK, restart intervals, sizes that are no multiple of the MCU.
// At full scale (a box the whole picture or half of it fits) these are the
// very pixels of the whole decode scaled down; reduced, close to them.
TEST(LoadColorImageFitted, ProgressiveJpegsReadAtAReducedScaleAsTheWholeDecode) {
  struct File {
    std::string name;
    Bytes jpeg;
  };
  std::vector<File> files;
  const ImageFit sizes[] = {{61, 45}, {16, 16}};
  int variant = 0;
  for (const ImageFit& size : sizes) {
    auto spec = [&](std::vector<std::uint8_t> sampling) {
      ++variant;
      std::vector<std::uint8_t> ids = {1, 2, 3, 4};
      ids.resize(sampling.size());
      return fixtures::JpegSpec{
          .width = std::uint16_t(size.width),
          .height = std::uint16_t(size.height),
          .sampling = std::move(sampling),
          .ids = ids,
          .restart_interval = std::uint16_t(variant % 3 == 0 ? 0 : variant % 3 * 2 - 1),
          .quantiser = std::uint8_t(variant % 2 == 0 ? 1 : 4)};
    };
    auto add = [&](std::string name, const fixtures::MultiScanSpec& multi) {
      files.push_back({name + ", " + std::to_string(size.width) + "x" +
                           std::to_string(size.height) + ", restart interval " +
                           std::to_string(multi.frame.restart_interval),
                       fixtures::encode_multiscan_jpeg(multi, photo_pattern)});
    };
    add("grey", {.frame = spec({0x11})});
    add("grey 2x2", {.frame = spec({0x22})});
    add("4:4:4", {.frame = spec({0x11, 0x11, 0x11})});
    add("4:2:0", {.frame = spec({0x22, 0x11, 0x11})});
    add("4:2:2", {.frame = spec({0x21, 0x11, 0x11})});
    add("3x1", {.frame = spec({0x31, 0x11, 0x11})});
    add("CMYK", {.frame = spec({0x11, 0x11, 0x11, 0x11}), .adobe_transform = 0});
    add("YCCK 4:2:0", {.frame = spec({0x22, 0x11, 0x11, 0x11}), .adobe_transform = 2});
    // DC scans of one component each, bands split at 2 and 3, no successive
    // approximation of AC.
    add("4:2:0, DC a component at a time",
        {.frame = spec({0x22, 0x11, 0x11}),
         .scans = {{.components = {0}, .start = 0, .end = 0, .low = 1},
                   {.components = {1}, .start = 0, .end = 0},
                   {.components = {2}, .start = 0, .end = 0},
                   {.components = {0}, .start = 0, .end = 0, .high = 1},
                   {.components = {0}, .start = 1, .end = 2},
                   {.components = {0}, .start = 3, .end = 63},
                   {.components = {1}, .start = 1, .end = 63},
                   {.components = {2}, .start = 1, .end = 3},
                   {.components = {2}, .start = 4, .end = 63}}});
    add("sequential, a scan per component",
        {.frame = spec({0x22, 0x11, 0x11}),
         .progressive = false,
         .scans = {{.components = {0}}, {.components = {2, 1}}}});
  }
  // Boxes for 61 × 45: 1/8 (to 8 × 6 and on to 5 × 4), 2/8, 4/8, full
  // scale scaled down and full size; for 16 × 16 1/8 to 4/8 and full size.
  struct Box {
    ImageFit box;
    bool full_scale;
  };
  const Box boxes[] = {{{8, 8}, false},  {{5, 5}, false},    {{15, 15}, false}, {{30, 30}, false},
                       {{40, 40}, true}, {{100, 100}, true}, {{2, 2}, false},   {{4, 4}, false}};
  double sum_of_means = 0;
  int reduced_reads = 0;
  for (const File& file : files)
    for (const auto& [box, full_scale] : boxes) {
      const auto expected = whole_decode_fitted(file.jpeg, box);
      ASSERT_TRUE(expected) << file.name;
      SCOPED_TRACE(testing::Message() << file.name << " into " << box.width << "x" << box.height);
      const auto read = load_color_image_fitted(file.jpeg, box);
      ASSERT_TRUE(read);
      ASSERT_EQ(read->width, expected->width);
      ASSERT_EQ(read->height, expected->height);
      if (full_scale) {
        EXPECT_EQ(read->pixels, expected->pixels);
        continue;
      }
      sum_of_means += expect_close(*read, *expected);
      ++reduced_reads;
    }
  // Over all of them, closer still: a coefficient weighed a fifth wrong in
  // the reduced transform raises this by a fifth.
  EXPECT_LT(sum_of_means / reduced_reads, 1.3);
}

// Damaged progressive files: what the whole decode refuses is refused at
// every scale, also where the damage lies in frequencies that a reduced
// scale never shows (every scan is walked, so its codes are checked). Meant
// to run under the address sanitiser too.
TEST(LoadColorImageFitted, DamagedProgressiveJpegsAsTheWholeDecode) {
  auto file = [](std::uint16_t restart_interval) {
    return fixtures::encode_multiscan_jpeg(
        {.frame = {.width = 37, .height = 23, .restart_interval = restart_interval}},
        photo_pattern);
  };
  const Bytes good = file(2), plain = file(0);
  // Where the n-th scan's header starts, and its data.
  auto scan = [](const Bytes& j, int n) {
    const Bytes marker = {0xFF, 0xDA};
    auto at = j.begin();
    for (int i = 0; i <= n; ++i)
      at = std::search(i == 0 ? at : at + 1, j.end(), marker.begin(), marker.end());
    return std::size_t(at - j.begin());
  };
  auto data = [&](const Bytes& j, int n) {
    const std::size_t at = scan(j, n);
    return at + 2 + ((std::size_t{j[at + 2]} << 8) | j[at + 3]);
  };
  auto edit = [](Bytes j, auto change) {
    change(j);
    return j;
  };
  // Scans of the default order: 0 DC, 1-3 AC 1-5, 4-6 AC 6-63, 7-9 AC
  // refinements, 10 DC refinement, 11-13 AC refinements.
  const int luma_high_band = 4, last = 13;
  auto damage_codes = [&](int n) {
    return [&, n](Bytes& j) {
      j.insert(j.begin() + std::ptrdiff_t(data(j, n) + 3), {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00});
    };
  };
  // The scan's band and approximation bytes, after its components.
  auto band = [&](int n, std::uint8_t start, std::uint8_t end, std::uint8_t bits) {
    return [&, n, start, end, bits](Bytes& j) {
      const std::size_t at = data(j, n) - 3;
      j[at] = start;
      j[at + 1] = end;
      j[at + 2] = bits;
    };
  };
  enum class Expect { AsWholeDecode, Refused };
  const std::vector<std::tuple<const char*, Bytes, Expect>> cases = {
      {"intact", good, Expect::AsWholeDecode},
      {"bad codes in the luma's high frequencies", edit(good, damage_codes(luma_high_band)),
       Expect::Refused},
      {"bad codes in the last refinement", edit(good, damage_codes(last)), Expect::Refused},
      {"a band that ends before it starts", edit(good, band(luma_high_band, 6, 5, 0x02)),
       Expect::Refused},
      {"a DC scan with AC", edit(good, band(0, 0, 5, 0x01)), Expect::Refused},
      {"approximation past 13 bits", edit(good, band(luma_high_band, 6, 63, 0x0E)),
       Expect::Refused},
      {"an AC scan of two components",
       edit(plain,
            [&](Bytes& j) {
              // The DC scan's first two components with the AC band.
              const std::size_t at = scan(j, 0);
              const Bytes header = {0xFF, 0xDA,      0x00, 0x0A, 0x02, j[at + 5],
                                    0x00, j[at + 7], 0x00, 0x01, 0x05, 0x00};
              j.insert(j.begin() + std::ptrdiff_t(scan(j, 1)), header.begin(), header.end());
            }),
       Expect::Refused},
      {"a restart marker missing in an AC scan",
       edit(good,
            [&](Bytes& j) {
              const Bytes restart = {0xFF, 0xD0};
              const auto at = std::search(j.begin() + std::ptrdiff_t(data(j, luma_high_band)),
                                          j.end(), restart.begin(), restart.end());
              j.erase(at, at + 2);
            }),
       Expect::Refused},
      {"the last scan cut short",
       edit(plain,
            [&](Bytes& j) { j.erase(j.begin() + std::ptrdiff_t(data(j, last) + 4), j.end() - 2); }),
       Expect::AsWholeDecode},
  };
  ASSERT_EQ(scan(good, last + 1), good.size());
  for (const auto& [name, jpeg, expect] : cases)
    for (const ImageFit& box : {ImageFit{100, 100}, ImageFit{5, 5}}) {
      SCOPED_TRACE(testing::Message() << name << " into " << box.width);
      const auto read = load_color_image_fitted(jpeg, box);
      const auto expected = whole_decode_fitted(jpeg, box);
      if (expect == Expect::AsWholeDecode) {
        ASSERT_TRUE(read);
        ASSERT_TRUE(expected);
        if (box.width == 100)
          EXPECT_EQ(read->pixels, expected->pixels);
        else
          expect_close(*read, *expected);
        continue;
      }
      EXPECT_FALSE(read);
      EXPECT_FALSE(expected);
    }
}

// A large baseline JPEG is never held whole: a 4096 × 4096 colour picture
// at 4:2:0 (64 MiB as RGBA, 24 MiB of component planes) read to an icon
// raises the process's highest virtual size by far less than either.
TEST(LoadColorImageFitted, ALargeJpegIsNeverHeldWhole) {
  const std::uint16_t side = 4096;
  // Left half red, right half blue, written block by block.
  auto sample = [](int component, int x, int) {
    const bool left = x < (component == 0 ? side / 2 : side / 4);
    static constexpr int kLeft[3] = {76, 85, 255}, kRight[3] = {29, 255, 107};
    return left ? kLeft[component] : kRight[component];
  };
  const Bytes jpeg = fixtures::encode_jpeg({.width = side, .height = side, .quantiser = 1}, sample);
  const std::uint64_t before = peak_virtual_bytes();
  const auto icon = load_color_image_fitted(jpeg, {128, 128});
  const std::uint64_t growth = peak_virtual_bytes() - before;
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 128u);
  EXPECT_EQ(icon->height, 128u);
  EXPECT_LT(growth, 4u << 20);
  EXPECT_EQ(Bytes(icon->pixels.begin(), icon->pixels.begin() + 4), (Bytes{254, 0, 0, 255}));
  EXPECT_EQ(Bytes(icon->pixels.end() - 4, icon->pixels.end()), (Bytes{0, 0, 254, 255}));
}

// Nor is a large progressive one: a 2048 × 2048 colour picture at 4:2:0
// (16 MiB as RGBA, 18 MiB of planes and coefficients in the whole decode)
// read to an icon keeps a coefficient or four per block and a bit per
// other coefficient.
TEST(LoadColorImageFitted, ALargeProgressiveJpegIsNeverHeldWhole) {
  const std::uint16_t side = 2048;
  auto sample = [](int component, int x, int) {
    const bool left = x < (component == 0 ? side / 2 : side / 4);
    static constexpr int kLeft[3] = {76, 85, 255}, kRight[3] = {29, 255, 107};
    return left ? kLeft[component] : kRight[component];
  };
  const Bytes jpeg = fixtures::encode_multiscan_jpeg(
      {.frame = {.width = side, .height = side, .quantiser = 1}}, sample);
  const std::uint64_t before = peak_virtual_bytes();
  const auto icon = load_color_image_fitted(jpeg, {128, 128});
  const std::uint64_t growth = peak_virtual_bytes() - before;
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 128u);
  EXPECT_LT(growth, 4u << 20);
  EXPECT_EQ(Bytes(icon->pixels.begin(), icon->pixels.begin() + 4), (Bytes{254, 0, 0, 255}));
  EXPECT_EQ(Bytes(icon->pixels.end() - 4, icon->pixels.end()), (Bytes{0, 0, 254, 255}));
}

TEST(BuiltinLogo, IsA256PixelSquarePng) {
  auto logo = decode_image_rgba(builtin_logo_png());
  ASSERT_TRUE(logo);
  EXPECT_EQ(logo->width, 256u);
  EXPECT_EQ(logo->height, 256u);
}

TEST(ScaleAndEncode, TheLogoAtIconSizesRoundTripsThroughPng) {
  auto logo = decode_image_rgba(builtin_logo_png());
  ASSERT_TRUE(logo);
  for (std::uint32_t size : {16u, 48u, 256u}) {
    RgbaImage scaled = scale_image(*logo, size);
    ASSERT_EQ(scaled.pixels.size(), std::size_t{size} * size * 4);
    auto png = encode_png(scaled);
    ASSERT_TRUE(png) << size;
    auto back = decode_image_rgba(*png);
    ASSERT_TRUE(back) << size;
    EXPECT_EQ(back->width, size);
    EXPECT_EQ(back->pixels, scaled.pixels) << size;
  }
  // Averaging weights colour by alpha: a transparent half adds no black.
  RgbaImage half{2, 1, {200, 100, 50, 255, 0, 0, 0, 0}};
  EXPECT_EQ(scale_image(half, 1).pixels, (std::vector<std::uint8_t>{200, 100, 50, 127}));
  EXPECT_FALSE(encode_png(RgbaImage{}));
}

}  // namespace
}  // namespace kvx
