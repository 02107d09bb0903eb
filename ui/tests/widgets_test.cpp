/*
 * Checks the shared controls on two levels. Pure functions such as the one choosing a button's
 * colours are compared with tables of written values. Drawn widgets run inside harness frames at
 * fixed positions, and the tests then look up the text, colour bounds, cursor and click results of
 * the last frame. Input takes effect over several frames, so the order of moving, pressing and
 * drawing matters. Light mode is global, and a guard sets it back to dark.
 */
#include "ui/src/widgets.hpp"

#include <gtest/gtest.h>

#include "testing/imgui_harness.hpp"

namespace kvx {
namespace {

using testing::ImGuiHarness;

// A missing colour prints as "none", so a look without fill or border compares with the table like
// any other.
std::string hex(std::optional<Color> c) {
  if (!c) return "none";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02X%02X%02X/%u", c->r, c->g, c->b, c->a);
  return buf;
}

struct Mode {
  explicit Mode(bool light) { set_light_mode(light); }
  // Dark mode comes back however the test ends, so later tests see the default palette.
  ~Mode() { set_light_mode(false); }
};

TEST(Widgets, ButtonLooks) {
  // The written colours of each look, dark mode then light mode; none is no
  // fill or no border. The tint is the green #2ECC71.
  struct Look {
    const char *fill, *border, *label;
  };
  // The expected values are worked out by hand. Solid accent hovered has red 47 + 208 * 0.12 =
  // 71.96, so 72 or 48 in hex; pressed it is 47 + 52 = 99, or 63. The tint's border has red 46 *
  // 0.75 = 34.5, rounded to 35 or 23 in hex, with alpha 191. Its dark-mode label has red 46 + 209
  // * 0.25 = 98.25, or 62, and its light-mode label 46 * 0.8 = 36.8, or 25.
  struct Case {
    ButtonStyle style;
    // The flags are independent, as a button can be held with the pointer elsewhere. Disabled
    // overrides the other two. For the solid styles pressed wins over hovered, while a plain
    // button looks at hovered alone, so pressed without hovered looks like rest.
    bool enabled, hovered, pressed;
    Look dark, light;
  } cases[] = {
      // Disabled looks the same for every style: line border, faint label.
      {ButtonStyle::solid(ACCENT),
       false,
       true,
       true,
       {"none", "1A2332/255", "5D687B/255"},
       {"none", "DAE0E9/255", "768193/255"}},
      {ButtonStyle::danger(),
       false,
       false,
       false,
       {"none", "1A2332/255", "5D687B/255"},
       {"none", "DAE0E9/255", "768193/255"}},
      // Plain: strong-line border; hovered, a hover fill and a muted border.
      {ButtonStyle::plain(),
       true,
       false,
       false,
       {"none", "2A3649/255", "EAEEF5/255"},
       {"none", "C0C9D6/255", "101826/255"}},
      {ButtonStyle::plain(),
       true,
       true,
       false,
       {"151D2B/255", "8A94A7/255", "EAEEF5/255"},
       {"EEF2F8/255", "566275/255", "101826/255"}},
      {ButtonStyle::plain(),
       true,
       false,
       true,
       {"none", "2A3649/255", "EAEEF5/255"},
       {"none", "C0C9D6/255", "101826/255"}},
      {ButtonStyle::plain(),
       true,
       true,
       true,
       {"151D2B/255", "8A94A7/255", "EAEEF5/255"},
       {"EEF2F8/255", "566275/255", "101826/255"}},
      // Solid accent #2F7DF6, mixed toward white by 0.12 hovered, 0.25 pressed.
      {ButtonStyle::solid(ACCENT),
       true,
       false,
       false,
       {"2F7DF6/255", "none", "FFFFFF/255"},
       {"2F7DF6/255", "none", "FFFFFF/255"}},
      {ButtonStyle::solid(ACCENT),
       true,
       true,
       false,
       {"488DF7/255", "none", "FFFFFF/255"},
       {"488DF7/255", "none", "FFFFFF/255"}},
      {ButtonStyle::solid(ACCENT),
       true,
       false,
       true,
       {"639EF8/255", "none", "FFFFFF/255"},
       {"639EF8/255", "none", "FFFFFF/255"}},
      // Tinted: the tint at 75 % as border, at 14 % as hovered fill; the label
      // mixed toward white by 0.25 (dark) or toward black by 0.2 (light).
      {ButtonStyle::tinted(rgb(0x2ECC71)),
       true,
       false,
       false,
       {"none", "239955/191", "62D995/255"},
       {"none", "239955/191", "25A35A/255"}},
      {ButtonStyle::tinted(rgb(0x2ECC71)),
       true,
       true,
       true,
       {"061D10/36", "2ECC71/255", "62D995/255"},
       {"061D10/36", "2ECC71/255", "25A35A/255"}},
      // Danger: red #EF4444 at 80 % as border, at 14 % as hovered fill.
      {ButtonStyle::danger(),
       true,
       false,
       false,
       {"none", "BF3636/204", "F26969/255"},
       {"none", "BF3636/204", "AC3131/255"}},
      {ButtonStyle::danger(),
       true,
       true,
       false,
       {"210A0A/36", "BF3636/204", "F26969/255"},
       {"210A0A/36", "BF3636/204", "AC3131/255"}},
      {ButtonStyle::danger_solid(),
       true,
       false,
       false,
       {"EF4444/255", "none", "FFFFFF/255"},
       {"EF4444/255", "none", "FFFFFF/255"}},
      {ButtonStyle::danger_solid(),
       true,
       true,
       true,
       {"F37373/255", "none", "FFFFFF/255"},
       {"F37373/255", "none", "FFFFFF/255"}},
  };
  for (bool light : {false, true}) {
    Mode mode(light);
    int row = 0;
    for (const Case& c : cases) {
      const Look& want = light ? c.light : c.dark;
      // Nothing is drawn here: the look follows from these arguments and the current mode, so no
      // ImGui frame is needed.
      ButtonLook look = button_look(c.style, c.enabled, c.hovered, c.pressed);
      EXPECT_EQ(hex(look.fill), want.fill) << "light " << light << " row " << row;
      EXPECT_EQ(hex(look.border), want.border) << "light " << light << " row " << row;
      EXPECT_EQ(hex(look.label), want.label) << "light " << light << " row " << row;
      ++row;
    }
  }
}

TEST(Widgets, TextGalleyIsCapitalsWithLetterSpacing) {
  ImGuiHarness ui;
  ui.make_current();
  FontRef font = heading_font(11.5f);
  Galley g = text_galley("Über uns", font, WHITE);
  ASSERT_EQ(g.rows.size(), 1u);
  EXPECT_EQ(g.rows[0], "ÜBER UNS");
  EXPECT_FLOAT_EQ(g.letter_spacing, 0.12f * 11.5f);
  // Spacing goes between letters, not after the last: eight letters have seven gaps. Counting
  // bytes would give one gap too many, because Ü takes two in UTF-8.
  EXPECT_FLOAT_EQ(g.size.x, row_width("ÜBER UNS", font, 0) + 7 * g.letter_spacing);
  EXPECT_FLOAT_EQ(g.size.y, 11.5f);

  // Anchored painting: centre and end place the text's middle and far edge.
  TextRect centred{}, ended{};
  // Painting needs a window's draw list, which exists just while a frame is being built; the
  // rectangles are kept for the checks after it.
  ui.frame_in_window([&] {
    ImDrawList* painter = ImGui::GetWindowDrawList();
    centred = paint_text(painter, 200, 100, Align::Center, Align::Center, "Über uns", font, WHITE);
    ended = paint_text(painter, 200, 300, Align::End, Align::End, "Schließen", font, WHITE);
  });
  EXPECT_FLOAT_EQ((centred.min.x + centred.max.x) / 2, 200);
  EXPECT_FLOAT_EQ((centred.min.y + centred.max.y) / 2, 100);
  EXPECT_FLOAT_EQ(ended.max.x, 200);
  EXPECT_FLOAT_EQ(ended.max.y, 300);
  auto drawn = ui.find_text("ÜBER UNS");
  ASSERT_TRUE(drawn) << ui.all_text();
  EXPECT_NEAR(drawn->size, 11.5, 0.01);
  // The sharp s has no single capital here and becomes SS, so the drawn text is one letter longer
  // than the input.
  EXPECT_TRUE(ui.find_text("SCHLIESSEN")) << ui.all_text();
}

TEST(Widgets, ClampedGalleyEndsTheLastRowInAnEllipsis) {
  ImGuiHarness ui;
  ui.make_current();
  FontRef font = body_font(13);
  const std::string text =
      "A small tool that keeps your notes in sync across every device you own, with tags, "
      "search, history and sharing for teams of any size.";
  Galley two = clamped_galley(text, font, WHITE, 200, 2);
  ASSERT_EQ(two.rows.size(), 2u);
  // The ellipsis is three bytes in UTF-8, so the last three bytes are compared. A row shorter than
  // that would make substr throw.
  EXPECT_EQ(two.rows[1].substr(two.rows[1].size() - 3), "…");
  // The width limit holds for the last row with its ellipsis included, so text has to be cut to
  // make room for it.
  for (const std::string& row : two.rows) EXPECT_LE(row_width(row, font, 0), 200);
  EXPECT_EQ(text.rfind(two.rows[0], 0), 0u);  // the first row is the text's start, unchanged
  // Two rows of 13 points, with no extra space between them.
  EXPECT_FLOAT_EQ(two.size.y, 26);

  Galley fits = clamped_galley("Short text", font, WHITE, 200, 2);
  // Text that fits stays as it is and gets no ellipsis.
  EXPECT_EQ(fits.rows, (std::vector<std::string>{"Short text"}));
  // Without a row count the text is held to one row.
  Galley one = clamped_galley(text, font, WHITE, 200);
  ASSERT_EQ(one.rows.size(), 1u);
  EXPECT_EQ(one.rows[0].substr(one.rows[0].size() - 3), "…");
}

TEST(Widgets, ButtonDrawsItsLabelCentredInItsRectangleAndReportsTheClick) {
  ImGuiHarness ui;
  int clicks = 0;
  Response r;
  auto body = [&] {
    // Fixes the top left corner at (100, 50). With a size of 84 by 32 the button ends at (184, 82)
    // and its centre is (142, 66), the point used for the label checks and the click.
    ImGui::SetCursorScreenPos(ImVec2(100, 50));
    r = button("Install", ButtonStyle::plain());
    if (r.clicked) ++clicks;
  };
  ui.frame_in_window(body);
  ImVec2 size = button_size("Install");
  EXPECT_EQ(size.x, 84);  // a short label gets the minimum width
  EXPECT_EQ(size.y, 32);
  EXPECT_EQ(r.min.x, 100);
  EXPECT_EQ(r.max.x, 184);
  auto label = ui.find_text("INSTALL");
  ASSERT_TRUE(label) << ui.all_text();
  EXPECT_EQ(label->color, to_imu32(palette().text));
  EXPECT_NEAR((label->min.x + label->max.x) / 2, 142, 1.5);
  EXPECT_NEAR((label->min.y + label->max.y) / 2, 66, 3);  // glyph bounds, not the line box
  auto border = ui.color_bounds(to_imu32(palette().strong_line));
  ASSERT_TRUE(border);
  EXPECT_NEAR(border->first.x, 100, 1.5);
  EXPECT_NEAR(border->second.y, 82, 1.5);
  // The pointer has not been moved onto the button yet, so the hover fill must be absent.
  EXPECT_FALSE(ui.color_bounds(to_imu32(palette().hover)));

  // click() runs the body for its own frames and leaves the pointer on the button, so the hand and
  // the hover fill can be checked afterwards.
  ui.click(ImVec2(142, 66), body);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(ui.mouse_cursor(), ImGuiMouseCursor_Hand);
  EXPECT_TRUE(ui.color_bounds(to_imu32(palette().hover)));  // hovered fill

  // A long label makes the button its width plus 32.
  ImGuiHarness again;
  again.make_current();
  std::string long_label = "Install all available updates";
  // The width is measured on the finished galley, capitals and letter spacing included; measuring
  // the raw label would come out too narrow.
  EXPECT_FLOAT_EQ(button_size(long_label).x,
                  text_galley(long_label, heading_font(11.5f), WHITE).size.x + 32);
}

TEST(Widgets, DisabledButtonIgnoresClicksAndShowsNoHand) {
  ImGuiHarness ui;
  int clicks = 0;
  auto body = [&] {
    ImGui::SetCursorScreenPos(ImVec2(100, 50));
    if (button("Install", ButtonStyle::solid(ACCENT), false).clicked) ++clicks;
  };
  ui.click(ImVec2(142, 66), body);
  EXPECT_EQ(clicks, 0);
  EXPECT_EQ(ui.mouse_cursor(), ImGuiMouseCursor_Arrow);
  EXPECT_EQ(ui.find_text("INSTALL")->color, to_imu32(palette().faint_text));
  // A disabled solid button loses its fill, so the accent must appear nowhere in the frame.
  EXPECT_FALSE(ui.color_bounds(to_imu32(ACCENT)));
}

TEST(Widgets, PressedButtonDraggedOffKeepsTheLookOfItsStyle) {
  for (bool solid : {false, true}) {
    ImGuiHarness ui;
    Response r;
    ButtonStyle style = solid ? ButtonStyle::solid(ACCENT) : ButtonStyle::plain();
    auto body = [&] {
      ImGui::SetCursorScreenPos(ImVec2(100, 50));
      r = button("Open", style);
    };
    ui.move_mouse(ImVec2(142, 66));
    // Two frames let ImGui notice the pointer over the button; a press before that would not make
    // the button active.
    ui.frame_in_window(body);
    ui.frame_in_window(body);
    ui.mouse_down();
    ui.frame_in_window(body);
    ui.move_mouse(ImVec2(400, 400));
    ui.frame_in_window(body);
    // ImGui keeps an item active while the mouse button is held, so pressed stays true after the
    // pointer has left and hovered has gone false.
    EXPECT_TRUE(r.pressed);
    EXPECT_FALSE(r.hovered);
    if (solid) {
      // A solid button keeps its pressed mix away from the pointer, while a plain one takes its
      // fill from hovering and falls back to the resting border.
      EXPECT_TRUE(ui.color_bounds(to_imu32(mix_color(ACCENT, WHITE, 0.25f))));
    } else {
      EXPECT_FALSE(ui.color_bounds(to_imu32(palette().hover)));
      EXPECT_TRUE(ui.color_bounds(to_imu32(palette().strong_line)));
    }
    ui.mouse_up();
    ui.frame_in_window(body);
    EXPECT_FALSE(r.clicked);  // released elsewhere
  }
}

TEST(Widgets, IconButtonClickAndHover) {
  ImGuiHarness ui;
  int clicks = 0;
  auto body = [&] {
    ImGui::SetCursorScreenPos(ImVec2(20, 20));
    if (icon_button(Icon::Settings, 32).clicked) ++clicks;
    ImGui::SetCursorScreenPos(ImVec2(60, 20));
    // Adds 10 instead of 1 so that the total tells which button reacted: 1 means the first alone,
    // while 11 would mean that both took the click.
    if (icon_button(Icon::Settings, 32).clicked) clicks += 10;  // same icon, own id
  };
  ui.frame_in_window(body);
  // The icon is looked for in the middle of the 32-point square that runs from 20 to 52, clear of
  // the edges.
  EXPECT_TRUE(ui.has_color_in(to_imu32(palette().body_text), {27, 27}, {45, 45}));
  ui.click(ImVec2(36, 36), body);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(ui.mouse_cursor(), ImGuiMouseCursor_Hand);
  // Hovered: the icon in the text colour inside the inset square.
  EXPECT_TRUE(ui.has_color_in(to_imu32(palette().text), {27, 27}, {45, 45}));
  EXPECT_TRUE(ui.has_color_in(to_imu32(palette().hover), {20, 20}, {52, 52}));
}

TEST(Widgets, PillInLightModeDarkensItsColour) {
  ImGuiHarness ui;
  // Declared after the harness, so it is destroyed first and dark mode is set again while the
  // ImGui context still exists.
  Mode light(true);
  TextRect rect{};
  ui.frame_in_window([&] { rect = pill(ImGui::GetWindowDrawList(), 10, 100, "beta", WARNING); });
  auto text = ui.find_text("BETA");
  ASSERT_TRUE(text) << ui.all_text();
  // This is WARNING after darkening for light mode; the plain F5A524 would be the dark-mode
  // colour.
  EXPECT_EQ(text->color, to_imu32(rgb(0xB0771A)));
  EXPECT_NEAR(text->size, 9.5, 0.01);
  EXPECT_FLOAT_EQ(rect.min.x, 10);
  EXPECT_FLOAT_EQ((rect.min.y + rect.max.y) / 2, 100);
  // 9.5 points of text plus 4 give a height of 13.5, centred on the y passed in.
  EXPECT_FLOAT_EQ(rect.max.y - rect.min.y, 9.5f + 4);
}

TEST(Widgets, AppTileInitials) {
  // A leading KVX, in either case, is skipped when another word follows, so "KVX Studio Manager"
  // gives SM. If no other word is left, the first two letters are used with their case unchanged,
  // as for "kvx KVX". Otherwise up to two words give a capital each. A no-break space separates
  // words but a hyphen does not, so "Kvx-Tools" is one ordinary word and gives K.
  struct Case {
    std::string name, initials;
  } cases[] = {
      {"KVX Studio Manager", "SM"},
      {"kvx", "kv"},
      {"éclair", "É"},
      {"Notes", "N"},
      {"kvx KVX", "kv"},
      {"  Photo\u00A0lab  ", "PL"},
      {"", ""},
      {"Kvx-Tools", "K"},
  };
  for (const Case& c : cases) EXPECT_EQ(app_initials(c.name), c.initials) << c.name;
}

TEST(Widgets, AppTileWithoutPictureShowsInitialsInTheAppColour) {
  ImGuiHarness ui;
  const Color app = rgb(0x8844CC);
  ui.frame_in_window([&] {
    // With nullopt for the picture, the tile has to fall back to initials on a faded fill of the
    // app colour.
    paint_app_tile(ImGui::GetWindowDrawList(), {10, 10}, {110, 110}, std::nullopt,
                   "KVX Studio Manager", app);
  });
  auto initials = ui.find_text("SM");
  ASSERT_TRUE(initials) << ui.all_text();
  // The letters are mixed 35 % toward white, which sets them off from the tile, the same colour at
  // 20 %.
  EXPECT_EQ(initials->color, to_imu32(mix_color(app, WHITE, 0.35f)));
  EXPECT_NEAR(initials->size, 38, 0.01);
  // The tile runs from 10 to 110, so its middle is at 60; glyph bounds are seldom symmetric, hence
  // the tolerance of 2.
  EXPECT_NEAR((initials->min.x + initials->max.x) / 2, 60, 2);
  EXPECT_TRUE(ui.color_bounds(to_imu32(at_percent(app, 20))));
}

TEST(Widgets, CaptionDividerAndWindowBorder) {
  ImGuiHarness ui(ImVec2(400, 300));
  ImVec2 after{};
  ui.frame_in_window([&] {
    caption("Behavior");
    divider();
    // Read straight after the divider to show where the next widget would go; the last check wants
    // that below the line.
    after = ImGui::GetCursorScreenPos();
    paint_window_border();
  });
  auto text = ui.find_text("BEHAVIOR");
  ASSERT_TRUE(text) << ui.all_text();
  EXPECT_EQ(text->color, to_imu32(palette().faint_text));
  EXPECT_GE(text->min.y, 6);
  auto line = ui.color_bounds(to_imu32(palette().line));
  ASSERT_TRUE(line);
  // The divider spans the full 400 points of the window, with no padding at the sides.
  EXPECT_NEAR(line->second.x - line->first.x, 400, 1);
  auto border = ui.color_bounds(to_imu32(palette().strong_line));
  ASSERT_TRUE(border);
  // Vertex bounds include ImGui's anti-aliasing fringe of up to 1.5 points.
  EXPECT_NEAR(border->first.x, 0, 1.5);
  EXPECT_NEAR(border->second.x, 400, 1.5);
  EXPECT_NEAR(border->second.y, 300, 1.5);
  EXPECT_GT(after.y, line->first.y);
}

TEST(Widgets, SpinnerKeepsTheWindowRepainting) {
  ImGuiHarness ui;
  // A request left by an earlier test would otherwise be taken for the spinner's.
  take_ui_repaint_after();
  ui.frame_in_window([] { spinner(24); });
  EXPECT_EQ(take_ui_repaint_after(), kSpinnerRepaint);
  EXPECT_TRUE(ui.color_bounds(to_imu32(ACCENT)));
  // Taking the request cleared it, and with no new frame there is no new one: a spinner has to ask
  // again each time it is drawn.
  EXPECT_EQ(take_ui_repaint_after(), std::nullopt);
}

}  // namespace
}  // namespace kvx
