// The real kvx-launcher window against a signed repository on 127.0.0.1,
// driven with the system's real input (on Linux a private X display with
// openbox, on Windows the test program's desktop): F5 checks the
// repository, a handed-over link is taken, a close while an update runs
// cancels it and waits for it, and the edges resize the window (the corner
// over the close button too, which leaves the window open).
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/src/foundation/paths.hpp"
#include "launcher/src/foundation/settings.hpp"
#include "launcher/src/foundation/state.hpp"
#include "launcher/tests/shell/window_run_fixture.hpp"
#include "testing/fake_programs.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell_tests::LauncherWindowRun;
using testing::Edge;
using testing::WindowGeometry;

TEST_F(LauncherWindowRun, F5ChecksTheRepository) {
  publish(1, "1.0.0", registering_installer("1.0.0"));
  const std::string window = open_window({}, 15s);
  ASSERT_FALSE(window.empty());
  // The check the window makes at its start.
  ASSERT_TRUE(eventually([&] { return server().count("catalog.json") == 1; }));
  f5();
  EXPECT_TRUE(eventually([&] { return server().count("catalog.json") == 2; }))
      << program()->output();
  // A press and its release that reach the window together, as when a
  // frame comes late on a busy machine, still count as a press.
  ASSERT_TRUE(program()->hold());
  f5();
  ASSERT_TRUE(program()->go_on());
  EXPECT_TRUE(eventually([&] { return server().count("catalog.json") == 3; }))
      << program()->output();
}

TEST_F(LauncherWindowRun, TheFirstWindowTakesALinkThatASecondStartLeaves) {
  publish(1, "1.0.0", registering_installer("1.0.0"));
  const std::string window = open_window({}, 15s);
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(eventually([&] { return server().count("catalog.json") == 1; }));

  // While the first window is held still, the second start's link stays in
  // the data folder where it left it.
  ASSERT_TRUE(program()->hold());
  auto second = run_launcher({"--url", "kvx://app/tool-one"});
  const std::string pending = testing::read_file(data() / "pending-url.txt");
  ASSERT_TRUE(program()->go_on());
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(pending, "kvx://app/tool-one");

  // The window takes it in its next second and opens the app: its details
  // ask the repository for its releases.
  EXPECT_TRUE(eventually([&] { return !fs::exists(data() / "pending-url.txt"); }, 3s));
  EXPECT_TRUE(eventually([&] { return server().count("apps/tool-one/releases.json") == 1; }))
      << log();
  EXPECT_EQ(program()->wait(0ms), std::nullopt);
}

TEST_F(LauncherWindowRun, ClosingDuringAnUpdateCancelsItAndClosesWhenItHasEnded) {
  // tool-one 1.0.0 is installed through the command line; automatic
  // updates are on; the repository then offers 1.1.0, whose installer runs
  // until the test lets it end.
  publish(1, "1.0.0", registering_installer("1.0.0"));
  auto installed = run_launcher({"--install", "tool-one"});
  ASSERT_EQ(installed.code, 0) << installed.err;
  const Paths paths = this->paths();
  Settings settings = load_settings(paths);
  settings.auto_update = true;
  settings.install_prompt_dismissed = true;
  ASSERT_TRUE(save_settings(settings, paths));
  publish(2, "1.1.0", gated_installer());

  const std::string window = open_window({}, 15s);
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(eventually([&] { return fs::exists(root() / "installer-started"); }, 20s)) << log();

  // The window manager's close (WM_DELETE_WINDOW on X, WM_CLOSE on Windows).
  ASSERT_TRUE(desktop().close(window));
  // A frame after the close: the window still takes a handed-over text,
  // and it is still open while the update runs.
  testing::write_file(data() / "pending-url.txt", "not a link");
  EXPECT_TRUE(eventually([&] { return !fs::exists(data() / "pending-url.txt"); }, 5s));
  EXPECT_NE(log().find("ignoring the link 'not a link'"), std::string::npos) << log();
  EXPECT_EQ(program()->wait(0ms), std::nullopt);
  EXPECT_TRUE(desktop().shown(*program()));
  desktop().screenshot("launcher-closing");

  // The installer ends; the cancelled update records nothing, and the
  // window closes by itself.
  testing::write_file(root() / "installer-gate", "");
  EXPECT_EQ(program()->wait(15s), 0) << program()->output() << log();
  // The installer ran once, silently.
  const std::vector<std::string> runs = testing::log_lines(root() / "installer-started");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(runs[0].ends_with(" /S")) << runs[0];
  const State state = load_state(paths);
  ASSERT_TRUE(state.apps.contains("tool-one"));
  EXPECT_EQ(state.apps.at("tool-one").version.to_string(), "1.0.0");
  EXPECT_EQ(server().count("apps/tool-one/1.1.0/tool-one-setup.exe"), 1u);
}

