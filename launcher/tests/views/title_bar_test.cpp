/*
 * Tests the title bar first as numbers and texts, then as a drawn bar that is clicked.
 * title_bar_layout places the window buttons from the right and gives feedback and news what is
 * left beside the subtitle. For the drawn part, Bar counts the window commands that draw_title_bar
 * calls, while a click on settings comes back as the return value and clicks on feedback and news
 * as flags in the extras. Clicks need a frame drawn beforehand, and double clicks depend on the
 * frame time set in the harness.
 */
#include "launcher/src/views/title_bar.hpp"

#include <gtest/gtest.h>

#include "core/src/i18n.hpp"
#include "testing/imgui_harness.hpp"

namespace kvx {
namespace {

using testing::ImGuiHarness;

// The arguments are left, right, top, bottom, the end of the subtitle, the feedback label's width
// and whether news is shown. Four buttons of 46 take 184 points, and the limit for everything else
// lies 12 further left: 1180 - 184 - 12 = 984. The buttons stop at 43, one point above the bar's
// bottom.
TEST(TitleBar, WindowButtonsFromTheRightEdge) {
  const TitleBarLayout l = title_bar_layout(0, 1180, 0, 44, 300, std::nullopt, false);
  EXPECT_EQ(l.close, (PlacedRect{ImVec2(1134, 0), ImVec2(1180, 43)}));
  EXPECT_EQ(l.maximize, (PlacedRect{ImVec2(1088, 0), ImVec2(1134, 43)}));
  EXPECT_EQ(l.minimize, (PlacedRect{ImVec2(1042, 0), ImVec2(1088, 43)}));
  EXPECT_EQ(l.settings, (PlacedRect{ImVec2(996, 0), ImVec2(1042, 43)}));
  EXPECT_FLOAT_EQ(l.divider_x, 996);
  EXPECT_FLOAT_EQ(l.right_limit, 984);
}

TEST(TitleBar, FeedbackAndNewsGiveWayInNarrowWindows) {
  // Subtitle ends at 300: L = 316. Feedback label 56 wide: w = 100.
  struct Case {
    float x1;
    std::optional<float> label;
    bool news;
    bool feedback_shown;
    std::optional<float> news_right;
  } cases[] = {
      {1180, 56.0f, true, true, 984 - 100 - 8},    // room for both
      {1180, std::nullopt, true, false, 984 - 8},  // no address: news 8 left of R
      {196 + 316 + 108, 56.0f, true, true,
       std::nullopt},  // R-L = 108 = w+8: feedback, news lacks 38
      {196 + 316 + 107, 56.0f, true, false, 196 + 316 + 107 - 196 - 8},       // feedback goes first
      {196 + 316 + 45, 56.0f, true, false, std::nullopt},                     // N-L = 37: no news
      {196 + 316 + 46, std::nullopt, true, false, 196 + 316 + 46 - 196 - 8},  // N-L = 38
      {196 + 316 + 40, std::nullopt, true, false, std::nullopt},              // 40 or less: nothing
      {1180, 56.0f, false, true, std::nullopt},
  };
  int row = 0;
  for (const Case& c : cases) {
    const TitleBarLayout l = title_bar_layout(0, c.x1, 0, 44, 300, c.label, c.news);
    EXPECT_EQ(l.feedback.has_value(), c.feedback_shown) << "row " << row;
    // The expectation above does not stop the test, so the optional is checked again before it is
    // dereferenced.
    if (l.feedback) {
      EXPECT_EQ(*l.feedback,
                (PlacedRect{ImVec2(l.right_limit - 100, 9), ImVec2(l.right_limit, 35)}))
          << "row " << row;
    }
    EXPECT_EQ(l.news.has_value(), c.news_right.has_value()) << "row " << row;
    if (l.news && c.news_right) {
      EXPECT_EQ(*l.news, (PlacedRect{ImVec2(*c.news_right - 34, 8), ImVec2(*c.news_right, 36)}))
          << "row " << row;
    }
    ++row;
  }
}

// The badge has room for one digit, so counts from 10 on become "9+". With nothing unread the
// tooltip leaves out the number.
TEST(TitleBar, BadgeAndTooltipTexts) {
  EXPECT_EQ(news_badge_text(3), "3");
  EXPECT_EQ(news_badge_text(9), "9");
  EXPECT_EQ(news_badge_text(10), "9+");
  EXPECT_EQ(news_badge_text(12), "9+");
  EXPECT_EQ(news_tooltip(0), "News");
  EXPECT_EQ(news_tooltip(4), "News (4 new)");
  set_language(Language::German);
  EXPECT_EQ(news_tooltip(0), "Neuigkeiten");
  EXPECT_EQ(news_tooltip(4), "Neuigkeiten (4 neu)");
  // Later tests in this program compare English texts.
  set_language(Language::English);
}

// The bar with recording window commands.
struct Bar {
  ImGuiHarness ui;
  WindowCommands window;
  TitleBarExtras extras;
  int closes = 0, moves = 0, minimises = 0, toggles = 0;
  bool settings = false;

