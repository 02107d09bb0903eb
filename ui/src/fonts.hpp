// The program's fonts in ImGui's font atlas, and the text styles drawn with
// them.
//
// Coordinates: the window works in points. The shell bakes the fonts at
// points × scale pixels (install_fonts) and, every frame after the platform
// backend has filled the input, calls to_point_coordinates so that ImGui's
// display size and mouse position are in points while the renderer still
// fills every pixel. All geometry of the program is then written in points,
// and text is sharp at every scale because each text style is a font baked
// at its size in pixels.
//
// Fonts: the Windows fonts (Segoe UI, Segoe UI Semibold, Cascadia Mono or
// Consolas) are used when the Windows fonts folder holds them; otherwise the
// built-in fonts: Inter for running text, Inter SemiBold for headings and
// JetBrains Mono for monospace, from the system's font packages. Each family
// falls back, glyph by glyph, to the built-in fonts and then to the system's
// monochrome fallbacks (DejaVu Sans for Greek, Cyrillic, Hebrew, Arabic and
// symbols, Droid Sans Fallback for CJK) when they are installed; a missing
// one is skipped. The atlas holds the program's own characters and those of
// the repository's texts (set_extra_glyphs), within a bounded count. ImGui's own bitmap font
// is only a last resort when no font file at all can be read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

namespace kvx {

enum class FontFamily { Body, Heading, Mono };

// Something drawable: a baked font and the size in points to draw it at.
// `font` is never null once fonts are installed in the current context.
struct FontRef {
  ImFont* font = nullptr;
  float size = 14;
};

enum class TextStyle { Heading, Body, Button, Small, Monospace };

// Heading 20 (heading family), Body 14, Button 13.5, Small 11.5 (body
// family), Monospace 12.5 (mono family).
FontRef text_style(TextStyle style);
// The heading, mono or body family at `size` points.
FontRef heading_font(float size);
FontRef mono_font(float size);
FontRef body_font(float size);
FontRef family_font(FontFamily family, float size);

// Builds the current context's font atlas at `scale` (pixels per point),
// makes Body the default font, switches to the dark look and applies the
// styles. Called once before the first frame; the renderer then uploads the
// font texture.
void install_fonts(float scale);
// The same without touching the look: for a change of scale, between
// frames. The renderer must upload the font texture again.
void rebuild_fonts(float scale);
// Only the atlas part of install_fonts, for an atlas shared between several
// contexts (the test harness). The fonts of the atlas built last are the
// ones the accessors above hand out.
void build_font_atlas(ImFontAtlas& atlas, float scale);
// The atlas that the accessors serve, and its scale.
const ImFontAtlas* installed_font_atlas();
// Makes a context use the installed fonts: Body as its default font, and the
// global font scale that turns baked pixels back into points.
void use_installed_fonts(ImGuiIO& io);
float ui_scale();

// Which build of the atlas the accessors serve: it counts up with every
// build (a change of scale, characters taken in, another atlas), so that
// text measured with the fonts of one build is known to be out of date in
// the next.
std::uint64_t font_generation();

// Text measured on another thread (a Markdown layout): the fonts are read
// only while no build of the atlas runs, and only while they are still of
// the generation the work started under; a build waits until the reader
// lets go, which it does after a few measurements at most. Once the fonts
// were built again the reader measures nothing more (current() turns
// false) and its work is to be dropped. One reader per thread.
class FontReader {
 public:
  explicit FontReader(std::uint64_t generation);
  FontReader(const FontReader&) = delete;
  FontReader& operator=(const FontReader&) = delete;
  // The width in points of `text` in the family at `size` points; 0 once
  // the fonts are no longer of the reader's generation.
  float text_width(FontFamily family, float size, std::string_view text);
  bool current() const { return current_; }
  std::uint64_t generation() const { return generation_; }

 private:
  bool hold();
  std::uint64_t generation_ = 0;
  bool current_ = true;
  unsigned reads_ = 0;
  std::shared_lock<std::shared_mutex> lock_;
};

// Turns this frame's input from pixels into points: display size and mouse
// position divided by `scale`, the framebuffer scale multiplied. Called by
// the shell between the backend's NewFrame and ImGui::NewFrame.
void to_point_coordinates(ImGuiIO& io, float scale);

// Pushes the font and sizes text to the ref's size for ImGui's own text
// (ImGui::Text, TextWrapped, InputText, ...) until the scope ends.
class ScopedFont {
 public:
  explicit ScopedFont(FontRef ref);
  ~ScopedFont();
  ScopedFont(const ScopedFont&) = delete;
  ScopedFont& operator=(const ScopedFont&) = delete;

 private:
  float previous_scale_ = 1;
  bool pushed_ = false;
};

// ---- Decisions, for tests ---------------------------------------------

// The font files of each family, first the family's own font, then the
// fallbacks whose glyphs fill what it lacks.
struct FontSources {
  std::vector<std::filesystem::path> body;
  std::vector<std::filesystem::path> heading;
  std::vector<std::filesystem::path> mono;
};
// Picks the files: the Windows fonts folder ($WINDIR, else C:\Windows, plus
// "Fonts") is searched for each role's candidates in order, a file that
// cannot be read is skipped, and the built-in fonts follow.
FontSources choose_font_sources();
// The sources of the atlas built last.
const FontSources& installed_font_sources();

// The sizes in points at which each family is baked.
std::span<const float> baked_sizes(FontFamily family);
// Of `sizes` (ascending): the one equal to `want`, else the smallest larger
// one, else the largest.
float pick_baked_size(std::span<const float> sizes, float want);

// The characters of the repository's texts (catalog, news, release notes)
// that the program's own glyph ranges lack, in the order they first appear,
// at most `limit` of them; characters beyond 16 bits are left out (the
// toolkit's glyph codes are 16 bits wide).
std::vector<ImWchar> extra_glyphs(const std::vector<std::string_view>& texts, size_t limit);
// How many such characters the atlas takes at most: every one is baked at
// every size of every family.
inline constexpr size_t kMaxExtraGlyphs = 800;
// Asks for these characters in the atlas; true when that changes what the
// atlas holds, so that it must be built again (font_glyphs_pending).
bool set_extra_glyphs(std::vector<ImWchar> glyphs);
// Whether the atlas lacks characters asked for; rebuild_fonts takes them.
bool font_glyphs_pending();

// Every character that the program's texts use: Latin-1, the English and
// German texts of the text table and the typographic characters of the
// English texts. As ImGui glyph ranges (pairs, zero-terminated).
const std::vector<ImWchar>& program_glyph_ranges();

}  // namespace kvx
