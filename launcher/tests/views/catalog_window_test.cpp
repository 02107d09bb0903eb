// The catalog in the real kvx-launcher window, against a signed repository
// on 127.0.0.1, driven by the system's real input: the search field filters
// the grid, an app installs from its card (its progress in the card, then
// "Open", which starts it), the card's menu opens, a slow
// download is cancelled from the card, and the grid and the list are shown
// in the dark and the light look (the list left for the grid by a click
// that the window takes late), each kept as a screenshot in
// <build>/test-artefacts.
//
// Where to point and what to look at is worked out from the window's own
// layout functions (panels, toolbar, grid and card geometry); what the
// window shows is read back from screenshots of the window.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/src/controller/frame.hpp"
#include "launcher/src/foundation/settings.hpp"
#include "launcher/src/foundation/state.hpp"
#include "launcher/src/views/catalog_views.hpp"
#include "launcher/src/views/toolbar.hpp"
#include "testing/launcher_window.hpp"
#include "testing/test_program.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The window opens at 1180 × 720 points; the test display has a scale of 1.
constexpr float kWidth = 1180;
constexpr float kHeight = 720;

// ---- Where things are --------------------------------------------------------

// The catalog of these tests holds Programs only, without categories, sets or
// news: no navigation row, and the list starts right under the toolbar.
float list_top() {
  return panel_layout(kHeight, false).central.top;
}

// Card `index` of a section of `count` apps whose heading starts at `top`.
PlacedRect card(float top, size_t index, size_t count) {
  const GridLayout grid = grid_layout(kWidth, count);
  return grid_card_rect(grid, ImVec2(0, top + kSectionHeadingHeight), index);
}

// The top of the section after one of `count` cards that starts at `top`.
float after_grid(float top, size_t count) {
  return top + kSectionHeadingHeight + grid_layout(kWidth, count).height;
}

ToolbarLayout toolbar() {
  return toolbar_layout(0, kWidth, kTitlePanelHeight + kToolbarHeight / 2, std::nullopt);
}

using testing::inset;
using testing::Screen;

class CatalogWindow : public testing::LauncherWindowTest {
 protected:
  void SetUp() override {
    LauncherWindowTest::SetUp();
    if (HasFatalFailure()) return;
    publish();
    write_settings(quiet_settings());
  }

  fs::path opened_marker() const { return root() / "tool-one-opened"; }

  // Two Windows apps, each with a release 1.0.0: Tool One, whose installer
  // puts a program that notes that it was started, and Slow App (whose
  // download the tests hold back).
  void publish() {
    const std::string tool = testing::app_installer_script({.id = "tool-one",
                                                            .name = "Tool One",
                                                            .version = "1.0.0",
                                                            .folder = root() / "programs/tool-one",
                                                            .opened_marker = opened_marker()});
    repo().add({.id = "tool-one",
                .name = "Tool One",
                .summary = "Does the one thing well.",
                .executable = testing::program_name("tool-one"),
                .releases = {{.version = "1.0.0", .installer = tool}}});
    repo().add({.id = "slow-app",
                .name = "Slow App",
                .summary = "Takes its time to arrive.",
                .executable = "slow-app",
                .releases = {{.version = "1.0.0", .installer = "#!/bin/sh\nexit 0\n"}}});
    repo().publish();
  }

  // Starts the window at its start width.
  std::string open() {
    std::string window = open_window();
    EXPECT_EQ(origin().width, kWidth);
    return window;
  }
};

