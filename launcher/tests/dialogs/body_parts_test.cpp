// The dialogs' shared drawing pieces in headless ImGui frames: wrapping
// labels put every row on whole pixels, and a scroll area whose content
// changes height asks for the next frame.
#include "launcher/src/dialogs/body_parts.hpp"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "testing/imgui_harness.hpp"
#include "ui/src/widgets.hpp"

namespace kvx {
namespace {

using testing::ImGuiHarness;

TEST(BodyParts, EveryRowOfAWrappingLabelStartsOnAWholePixel) {
  // Whole-number scales: ImGui itself puts text on whole points.
  for (float scale : {1.0f, 2.0f}) {
    ImGuiHarness ui(ImVec2(1180, 720), scale);
    const std::string text =
        "A description long enough to wrap over several rows of the dialog body, so that "
        "every row after the first must be placed on its own; none of them may fall between "
        "two pixels of the screen.";
    ui.frame_in_window([&] {
      ImGui::SetCursorPos(ImVec2(10, 10.3f));
      dialog_parts::wrapped_label(text, body_font(13.5f), palette().body_text, 220);
    });
    std::vector<float> tops;
    for (const auto& t : ui.texts()) tops.push_back(t.min.y);
    ASSERT_GE(tops.size(), 4u) << ui.all_text();
    // Every row lies on the pixel grid as the first does: a whole number of
    // pixels below it.
    for (float top : tops) {
      const float pixels = (top - tops.front()) * scale;
      EXPECT_NEAR(pixels, std::round(pixels), 0.01f) << "scale " << scale << ": " << ui.all_text();
    }
  }
}

// Line breaks end rows: each line is a row of its own and the label is as
// high as all of them, an empty line included, so that what follows the
// label is drawn below its last line, not over it.
TEST(BodyParts, AWrappingLabelGivesEachLineItsOwnRow) {
  ImGuiHarness ui(ImVec2(1180, 720));
  const std::string text = "Keeps your notes.\n- Write notes\n- Find any note\n\nLast line.";
  const FontRef font = body_font(13.5f);
  float height = 0;
  ui.frame_in_window([&] {
    dialog_parts::wrapped_label(text, font, palette().body_text, 900);
    height = ImGui::GetItemRectSize().y;
  });
  std::vector<std::string> rows;
  std::vector<float> tops;
  for (const auto& t : ui.texts()) {
    rows.push_back(t.text);
    tops.push_back(t.min.y);
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"Keeps your notes.", "- Write notes", "- Find any note",
                                            "Last line."}));
  ASSERT_EQ(tops.size(), 4u);
  const float advance = std::round(font.size);
  EXPECT_NEAR(tops[3] - tops[0], 4 * advance, 1.5f);
  EXPECT_FLOAT_EQ(height, 5 * advance);
}

TEST(BodyParts, AScrollAreaWhoseContentGrowsAsksForTheNextFrame) {
  ImGuiHarness ui;
  float content = 100;
  auto body = [&] {
    dialog_parts::bounded_scroll_area("##area", 300, 400,
                                      [&] { ImGui::Dummy(ImVec2(300, content)); });
  };
  ui.frame_in_window(body);
  ui.frame_in_window(body);
  (void)take_ui_repaint_after();
  ui.frame_in_window(body);
  EXPECT_FALSE(take_ui_repaint_after());  // nothing changed
  content = 250;                          // "Show more"
  ui.frame_in_window(body);
  EXPECT_EQ(take_ui_repaint_after(), 0.0);
  ui.frame_in_window(body);
  EXPECT_FALSE(take_ui_repaint_after());
}

}  // namespace
}  // namespace kvx
