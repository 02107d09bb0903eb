/*
 * Places six font files inside the program and hands out their bytes by path. The assembler block
 * copies each file between two labels, the extern declarations make those labels visible to C++,
 * and carried_font pairs them with the path the file was taken from. The same KVX_FONT_ macro
 * supplies both the file to include and the name to look up, so the two cannot differ.
 */
#include "ui/src/builtin_fonts.hpp"

#include <array>

// The font files, taken into the program's read-only data at build time;
// each between a start and an end symbol.
#define KVX_CARRY_FONT(symbol, file) \
  ".p2align 4\n"                     \
  ".globl " #symbol "\n" #symbol     \
  ":\n"                              \
  ".incbin \"" file                  \
  "\"\n"                             \
  ".globl " #symbol "_end\n" #symbol "_end:\n"

// The macros must expand to string literals, since they are joined to the neighbouring text. The
// closing .text switches back to the code section; without it, whatever the compiler emits next
// could land in read-only data.
__asm__(".section .rdata,\"dr\"\n"                                            //
        KVX_CARRY_FONT(kvx_font_inter_regular, KVX_FONT_INTER_REGULAR)        //
        KVX_CARRY_FONT(kvx_font_inter_semibold, KVX_FONT_INTER_SEMIBOLD)      //
        KVX_CARRY_FONT(kvx_font_jetbrains_mono, KVX_FONT_JETBRAINS_MONO)      //
        KVX_CARRY_FONT(kvx_font_dejavu_sans, KVX_FONT_DEJAVU_SANS)            //
        KVX_CARRY_FONT(kvx_font_dejavu_sans_bold, KVX_FONT_DEJAVU_SANS_BOLD)  //
        KVX_CARRY_FONT(kvx_font_droid_fallback, KVX_FONT_DROID_FALLBACK)      //
        ".text\n");

extern "C" {
// C linkage keeps the names unmangled so that they match the assembler's labels. They are declared
// as arrays because the label itself is the address of the data; a pointer declaration would read
// the font's first bytes as an address.
extern const char kvx_font_inter_regular[], kvx_font_inter_regular_end[];
extern const char kvx_font_inter_semibold[], kvx_font_inter_semibold_end[];
extern const char kvx_font_jetbrains_mono[], kvx_font_jetbrains_mono_end[];
extern const char kvx_font_dejavu_sans[], kvx_font_dejavu_sans_end[];
extern const char kvx_font_dejavu_sans_bold[], kvx_font_dejavu_sans_bold_end[];
extern const char kvx_font_droid_fallback[], kvx_font_droid_fallback_end[];
}

namespace kvx {
namespace {

// One file as a half-open range: `end` points just behind the last byte. Nothing here is owned.
struct CarriedFont {
  const char* name;
  const char* begin;
  const char* end;
};

}  // namespace

// The returned view points into the program's own read-only data, so it stays valid while the
// program runs and must be neither written nor freed.
std::optional<std::string_view> carried_font(const std::filesystem::path& path) {
  static const std::array<CarriedFont, 6> fonts{{
      {KVX_FONT_INTER_REGULAR, kvx_font_inter_regular, kvx_font_inter_regular_end},
      {KVX_FONT_INTER_SEMIBOLD, kvx_font_inter_semibold, kvx_font_inter_semibold_end},
      {KVX_FONT_JETBRAINS_MONO, kvx_font_jetbrains_mono, kvx_font_jetbrains_mono_end},
      {KVX_FONT_DEJAVU_SANS, kvx_font_dejavu_sans, kvx_font_dejavu_sans_end},
      {KVX_FONT_DEJAVU_SANS_BOLD, kvx_font_dejavu_sans_bold, kvx_font_dejavu_sans_bold_end},
      {KVX_FONT_DROID_FALLBACK, kvx_font_droid_fallback, kvx_font_droid_fallback_end},
  }};
  // Paths are compared as written, without looking at the disk, so another spelling of the same
  // location does not match and yields nullopt.
  for (const CarriedFont& font : fonts)
    if (path == std::filesystem::path(font.name))
      return std::string_view(font.begin, static_cast<size_t>(font.end - font.begin));
  return std::nullopt;
}

}  // namespace kvx