TEST_F(CatalogWindow, SearchInstallOpenMenuAndCancelFromTheCards) {
  // Tool One's download is held back a moment so that its progress can be
  // seen; Slow App's until the test has cancelled it.
  server().script("apps/tool-one/1.0.0/tool-one-setup.exe",
                  {testing::Reply{.delay = std::chrono::milliseconds(2500)}});
  server().script("apps/slow-app/1.0.0/slow-app-setup.exe",
                  {testing::Reply{.delay = std::chrono::milliseconds(60000)}});
  const std::string window = open();
  ASSERT_FALSE(window.empty());

  // "Not installed": Slow App, then Tool One, in name order.
  const float top = list_top();
  const PlacedRect first = card(top, 0, 2), second = card(top, 1, 2);
  park_pointer();
  ASSERT_TRUE(shows([&](const Screen& s) { return !s.plain(inset(second, 4)); }))
      << program()->output() << log();
  // What the cards look like once drawn whole: the first picture with both
  // may come before their last frame on a busy machine.
  const Screen before = settled_screen();

  // Ctrl+F and a word: only Tool One is left, in the first place. The
  // field takes the keyboard a frame after Ctrl+F, so the word is typed once
  // it shows its caret: characters typed before would go nowhere.
  const PlacedRect field = toolbar().search;
  press("ctrl+f");
  ASSERT_TRUE(shows([&](const Screen& s) { return s.crop(field) != before.crop(field); })) << log();
  type("tool");
  EXPECT_TRUE(shows([&](const Screen& s) {
    return s.plain(inset(second, 4)) && s.like(inset(first, 4), before, inset(second, 4));
  })) << log();
  screenshot("catalog-search");
  // Emptied again, both are back. The text field takes one of two keys that
  // reach it in the same frame, so BackSpace follows once the selection
  // shows (behind the word's first letters, clear of the caret).
  const PlacedRect first_letters{ImVec2(field.min.x + 8, field.center().y - 5),
                                 ImVec2(field.min.x + 16, field.center().y + 5)};
  const Screen typed = settled_screen();
  press("ctrl+a");
  EXPECT_TRUE(
      shows([&](const Screen& s) { return s.crop(first_letters) != typed.crop(first_letters); }));
  press("BackSpace");
  park_pointer();
  EXPECT_TRUE(shows(
      [&](const Screen& s) { return s.crop(inset(second, 4)) == before.crop(inset(second, 4)); }));

  // Install from Tool One's card: while its download is held, the card
  // shows the job's progress instead of "Install".
  const RowButtons tool_buttons = card_buttons(second, false);
  const std::vector<std::uint8_t> install_look = before.crop(tool_buttons.main);
  click(tool_buttons.main);
  ASSERT_TRUE(eventually([&] { return server().count("apps/tool-one/1.0.0/tool-one-setup.exe"); }))
      << log();
  park_pointer();
  EXPECT_TRUE(
      shows([&](const Screen& s) { return s.crop(tool_buttons.main) != install_look; }, 2s));
  screenshot("catalog-install-progress");

  // Installed: the record is kept, the card moves to "Installed" and its
  // button opens the app.
  ASSERT_TRUE(eventually([&] { return load_state(paths()).apps.contains("tool-one"); }))
      << log() << program()->output();
  const PlacedRect tool_card = card(top, 0, 1);
  const PlacedRect slow_card = card(after_grid(top, 1), 0, 1);
  EXPECT_TRUE(shows([&](const Screen& s) { return !s.plain(inset(slow_card, 4)); }));
  screenshot("catalog-installed");
  click(card_buttons(tool_card, false).main);
  EXPECT_TRUE(eventually([&] { return fs::exists(opened_marker()); })) << log();

  // Its menu opens below the menu button and closes with Escape.
  const PlacedRect menu = card_buttons(tool_card, false).menu;
  const PlacedRect below{ImVec2(menu.min.x + 8, menu.max.y + 10),
                         ImVec2(menu.min.x + 200, menu.max.y + 40)};
  park_pointer();
  const Screen closed = settled_screen();
  click(menu);
  EXPECT_TRUE(shows([&](const Screen& s) { return s.crop(below) != closed.crop(below); }));
  screenshot("catalog-menu");
  press("Escape");
  park_pointer();
  EXPECT_TRUE(shows([&](const Screen& s) { return s.crop(below) == closed.crop(below); }));

  // Slow App: its download starts and hangs; the card's cancel button (in
  // the menu button's place while the job runs) ends it. Nothing is
  // installed or recorded, and the card offers "Install" again.
  const RowButtons slow_buttons = card_buttons(slow_card, false);
  park_pointer();
  const std::vector<std::uint8_t> slow_install_look = settled_screen().crop(slow_buttons.main);
  click(slow_buttons.main);
  ASSERT_TRUE(eventually([&] { return server().count("apps/slow-app/1.0.0/slow-app-setup.exe"); }))
      << log();
  park_pointer();
  EXPECT_TRUE(
      shows([&](const Screen& s) { return s.crop(slow_buttons.main) != slow_install_look; }));
  screenshot("catalog-slow-download");
  click(slow_buttons.menu);
  park_pointer();
  EXPECT_TRUE(shows([&](const Screen& s) {
    return s.crop(slow_buttons.main) == slow_install_look;
  })) << log();
  screenshot("catalog-cancelled");
  EXPECT_FALSE(load_state(paths()).apps.contains("slow-app"));
  EXPECT_EQ(log().find("running installer of slow-app"), std::string::npos) << log();
  EXPECT_EQ(program()->wait(0ms), std::nullopt);
}

