#include "ui/src/fonts.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "base/src/path_text.hpp"
#include "base/src/utf8.hpp"
#include "core/src/texts.hpp"
#include "testing/imgui_harness.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;

const fs::path kInter = "/usr/share/fonts/opentype/inter/Inter-Regular.otf";
const fs::path kInterSemiBold = "/usr/share/fonts/opentype/inter/Inter-SemiBold.otf";
const fs::path kInterBold = "/usr/share/fonts/opentype/inter/Inter-Bold.otf";
const fs::path kMono = "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf";
// The system's fallbacks for other scripts, last in every family.
const fs::path kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const fs::path kDejaVuBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
const fs::path kDroid = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";

TEST(Fonts, BuiltInFontsWhenNoWindowsFontsFolder) {
  testing::ScopedEnv windir("WINDIR", std::nullopt);
  FontSources s = choose_font_sources();
  EXPECT_EQ(s.body, (std::vector<fs::path>{kInter, kDejaVu, kDroid}));
  EXPECT_EQ(s.heading, (std::vector<fs::path>{kInterSemiBold, kDejaVuBold, kDejaVu, kDroid}));
  EXPECT_EQ(s.mono, (std::vector<fs::path>{kMono, kInter, kDejaVu, kDroid}));
}

TEST(Fonts, WindowsFontsComeFirstAndHeadingFallsBackToTheNextCandidate) {
  testing::TempDir dir;
  fs::create_directories(dir / "Fonts");
  // Segoe UI and Segoe UI Bold present, Segoe UI Semibold missing.
  fs::copy_file(kInter, dir.path() / "Fonts" / "segoeui.ttf");
  fs::copy_file(kInterBold, dir.path() / "Fonts" / "segoeuib.ttf");
  testing::ScopedEnv windir("WINDIR", dir.path().string());
  FontSources s = choose_font_sources();
  fs::path fonts = dir.path() / "Fonts";
  EXPECT_EQ(s.body, (std::vector<fs::path>{fonts / "segoeui.ttf", kInter, kDejaVu, kDroid}));
  EXPECT_EQ(s.heading, (std::vector<fs::path>{fonts / "segoeuib.ttf", fonts / "segoeui.ttf",
                                              kInterSemiBold, kDejaVuBold, kDejaVu, kDroid}));
  EXPECT_EQ(s.mono, (std::vector<fs::path>{kMono, kInter, kDejaVu, kDroid}));
}

TEST(Fonts, AWindowsFolderNamedBeyondAsciiIsFound) {
  testing::TempDir dir;
  const fs::path windows = dir / "J\u00fcrgen \u30c7\u30fc\u30bf";
  fs::create_directories(windows / "Fonts");
  fs::copy_file(kInter, windows / "Fonts" / "segoeui.ttf");
  testing::ScopedEnv windir("WINDIR", path_to_utf8(windows));
  EXPECT_EQ(choose_font_sources().body.front(), windows / "Fonts" / "segoeui.ttf");
}

TEST(Fonts, AReaderOnAnotherThreadStopsWhenTheFontsAreBuiltAgain) {
  testing::ImGuiHarness ui;
  ui.make_current();
  const std::uint64_t generation = font_generation();
  const float expected = body_font(14).font->CalcTextSizeA(14, FLT_MAX, 0, "Measured").x;

  // A reader of the current fonts measures as the UI thread does; one of an
  // earlier build measures nothing.
  std::atomic<bool> measuring{false};
  float first = 0;
  bool current_after = true;
  std::thread reader([&] {
    FontReader fonts(generation);
    first = fonts.text_width(FontFamily::Body, 14, "Measured");
    measuring = true;
    while (fonts.text_width(FontFamily::Body, 14, "Measured") > 0) {
    }
    current_after = fonts.current();
  });
  while (!measuring) std::this_thread::yield();
  // The build waits for the reader to let go; the reader then stops.
  build_font_atlas(*ImGui::GetIO().Fonts, 1.5f);
  reader.join();
  EXPECT_FLOAT_EQ(first, expected);
  EXPECT_FALSE(current_after);
  EXPECT_GT(font_generation(), generation);

  FontReader stale(generation);
  EXPECT_EQ(stale.text_width(FontFamily::Body, 14, "Measured"), 0);
  EXPECT_FALSE(stale.current());
  FontReader fresh(font_generation());
  EXPECT_GT(fresh.text_width(FontFamily::Body, 14, "Measured"), 0);
}