  // The callbacks capture this, so a Bar must stay where it was built and must not be copied or
  // moved.
  Bar() {
    window.close = [this] { ++closes; };
    window.begin_move = [this] { ++moves; };
    window.minimize = [this] { ++minimises; };
    // Flips the maximised state as a real window would, so that the following frames draw the bar
    // for the new state.
    window.toggle_maximized = [this] {
      ++toggles;
      window.maximized = !window.maximized;
    };
    extras.feedback_url = "https://tarnwick.example/feedback";
    extras.news_shown = true;
    extras.unread_news = 12;
  }
  void frames(int count) {
    for (int i = 0; i < count; ++i) ui.frame_in_window(body());
  }
  ImGuiHarness::Body body() {
    // A click spans several frames and the result is true in just one of them, so it is collected
    // with |= instead of being overwritten by the next frame.
    return [this] { settings |= draw_title_bar(window, std::nullopt, "App Launcher", extras); };
  }
};

TEST(TitleBar, EachButtonDoesItsOwnThing) {
  Bar bar;
  bar.ui.frame_in_window(bar.body());
  // Only the window buttons' places are used below. They depend on the right edge alone, so the
  // subtitle end of 0 and the label width of 1 do not matter.
  const TitleBarLayout l = title_bar_layout(0, 1180, 0, 44, 0, 1.0f, true);
  bar.ui.click(l.close.center(), bar.body());
  bar.ui.click(l.minimize.center(), bar.body());
  bar.ui.click(l.maximize.center(), bar.body());
  EXPECT_EQ(bar.closes, 1);
  EXPECT_EQ(bar.minimises, 1);
  EXPECT_EQ(bar.toggles, 1);
  EXPECT_FALSE(bar.settings);
  bar.ui.click(l.settings.center(), bar.body());
  EXPECT_TRUE(bar.settings);
  // The buttons lie inside the area that drags the window, so a click on one must not start a move
  // as well.
  EXPECT_EQ(bar.moves, 0);
  EXPECT_FALSE(bar.extras.news_clicked);
  EXPECT_FALSE(bar.extras.feedback_clicked);

  // The unread badge and the labels are drawn; feedback and news sit left
  // of the window buttons.
  EXPECT_TRUE(bar.ui.find_text("9+")) << bar.ui.all_text();
  auto feedback = bar.ui.find_text("FEEDBACK");
  ASSERT_TRUE(feedback) << bar.ui.all_text();
  // 984 is the right limit of the layout at this width.
  EXPECT_LT(feedback->max.x, 984);
  auto brand = bar.ui.find_text("TARNWICK");
  auto subtitle = bar.ui.find_text("APP LAUNCHER");
  ASSERT_TRUE(brand && subtitle) << bar.ui.all_text();
  EXPECT_NEAR(brand->min.x, 16, 2);
  EXPECT_GT(subtitle->min.x, brand->max.x + 30);
}

TEST(TitleBar, FeedbackAndNewsClicksAreReported) {
  Bar bar;
  bar.ui.frame_in_window(bar.body());
  auto feedback = bar.ui.find_text("FEEDBACK");
  ASSERT_TRUE(feedback);
  bar.ui.click(ImVec2(feedback->min.x + 2, 22), bar.body());
  EXPECT_TRUE(bar.extras.feedback_clicked);
  EXPECT_FALSE(bar.extras.news_clicked);
  // The news button: 8 left of the feedback button, 34 wide.
  bar.ui.click(ImVec2(feedback->min.x - 23 - 8 - 17, 22), bar.body());
  EXPECT_TRUE(bar.extras.news_clicked);
  EXPECT_EQ(bar.moves, 0);
}

TEST(TitleBar, DoubleClickMaximisesAndRestoresDragMoves) {
  Bar bar;
  const ImVec2 empty(600, 22);
  bar.ui.frame_in_window(bar.body());
  // ImGui counts a second press as a double click if it follows the first closely in time and
  // place. The second press and its release get a frame each, so that the bar sees both.
  auto double_click = [&] {
    bar.ui.click(empty, bar.body());
    bar.ui.mouse_down();
    bar.ui.frame_in_window(bar.body());
    bar.ui.mouse_up();
    bar.ui.frame_in_window(bar.body());
  };
  double_click();
  EXPECT_EQ(bar.toggles, 1);
  EXPECT_TRUE(bar.window.maximized);
  bar.ui.frame_in_window(bar.body());
  // The maximise button now shows the restore icon; a second double click
  // restores.
  bar.ui.set_delta_time(1.0f);  // far apart from the first pair
  bar.ui.frame_in_window(bar.body());
  // Back to short frames: at one second per frame the two presses of the next pair would be too
  // far apart to count as a double click.
  bar.ui.set_delta_time(1.0f / 60);
  double_click();
  EXPECT_EQ(bar.toggles, 2);
  EXPECT_FALSE(bar.window.maximized);
  EXPECT_EQ(bar.moves, 0);

  // A press and a drag starts one move.
  bar.ui.set_delta_time(1.0f);
  bar.ui.frame_in_window(bar.body());
  bar.ui.set_delta_time(1.0f / 60);
  bar.ui.move_mouse(ImVec2(500, 20));
  bar.frames(2);
  bar.ui.mouse_down();
  bar.ui.frame_in_window(bar.body());
  // 40 points sideways is well beyond ImGui's drag threshold. The button then stays down for three
  // frames, and the move must still begin only once.
  bar.ui.move_mouse(ImVec2(540, 30));
  bar.frames(3);
  bar.ui.mouse_up();
  bar.ui.frame_in_window(bar.body());
  EXPECT_EQ(bar.moves, 1);
  // Unchanged since the second double click: a drag must not maximise the window.
  EXPECT_EQ(bar.toggles, 2);
}

}  // namespace
}  // namespace kvx