TEST_F(CatalogWindow, GridAndListInTheDarkAndTheLightLook) {
  auto installed = run_launcher({"--install", "tool-one"});
  ASSERT_EQ(installed.code, 0) << installed.err;
  const float top = list_top();
  // Grid: Tool One's card under "Installed", Slow App's under "Not
  // installed". List: Tool One's row, with its button near the right edge.
  const PlacedRect tool_card = card(top, 0, 1);
  const PlacedRect slow_card = card(after_grid(top, 1), 0, 1);
  const float row_top = top + kSectionHeadingHeight;
  const PlacedRect row_right{ImVec2(kWidth - 300, row_top + 20),
                             ImVec2(kWidth - 60, row_top + kListRowHeight - 20)};
  const PlacedRect empty_corner{ImVec2(kWidth - 300, kHeight - 120),
                                ImVec2(kWidth - 20, kHeight - 40)};
  auto grid = [&](const Screen& s) {
    return !s.plain(inset(tool_card, 4)) && !s.plain(inset(slow_card, 4)) && s.plain(row_right);
  };
  auto list = [&](const Screen& s) { return !s.plain(row_right) && s.plain(inset(slow_card, 4)); };

  std::string window = open();
  ASSERT_FALSE(window.empty());
  park_pointer();
  ASSERT_TRUE(shows(grid)) << program()->output() << log();
  EXPECT_LT(screen().brightness(empty_corner), 60);
  screenshot("catalog-grid-dark");
  click(toolbar().list);
  park_pointer();
  EXPECT_TRUE(shows(list));
  screenshot("catalog-list-dark");
  close_window();

  // The view chosen is kept; the light look comes from the settings.
  Settings settings = load_settings(paths());
  EXPECT_EQ(settings.view, ViewMode::List);
  settings.theme = Theme::Light;
  ASSERT_TRUE(save_settings(settings, paths()));
  window = open();
  ASSERT_FALSE(window.empty());
  park_pointer();
  EXPECT_TRUE(shows(list)) << program()->output() << log();
  EXPECT_GT(screen().brightness(empty_corner), 200);
  screenshot("catalog-list-light");
  // A click that the window takes late counts where it happened: the
  // launcher is held still while the pointer goes to the grid button,
  // clicks and moves on over the title bar, and let go on, it gets the
  // move, the press, the release and the move away all at once.
  ASSERT_TRUE(program()->hold());
  click(toolbar().grid);
  park_pointer();
  ASSERT_TRUE(program()->go_on());
  EXPECT_TRUE(shows(grid));
  screenshot("catalog-grid-light");
  close_window();
}

}  // namespace
}  // namespace kvx
