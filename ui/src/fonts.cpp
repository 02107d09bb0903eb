#include "ui/src/fonts.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include <imgui_internal.h>

#include "base/src/env.hpp"
#include "base/src/files.hpp"
#include "base/src/path_text.hpp"
#include "base/src/utf8.hpp"
#include "core/src/texts.hpp"
#include "ui/src/builtin_fonts.hpp"
#include "ui/src/theme.hpp"

namespace kvx {
namespace {

// The built-in fonts (builtin_fonts.hpp).
const std::filesystem::path kInterRegular = KVX_FONT_INTER_REGULAR;
const std::filesystem::path kInterSemiBold = KVX_FONT_INTER_SEMIBOLD;
const std::filesystem::path kJetBrainsMono = KVX_FONT_JETBRAINS_MONO;
// Fallbacks for scripts the built-in fonts lack.
const std::filesystem::path kDejaVuSans = KVX_FONT_DEJAVU_SANS;
const std::filesystem::path kDejaVuSansBold = KVX_FONT_DEJAVU_SANS_BOLD;
const std::filesystem::path kDroidFallback = KVX_FONT_DROID_FALLBACK;

// Every size the screens draw a family at is baked, so that text is drawn at
// the size it was rasterised for; sizes in between take the next larger one.
constexpr std::array<float, 11> kBodySizes{10, 11, 11.5, 12, 12.5, 13, 13.5, 14, 15, 16, 18};
constexpr std::array<float, 10> kHeadingSizes{11, 11.5, 12, 13, 14, 16, 18, 20, 22, 28};
constexpr std::array<float, 7> kMonoSizes{9.5, 10, 10.5, 11, 12, 12.5, 13};

// Typographic characters that English texts use beyond Latin-1, also where
// a text has no German row: dashes, quotes, bullet, ellipsis, arrows, minus,
// euro, trade mark, and the replacement character that stands in for bytes
// that are no text.
constexpr std::array<ImWchar, 20> kTypography{
    0x2013, 0x2014, 0x2018, 0x2019, 0x201A, 0x201C, 0x201D, 0x201E, 0x2022, 0x2026,
    0x2190, 0x2191, 0x2192, 0x2193, 0x2212, 0x20AC, 0x2122, 0x00B7, 0x00A0, 0xFFFD};

struct BakedFont {
  FontFamily family = FontFamily::Body;
  float size = 0;
  ImFont* font = nullptr;
};

struct InstalledFonts {
  const ImFontAtlas* atlas = nullptr;
  float scale = 1;
  std::vector<BakedFont> fonts;
  FontSources sources;
  std::vector<ImWchar> extra;         // the repository's characters in the atlas
  std::vector<ImWchar> wanted_extra;  // those asked for
  std::vector<ImWchar> ranges;        // the atlas's glyph ranges
};

InstalledFonts& installed() {
  static InstalledFonts fonts;
  return fonts;
}

// Builds of the atlas against readers on other threads: a build counts the
// generation up first (so readers stop asking) and then holds the lock
// while it changes the fonts.
std::atomic<std::uint64_t> g_generation{1};
std::shared_mutex& fonts_lock() {
  static std::shared_mutex lock;
  return lock;
}

// The baked font of a family nearest `size`; any font when the family has
// none, null when there are no fonts.
ImFont* baked_font(const InstalledFonts& fonts, FontFamily family, float size) {
  const float baked = pick_baked_size(baked_sizes(family), size);
  ImFont* any = nullptr;
  for (const BakedFont& f : fonts.fonts) {
    if (f.family == family && f.size == baked) return f.font;
    if (any == nullptr) any = f.font;
  }
  return any;
}

// Font files stay in memory for the life of the process: the atlas reads
// them again whenever it is rebuilt. A font the program carries is its own
// data already.
std::optional<std::string_view> font_bytes(const std::filesystem::path& path) {
  if (std::optional<std::string_view> carried = carried_font(path)) return carried;
  static std::map<std::filesystem::path, std::optional<std::string>> cache;
  auto it = cache.find(path);
  if (it == cache.end()) {
    Result<std::string> bytes = read_file(path);
    std::optional<std::string> kept;
    if (bytes && !bytes->empty()) kept = std::move(*bytes);
    it = cache.emplace(path, std::move(kept)).first;
  }
  if (!it->second) return std::nullopt;
  return std::string_view(*it->second);
}

std::filesystem::path windows_fonts_folder() {
  // The wide environment, as UTF-8: the C runtime's narrow copy holds the
  // ANSI code page's bytes, which name another folder beyond ASCII.
  const std::optional<std::string> windir = env_value("WINDIR");
  return path_from_utf8(windir ? *windir : "C:\\Windows") / "Fonts";
}

std::optional<std::filesystem::path> first_readable(const std::filesystem::path& folder,
                                                    std::initializer_list<const char*> names) {
  for (const char* name : names) {
    std::filesystem::path p = folder / name;
    if (font_bytes(p)) return p;
  }
  return std::nullopt;
}

const char* family_tag(FontFamily family) {
  switch (family) {
    case FontFamily::Heading:
      return "heading";
    case FontFamily::Mono:
      return "mono";
    case FontFamily::Body:
      break;
  }
  return "body";
}

const std::vector<std::filesystem::path>& sources_of(const FontSources& s, FontFamily family) {
  switch (family) {
    case FontFamily::Heading:
      return s.heading;
    case FontFamily::Mono:
      return s.mono;
    case FontFamily::Body:
      break;
  }
  return s.body;
}

// Adds one family at one size: its own font, then each fallback merged in
// for the glyphs that the fonts before it lack. Null when no file is there.
ImFont* add_family(ImFontAtlas& atlas, FontFamily family, float size, float scale,
                   const FontSources& sources) {
  ImFont* font = nullptr;
  for (const std::filesystem::path& path : sources_of(sources, family)) {
    const std::optional<std::string_view> bytes = font_bytes(path);
    if (!bytes) continue;
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;
    config.MergeMode = font != nullptr;
    // Oversampling keeps small text even; at high scales the pixels alone
    // are enough and the atlas stays a quarter of the size.
    config.OversampleH = scale >= 1.75f ? 1 : 2;
    config.OversampleV = 1;
    std::snprintf(config.Name, sizeof config.Name, "kvx-%s %.2f", family_tag(family), size);
    ImFont* added = atlas.AddFontFromMemoryTTF(const_cast<char*>(bytes->data()),
                                               static_cast<int>(bytes->size()), size * scale,
                                               &config, installed().ranges.data());
    if (font == nullptr) font = added;
  }
  return font;
}

}  // namespace

FontSources choose_font_sources() {
  FontSources s;
  std::filesystem::path folder = windows_fonts_folder();
  std::optional<std::filesystem::path> body = first_readable(folder, {"segoeui.ttf"});
  std::optional<std::filesystem::path> heading =
      first_readable(folder, {"seguisb.ttf", "segoeuib.ttf"});
  std::optional<std::filesystem::path> mono =
      first_readable(folder, {"CascadiaMono.ttf", "consola.ttf"});
  // Each family's list: its own font, the body font for headings, then the
  // built-in fonts, so that every glyph the program needs is found somewhere.
  if (body) s.body.push_back(*body);
  s.body.push_back(kInterRegular);
  if (heading) s.heading.push_back(*heading);
  if (body) s.heading.push_back(*body);
  s.heading.push_back(kInterSemiBold);
  if (mono) s.mono.push_back(*mono);
  s.mono.push_back(kJetBrainsMono);
  s.mono.push_back(kInterRegular);
  for (auto* family : {&s.body, &s.heading, &s.mono}) {
    if (family == &s.heading) family->push_back(kDejaVuSansBold);
    family->push_back(kDejaVuSans);
    family->push_back(kDroidFallback);
  }
  return s;
}

const FontSources& installed_font_sources() {
  return installed().sources;
}

std::span<const float> baked_sizes(FontFamily family) {
  switch (family) {
    case FontFamily::Heading:
      return kHeadingSizes;
    case FontFamily::Mono:
      return kMonoSizes;
    case FontFamily::Body:
      break;
  }
  return kBodySizes;
}

float pick_baked_size(std::span<const float> sizes, float want) {
  for (float s : sizes)
    if (s >= want - 0.001f) return s;
  return sizes.back();
}

const std::vector<ImWchar>& program_glyph_ranges() {
  static const std::vector<ImWchar> ranges = [] {
    ImFontGlyphRangesBuilder builder;
    static const ImWchar kLatin1[] = {0x0020, 0x00FF, 0};
    builder.AddRanges(kLatin1);
    for (ImWchar c : kTypography) builder.AddChar(c);
    for (const TextPair& row : german_table()) {
      for (std::string_view text : {row.english, row.german}) {
        size_t pos = 0;
        while (pos < text.size()) {
          char32_t cp = decode_utf8(text, pos);
          if (cp <= 0xFFFF) builder.AddChar(static_cast<ImWchar>(cp));
        }
      }
    }
    ImVector<ImWchar> built;
    builder.BuildRanges(&built);
    return std::vector<ImWchar>(built.begin(), built.end());
  }();
  return ranges;
}

std::vector<ImWchar> extra_glyphs(const std::vector<std::string_view>& texts, size_t limit) {
  // The program's own ranges, as a lookup.
  std::vector<bool> own(0x10000, false);
  const std::vector<ImWchar>& ranges = program_glyph_ranges();
  for (size_t i = 0; i + 1 < ranges.size() && ranges[i] != 0; i += 2)
    for (unsigned c = ranges[i]; c <= ranges[i + 1]; ++c) own[c] = true;
  std::vector<bool> taken(0x10000, false);
  std::vector<ImWchar> out;
  for (std::string_view text : texts) {
    size_t pos = 0;
    while (pos < text.size() && out.size() < limit) {
      const char32_t cp = decode_utf8(text, pos);
      if (cp < 0x20 || cp > 0xFFFF || (cp >= 0xD800 && cp <= 0xDFFF) || own[cp] || taken[cp])
        continue;
      taken[cp] = true;
      out.push_back(static_cast<ImWchar>(cp));
    }
    if (out.size() >= limit) break;
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool set_extra_glyphs(std::vector<ImWchar> glyphs) {
  InstalledFonts& fonts = installed();
  std::sort(glyphs.begin(), glyphs.end());
  if (glyphs.size() > kMaxExtraGlyphs) glyphs.resize(kMaxExtraGlyphs);
  fonts.wanted_extra = std::move(glyphs);
  return font_glyphs_pending();
}

bool font_glyphs_pending() {
  const InstalledFonts& fonts = installed();
  return fonts.atlas != nullptr && fonts.wanted_extra != fonts.extra;
}

void build_font_atlas(ImFontAtlas& atlas, float scale) {
  if (!(scale > 0.1f) || !std::isfinite(scale)) scale = 1;
  g_generation.fetch_add(1);
  std::unique_lock<std::shared_mutex> building(fonts_lock());
  InstalledFonts& fonts = installed();
  fonts.extra = fonts.wanted_extra;
  {
    ImFontGlyphRangesBuilder builder;
    builder.AddRanges(program_glyph_ranges().data());
    for (ImWchar c : fonts.extra) builder.AddChar(c);
    ImVector<ImWchar> built;
    builder.BuildRanges(&built);
    fonts.ranges.assign(built.begin(), built.end());
  }
  fonts.atlas = nullptr;
  fonts.fonts.clear();
  fonts.sources = choose_font_sources();
  fonts.scale = scale;
  atlas.Clear();
  for (FontFamily family : {FontFamily::Body, FontFamily::Heading, FontFamily::Mono}) {
    for (float size : baked_sizes(family)) {
      ImFont* font = add_family(atlas, family, size, scale, fonts.sources);
      if (font != nullptr) fonts.fonts.push_back({family, size, font});
    }
  }
  if (fonts.fonts.empty()) {
    // No font file could be read at all: ImGui's own font keeps the window
    // usable rather than empty.
    ImFontConfig config;
    config.SizePixels = 13 * scale;
    fonts.fonts.push_back({FontFamily::Body, 13, atlas.AddFontDefault(&config)});
  }
  atlas.Build();
  fonts.atlas = &atlas;
}

void install_fonts(float scale) {
  rebuild_fonts(scale);
  set_light_mode(false);
}

void rebuild_fonts(float scale) {
  ImGuiIO& io = ImGui::GetIO();
  build_font_atlas(*io.Fonts, scale);
  use_installed_fonts(io);
}

void use_installed_fonts(ImGuiIO& io) {
  io.FontGlobalScale = 1.0f / installed().scale;
  io.FontDefault = text_style(TextStyle::Body).font;
}

const ImFontAtlas* installed_font_atlas() {
  return installed().atlas;
}
float ui_scale() {
  return installed().scale;
}

FontRef family_font(FontFamily family, float size) {
  const InstalledFonts& fonts = installed();
  if (ImGui::GetCurrentContext() == nullptr || ImGui::GetIO().Fonts != fonts.atlas)
    return FontRef{ImGui::GetCurrentContext() ? ImGui::GetFont() : nullptr, size};
  return FontRef{baked_font(fonts, family, size), size};
}

std::uint64_t font_generation() {
  return g_generation.load();
}

FontReader::FontReader(std::uint64_t generation) : generation_(generation) {}

bool FontReader::hold() {
  // The lock is let go now and then so that a build never waits long.
  constexpr unsigned kReadsPerHold = 256;
  if (!current_) return false;
  if (lock_.owns_lock() && ++reads_ < kReadsPerHold) return true;
  if (lock_.owns_lock()) lock_.unlock();
  reads_ = 0;
  if (g_generation.load() != generation_) {
    current_ = false;
    return false;
  }
  lock_ = std::shared_lock<std::shared_mutex>(fonts_lock());
  // A build may have begun between the check and the lock.
  if (g_generation.load() != generation_) {
    lock_.unlock();
    current_ = false;
  }
  return current_;
}

float FontReader::text_width(FontFamily family, float size, std::string_view text) {
  if (text.empty() || !hold()) return 0;
  ImFont* font = baked_font(installed(), family, size);
  if (font == nullptr) return 0;
  return font->CalcTextSizeA(size, FLT_MAX, 0, text.data(), text.data() + text.size()).x;
}

FontRef heading_font(float size) {
  return family_font(FontFamily::Heading, size);
}
FontRef mono_font(float size) {
  return family_font(FontFamily::Mono, size);
}
FontRef body_font(float size) {
  return family_font(FontFamily::Body, size);
}

FontRef text_style(TextStyle style) {
  switch (style) {
    case TextStyle::Heading:
      return heading_font(20);
    case TextStyle::Button:
      return body_font(13.5f);
    case TextStyle::Small:
      return body_font(11.5f);
    case TextStyle::Monospace:
      return mono_font(12.5f);
    case TextStyle::Body:
      break;
  }
  return body_font(14);
}

void to_point_coordinates(ImGuiIO& io, float scale) {
  if (!(scale > 0) || scale == 1) return;
  io.DisplaySize = ImVec2(io.DisplaySize.x / scale, io.DisplaySize.y / scale);
  io.DisplayFramebufferScale =
      ImVec2(io.DisplayFramebufferScale.x * scale, io.DisplayFramebufferScale.y * scale);
  if (ImGui::IsMousePosValid(&io.MousePos))
    io.MousePos = ImVec2(io.MousePos.x / scale, io.MousePos.y / scale);
}

ScopedFont::ScopedFont(FontRef ref) {
  if (ref.font == nullptr || ImGui::GetCurrentContext() == nullptr) return;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  previous_scale_ = window->FontWindowScale;
  ImGui::PushFont(ref.font);
  pushed_ = true;
  float natural = ref.font->FontSize * ImGui::GetIO().FontGlobalScale;
  if (natural > 0) ImGui::SetWindowFontScale(ref.size / natural);
}

ScopedFont::~ScopedFont() {
  if (!pushed_) return;
  ImGui::SetWindowFontScale(previous_scale_);
  ImGui::PopFont();
}

}  // namespace kvx