TEST(Fonts, PickBakedSize) {
  const float sizes[] = {10, 11.5, 14, 20};
  struct Case {
    float want, baked;
  } cases[] = {{14, 14}, {11.5, 11.5}, {12, 14}, {9, 10}, {20.5, 20}, {0, 10}};
  for (const Case& c : cases) EXPECT_EQ(pick_baked_size(sizes, c.want), c.baked) << c.want;
}

// The name an atlas font was added under: "kvx-<family> <size>".
std::string font_name(const ImFont* font) {
  return font->ConfigData->Name;
}

TEST(Fonts, TextStylesAreFontsBakedAtTheirSizeTimesTheScale) {
  for (float scale : {1.0f, 2.0f}) {
    testing::ImGuiHarness ui(ImVec2(800, 600), scale);
    ui.make_current();
    struct Case {
      TextStyle style;
      const char* family;
      float size;
    } cases[] = {
        {TextStyle::Heading, "kvx-heading", 20},  {TextStyle::Body, "kvx-body", 14},
        {TextStyle::Button, "kvx-body", 13.5},    {TextStyle::Small, "kvx-body", 11.5},
        {TextStyle::Monospace, "kvx-mono", 12.5},
    };
    for (const Case& c : cases) {
      FontRef f = text_style(c.style);
      ASSERT_NE(f.font, nullptr);
      EXPECT_EQ(f.size, c.size);
      EXPECT_EQ(f.font->FontSize, c.size * scale);
      EXPECT_EQ(font_name(f.font).rfind(c.family, 0), 0u) << font_name(f.font);
    }
    // A size that is not baked is drawn with the next larger font.
    EXPECT_EQ(heading_font(15.2f).font->FontSize, 16 * scale);
    EXPECT_EQ(heading_font(15.2f).size, 15.2f);
    EXPECT_EQ(ImGui::GetIO().FontDefault, text_style(TextStyle::Body).font);
    // ImGui's own bitmap font is nowhere in the atlas.
    for (const ImFont* font : ImGui::GetIO().Fonts->Fonts)
      EXPECT_EQ(font_name(font).rfind("kvx-", 0), 0u) << font_name(font);
  }
}

TEST(Fonts, ImGuiTextDrawsInPointsAtEveryScale) {
  for (float scale : {1.0f, 1.5f}) {
    testing::ImGuiHarness ui(ImVec2(800, 600), scale);
    ui.frame_in_window([] { ImGui::TextUnformatted("Hello"); });
    auto text = ui.find_text("Hello");
    ASSERT_TRUE(text) << ui.all_text();
    EXPECT_NEAR(text->size, 14, 0.01);
  }
}

// Every character that the texts of the program can show.
std::set<char32_t> table_characters() {
  std::set<char32_t> out;
  for (char32_t c = 0x20; c <= 0xFF; ++c)
    if (c < 0x7F || c >= 0xA0) out.insert(c);
  for (const TextPair& row : german_table())
    for (std::string_view text : {row.english, row.german})
      for (size_t pos = 0; pos < text.size();) out.insert(decode_utf8(text, pos));
  return out;
}

// The non-ASCII characters inside string literals of the program's sources:
// the English texts passed to tr and tr_fmt and any other literal a screen
// may show.
std::set<char32_t> literal_characters() {
  std::set<char32_t> out;
  for (const char* folder : {"base/src", "sys/src", "core/src", "ui/src", "launcher/src"}) {
    fs::path root = fs::path(KVX_SOURCE_DIR) / folder;
    if (!fs::exists(root)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      std::string ext = entry.path().extension().string();
      if (ext != ".cpp" && ext != ".hpp") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::string src((std::istreambuf_iterator<char>(in)), {});
      for (size_t i = 0; i < src.size();) {
        if (src.compare(i, 2, "//") == 0) {
          i = src.find('\n', i);
          if (i == std::string::npos) break;
        } else if (src.compare(i, 2, "/*") == 0) {
          i = src.find("*/", i + 2);
          if (i == std::string::npos) break;
          i += 2;
        } else if (src.compare(i, 2, "R\"") == 0) {
          size_t open = src.find('(', i);
          std::string close = ")" + src.substr(i + 2, open - i - 2) + "\"";
          size_t end = src.find(close, open);
          std::string_view body(src.data() + open + 1, end - open - 1);
          for (size_t p = 0; p < body.size();) {
            char32_t c = decode_utf8(body, p);
            if (c >= 0x80) out.insert(c);
          }
          i = end + close.size();
        } else if (src[i] == '"' || src[i] == '\'') {
          char quote = src[i++];
          while (i < src.size() && src[i] != quote) {
            if (src[i] == '\\') {
              i += 2;
              continue;
            }
            char32_t c = decode_utf8(src, i);
            if (c >= 0x80) out.insert(c);
          }
          ++i;
        } else {
          ++i;
        }
      }
    }
  }
  return out;
}