TEST_F(LauncherWindowRun, TheEdgeBandResizesTheWindowUnlessItIsMaximised) {
  publish(1, "1.0.0", registering_installer("1.0.0"));
  const std::string window = open_window({}, 15s);
  ASSERT_FALSE(window.empty());
  const WindowGeometry start = desktop().geometry(window).value_or(WindowGeometry{});
  ASSERT_EQ(start.width, 1180);
  ASSERT_TRUE(eventually([&] { return server().count("catalog.json") == 1; }));

  // 5 points inside the left edge, dragged 100 to the left: wider, the
  // right edge stays.
  EXPECT_TRUE(drag(start.x + 5, start.y + 300, -100, 0, Edge::Left));
  const WindowGeometry wider =
      wait_geometry(window, [&](auto& g) { return g.width == start.width + 100; });
  EXPECT_EQ(wider.width, start.width + 100);
  EXPECT_EQ(wider.x + wider.width, start.x + start.width);

  // 6 points inside: nothing. The bottom edge's drag after it shows when
  // the window manager is done with both.
  held_drag(wider.x + 6, wider.y + 300, -100, 0);
  EXPECT_TRUE(drag(wider.x + 400, wider.y + wider.height - 1, 0, 60, Edge::Bottom));
  const WindowGeometry taller =
      wait_geometry(window, [&](auto& g) { return g.height == wider.height + 60; });
  EXPECT_EQ(taller.height, wider.height + 60);
  EXPECT_EQ(taller.width, wider.width);
  EXPECT_EQ(taller.x, wider.x);

  // The top band lies over the title bar: a resize there, not a move.
  EXPECT_TRUE(drag(taller.x + 600, taller.y + 2, 0, -40, Edge::Top));
  const WindowGeometry higher =
      wait_geometry(window, [&](auto& g) { return g.height == taller.height + 40; });
  EXPECT_EQ(higher.height, taller.height + 40);
  EXPECT_EQ(higher.y + higher.height, taller.y + taller.height);

  // The top-right corner lies over the close button: a resize to the
  // north-east, and the window stays open (it answers F5 after it).
  EXPECT_TRUE(drag(higher.x + higher.width - 2, higher.y + 2, 50, -30, Edge::TopRight));
  const WindowGeometry corner = wait_geometry(window, [&](auto& g) {
    return g.width == higher.width + 50 && g.height == higher.height + 30;
  });
  EXPECT_EQ(corner.width, higher.width + 50);
  EXPECT_EQ(corner.height, higher.height + 30);
  EXPECT_EQ(corner.x, higher.x);
  EXPECT_EQ(corner.y + corner.height, higher.y + higher.height);
  answer_f5();
  EXPECT_EQ(program()->wait(0ms), std::nullopt);

  // Maximised, the band resizes nothing; restored, the size is as before.
  const std::optional<WindowGeometry> area = desktop().work_area();
  ASSERT_TRUE(area);
  ASSERT_TRUE(desktop().set_maximized(window, true));
  const WindowGeometry full =
      wait_geometry(window, [&](auto& g) { return g.width == area->width; });
  ASSERT_EQ(full.width, area->width);
  held_drag(full.x + 5, full.y + 300, 100, 0);
  EXPECT_EQ(desktop().geometry(window).value_or(WindowGeometry{}).width, area->width);
  ASSERT_TRUE(desktop().set_maximized(window, false));
  const WindowGeometry restored =
      wait_geometry(window, [&](auto& g) { return g.width == corner.width; });
  EXPECT_EQ(restored.width, corner.width);
  EXPECT_EQ(restored.height, corner.height);
  EXPECT_EQ(program()->wait(0ms), std::nullopt);
}

}  // namespace
}  // namespace kvx
