/*
 * Covers the colour arithmetic of the theme and the ImGui style built from it. Colours hold
 * premultiplied alpha, so fading one scales all four channels, and handing it to ImGui divides the
 * alpha out again. The light or dark choice is global state that palette(), adapt_for_light() and
 * the style depend on, so tests switch it through a guard that puts dark mode back.
 */
#include "ui/src/theme.hpp"

#include <gtest/gtest.h>

#include "testing/imgui_harness.hpp"

namespace kvx {
namespace {

// Comparing text makes a failed check print readable colours: the channels in hex, then alpha in
// decimal, as in 1A4587/140.
std::string hex(Color c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02X%02X%02X/%u", c.r, c.g, c.b, c.a);
  return buf;
}

// Light or dark for the duration of a test; back to dark afterwards.
struct Mode {
  explicit Mode(bool light) { set_light_mode(light); }
  // Runs on an early return from a failed ASSERT too, so light mode cannot leak into the next
  // test.
  ~Mode() { set_light_mode(false); }
};

TEST(Theme, ParseHexColor) {
  // Outer white space goes first, Unicode spaces included, then the leading # signs. What is left
  // must be six characters that read as a hex number, and a single plus sign may be one of them:
  // +12345 gives 0x012345. Anything else gives ACCENT, as with "# FF0000", where the inner space
  // makes seven characters.
  struct Case {
    std::string text;
    Color expected;
  } cases[] = {
      {"#2ECC71", rgb(0x2ECC71)},
      {"2ECC71", rgb(0x2ECC71)},
      {"##2ECC71", rgb(0x2ECC71)},
      {"#2ecc71", rgb(0x2ECC71)},
      {"+12345", rgb(0x012345)},
      {"#+12345", rgb(0x012345)},
      {"#2ECC7", ACCENT},
      {"#2ECC711", ACCENT},
      {"#GGGGGG", ACCENT},
      {"", ACCENT},
      {"#", ACCENT},
      {"-12345", ACCENT},
      {"++1234", ACCENT},
      {"2ECC7 ", ACCENT},
      {" 2ECC7", ACCENT},
      {" #FF0000", rgb(0xFF0000)},
      {"#FF0000 ", rgb(0xFF0000)},
      {"\t#FF0000\n", rgb(0xFF0000)},
      {"\u00A0#FF0000\u3000", rgb(0xFF0000)},
      {"# FF0000", ACCENT},
      {"   ", ACCENT},
  };
  for (const Case& c : cases) EXPECT_EQ(hex(parse_hex_color(c.text)), hex(c.expected)) << c.text;
}

TEST(Theme, MixAdaptAndPercent) {
  EXPECT_EQ(hex(mix_color(BLACK, WHITE, 0.5f)), "808080/255");  // 127.5 rounds up
  // Factors outside 0 to 1 are clamped, so -1 gives the first colour and 2 the second.
  EXPECT_EQ(hex(mix_color(BLACK, WHITE, -1)), "000000/255");
  EXPECT_EQ(hex(mix_color(BLACK, WHITE, 2)), "FFFFFF/255");
  // The mix comes out opaque although the inputs have alpha 0 and 40.
  EXPECT_EQ(hex(mix_color(TRANSPARENT, Color{10, 20, 30, 40}, 1)), "0A141E/255");

  Color half = at_percent(WARNING, 50);
  EXPECT_EQ(hex(adapt_for_light(WARNING)), "F5A524/255");
  EXPECT_EQ(hex(adapt_for_light(half)), hex(half));  // dark mode keeps alpha too
  {
    Mode light(true);
    // Light mode darkens the channels to about 72 %: red 245 becomes 176, or B0.
    EXPECT_EQ(hex(adapt_for_light(WARNING)), "B0771A/255");
  }

  // Alpha is scaled along with the colour: red 47 * 0.55 = 25.85 rounds to 26 (1A), and alpha 255
  // * 0.55 = 140.25 to 140.
  EXPECT_EQ(hex(at_percent(ACCENT, 55)), "1A4587/140");
  EXPECT_EQ(hex(at_percent(ERROR, 80)), "BF3636/204");
  EXPECT_EQ(hex(at_percent(ERROR, 14)), "210A0A/36");
}

TEST(Theme, PremultipliedColoursReachImGuiAsStraightAlpha) {
  ImU32 c = to_imu32(at_percent(ACCENT, 55));
  EXPECT_EQ((c >> IM_COL32_A_SHIFT) & 0xFF, 140u);
  EXPECT_NEAR(static_cast<int>((c >> IM_COL32_R_SHIFT) & 0xFF), 0x2F, 1);
  // The tolerance of 1 is needed because rounding happens twice: green 125 is stored as 69, and 69
  // * 255 / 140 = 125.7 comes back as 126.
  EXPECT_NEAR(static_cast<int>((c >> IM_COL32_G_SHIFT) & 0xFF), 0x7D, 1);
  EXPECT_NEAR(static_cast<int>((c >> IM_COL32_B_SHIFT) & 0xFF), 0xF6, 1);
  EXPECT_EQ(to_imu32(rgb(0x123456)), IM_COL32(0x12, 0x34, 0x56, 255));
  // With alpha 0 there is nothing to divide by, and the result is plain zero.
  EXPECT_EQ(to_imu32(TRANSPARENT), 0u);
}

TEST(Theme, StyleOfEachMode) {
  testing::ImGuiHarness ui;
  // GetStyle() below reads the current context, so one has to be current before the mode is set.
  ui.make_current();
  for (bool light : {false, true}) {
    Mode mode(light);
    const Palette& p = light ? light_palette() : dark_palette();
    // Compares addresses: palette() must return the mode's own object, not an equal copy.
    EXPECT_EQ(&palette(), &p);
    const ImGuiStyle& s = ImGui::GetStyle();
    struct ColourCase {
      ImGuiCol index;
      Color expected;
    } colours[] = {
        {ImGuiCol_Text, p.body_text},        {ImGuiCol_TextDisabled, p.faint_text},
        {ImGuiCol_WindowBg, p.surface},      {ImGuiCol_PopupBg, p.surface},
        {ImGuiCol_Border, p.strong_line},    {ImGuiCol_FrameBg, p.sunken},
        {ImGuiCol_Button, p.surface},        {ImGuiCol_ButtonHovered, p.hover},
        {ImGuiCol_ButtonActive, p.hover},    {ImGuiCol_Header, p.hover},
        {ImGuiCol_Separator, p.line},        {ImGuiCol_ScrollbarBg, p.sunken},
        {ImGuiCol_TableRowBgAlt, p.surface}, {ImGuiCol_TextSelectedBg, at_percent(ACCENT, 55)},
        {ImGuiCol_CheckMark, ACCENT},
    };
    // ImGui keeps style colours as floats; packing them to 32 bits again allows an exact
    // comparison.
    for (const ColourCase& c : colours)
      EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(s.Colors[c.index]), to_imu32(c.expected))
          << "light " << light << " colour " << ImGui::GetStyleColorName(c.index);

    // Settings the look leaves alone keep ImGui's stock look of the mode.
    ImGuiStyle stock;
    // Fills a separate style object, so the live style under test is not touched.
    light ? ImGui::StyleColorsLight(&stock) : ImGui::StyleColorsDark(&stock);
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(s.Colors[ImGuiCol_PlotLines]),
              ImGui::ColorConvertFloat4ToU32(stock.Colors[ImGuiCol_PlotLines]));

    EXPECT_EQ(s.FrameRounding, 4);
    EXPECT_EQ(s.WindowRounding, 8);
    EXPECT_EQ(s.PopupRounding, 6);
    EXPECT_EQ(s.FrameBorderSize, 1);
    EXPECT_EQ(s.WindowBorderSize, 1);
    EXPECT_EQ(s.ItemSpacing.x, 8);
    EXPECT_EQ(s.ItemSpacing.y, 6);
    EXPECT_EQ(s.FramePadding.x, 12);
    EXPECT_EQ(s.FramePadding.y, 5);
    EXPECT_EQ(s.WindowPadding.x, 18);
    EXPECT_EQ(s.ScrollbarSize, 10);
    EXPECT_EQ(s.GrabMinSize, 12);
    EXPECT_EQ(s.IndentSpacing, stock.IndentSpacing);
    EXPECT_EQ(window_shadow().color.a, light ? 40 : 150);
    EXPECT_EQ(popup_shadow().color.a, light ? 30 : 130);
  }
}

}  // namespace
}  // namespace kvx
