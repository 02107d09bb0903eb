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

// Where no Windows font is found, the text styles are drawn with the
// built-in fonts the program carries, not with the toolkit's bitmap font.
// (Wine also opens the font packages' Linux paths, so only real Windows
// shows the program drawing without those files.)
TEST(CarriedFonts, TextIsDrawnWithTheBuiltInFontsTheProgramCarries) {
  testing::TempDir dir;
  testing::ScopedEnv windir("WINDIR", dir.path().string());
  testing::ImGuiHarness ui;
  ui.make_current();
  const struct {
    TextStyle style;
    const char* font;
  } cases[] = {
      {TextStyle::Heading, KVX_FONT_INTER_SEMIBOLD},
      {TextStyle::Body, KVX_FONT_INTER_REGULAR},
      {TextStyle::Monospace, KVX_FONT_JETBRAINS_MONO},
  };
  for (const auto& c : cases) {
    const FontRef font = text_style(c.style);
    ASSERT_NE(font.font, nullptr);
    EXPECT_EQ(std::string_view(font.font->ConfigData->Name).substr(0, 4), "kvx-");
    const std::string_view carried = *carried_font(c.font);
    EXPECT_EQ(std::string_view(static_cast<const char*>(font.font->ConfigData->FontData),
                               static_cast<size_t>(font.font->ConfigData->FontDataSize)),
              carried)
        << c.font;
  }
}

}  // namespace
}  // namespace kvx
