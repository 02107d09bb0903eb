#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

#include "testing/imgui_harness.hpp"
#include "testing/temp_dir.hpp"
#include "ui/src/builtin_fonts.hpp"
#include "ui/src/fonts.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;

TEST(CarriedFonts, EveryBuiltInFontIsInTheProgramAsAFontFile) {
  for (const char* name :
       {KVX_FONT_INTER_REGULAR, KVX_FONT_INTER_SEMIBOLD, KVX_FONT_JETBRAINS_MONO,
        KVX_FONT_DEJAVU_SANS, KVX_FONT_DEJAVU_SANS_BOLD, KVX_FONT_DROID_FALLBACK}) {
    const std::optional<std::string_view> bytes = carried_font(name);
    ASSERT_TRUE(bytes) << name;
    ASSERT_GT(bytes->size(), 10000u) << name;
    // An OpenType file with CFF outlines, or a TrueType one.
    const std::string_view tag = bytes->substr(0, 4);
    EXPECT_TRUE(tag == "OTTO" || tag == std::string_view("\0\1\0\0", 4)) << name;
  }
  EXPECT_FALSE(carried_font("C:\\Windows\\Fonts\\segoeui.ttf"));
  EXPECT_FALSE(carried_font("Inter-Regular.otf"));
}

// Where no Windows font is found and the font packages' files are nowhere
// (a drive other than the build machine's), the text styles are still
// drawn with the built-in fonts rather than the toolkit's bitmap font.
TEST(CarriedFonts, TextIsDrawnWithTheBuiltInFontsWithoutTheirFiles) {
  testing::TempDir dir;
  testing::ScopedEnv windir("WINDIR", dir.path().string());
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  const bool font_file_seen = fs::exists(KVX_FONT_INTER_REGULAR);
  {
    testing::ImGuiHarness ui;
    ui.make_current();
    for (TextStyle style : {TextStyle::Heading, TextStyle::Body, TextStyle::Monospace}) {
      const FontRef font = text_style(style);
      ASSERT_NE(font.font, nullptr);
      EXPECT_EQ(std::string_view(font.font->ConfigData->Name).substr(0, 4), "kvx-");
    }
    EXPECT_EQ(installed_font_sources().body.front(), fs::path(KVX_FONT_INTER_REGULAR));
  }
  fs::current_path(before);
  EXPECT_FALSE(font_file_seen) << "the test's folder must lie where the font files are not";
}

}  // namespace
}  // namespace kvx