TEST(Fonts, EveryCharacterOfTheProgramsTextsIsInEveryFont) {
  testing::ImGuiHarness ui;
  ui.make_current();
  std::set<char32_t> wanted = table_characters();
  std::set<char32_t> literals = literal_characters();
  EXPECT_TRUE(literals.count(U'…')) << "the source scan found no literal";
  wanted.insert(literals.begin(), literals.end());
  for (const ImFont* font : ImGui::GetIO().Fonts->Fonts) {
    for (char32_t c : wanted) {
      ASSERT_LE(c, 0xFFFFu) << "outside the atlas's character range: U+" << std::hex
                            << static_cast<unsigned>(c);
      EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr)
          << font_name(font) << " lacks U+" << std::hex << static_cast<unsigned>(c);
    }
  }
}

}  // namespace
}  // namespace kvx

namespace kvx {
namespace {

TEST(Fonts, RepositoryTextsAddTheCharactersTheProgramLacksWithinALimit) {
  const std::string greek = "Ωμέγα", cyrillic = "Привет", hebrew = "שלום", cjk = "日本語",
                    latin = "Café – naïve…";
  // Latin-1 and the program's own characters are there already; each other
  // character comes once, whatever the order of the texts; bad bytes and
  // characters beyond 16 bits are left out.
  const std::vector<ImWchar> all =
      extra_glyphs({latin, greek, cyrillic, hebrew, cjk, greek, "\xFF\xFE", "\xF0\x9F\x98\x80"},
                   kMaxExtraGlyphs);
  std::u32string expected_text = U"ΩμέγαПриветשלום日本語";
  std::set<ImWchar> expected(expected_text.begin(), expected_text.end());
  EXPECT_EQ(std::set<ImWchar>(all.begin(), all.end()), expected);
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  // The limit keeps the characters of the first texts (names come first).
  const std::vector<ImWchar> few = extra_glyphs({greek, cjk}, 3);
  EXPECT_EQ(few, (std::vector<ImWchar>{0x03A9, 0x03AD, 0x03BC}));  // Ω, έ, μ of Ωμέ
  EXPECT_TRUE(extra_glyphs({latin, ""}, kMaxExtraGlyphs).empty());
}

TEST(Fonts, TheAtlasTakesTheCharactersOfLoadedTexts) {
  testing::ImGuiHarness ui;  // fonts installed
  const std::vector<ImWchar> glyphs = extra_glyphs({"Ωμέγα Привет שלום 日本語"}, kMaxExtraGlyphs);
  EXPECT_TRUE(set_extra_glyphs(glyphs));
  EXPECT_TRUE(font_glyphs_pending());
  ImFontAtlas atlas;
  build_font_atlas(atlas, 1);
  EXPECT_FALSE(font_glyphs_pending());
  EXPECT_FALSE(set_extra_glyphs(glyphs));  // nothing new
  // Every font of the atlas (each family at each size) has them: Inter has
  // Greek and Cyrillic, the system's fallbacks Hebrew and CJK.
  ASSERT_FALSE(atlas.Fonts.empty());
  for (const ImFont* font : atlas.Fonts) {
    for (ImWchar c : {ImWchar(0x03A9), ImWchar(0x041F)})
      EXPECT_NE(font->FindGlyphNoFallback(c), nullptr) << c;
    if (fs::exists(kDejaVu)) {
      EXPECT_NE(font->FindGlyphNoFallback(0x05E9), nullptr);
    }
    if (fs::exists(kDroid)) {
      EXPECT_NE(font->FindGlyphNoFallback(0x65E5), nullptr);
    }
  }
  // Back to the program's own characters for the other tests.
  set_extra_glyphs({});
  build_font_atlas(atlas, 1);
}

}  // namespace
}  // namespace kvx
