// The shell on an X display: without one it fails with the window system's
// own words; on a private display with a window manager (Xvfb with openbox)
// its undecorated window is moved and resized through the window manager and
// follows the pointer without one.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "launcher/src/shell/shell.hpp"
#include "testing/temp_dir.hpp"
#include "testing/xsession.hpp"

namespace kvx {
namespace {

using namespace std::chrono_literals;

TEST(Shell, WithoutADisplayItFailsWithTheWindowSystemsTextAndBuildsNoApp) {
  testing::ScopedEnv display("DISPLAY", std::nullopt);
  testing::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  bool created = false;
  auto shown = run_shell(ShellOptions{}, [&](Shell&) -> std::unique_ptr<ShellApp> {
    created = true;
    return nullptr;
  });
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error().chain_text(), "X11: The DISPLAY environment variable is missing");
  EXPECT_FALSE(created);
}

// ---- The real shell in a window, driven with X input ------------------------

class ShellWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { session_ = new testing::XSession(); }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(session_->ok()) << session_->problem(); }

  // Starts the probe window and waits until it is shown.
  std::string open_probe(testing::XSession& session, const char* name) {
    probe_ = std::make_unique<testing::BackgroundProgram>(
        KVX_SHELL_PROBE_PATH, std::vector<std::string>{}, session.env({}),
        tmp_ / (std::string(name) + ".log"));
    auto window = session.wait_for_window("kvx-shell-probe", 10s);
    EXPECT_TRUE(window) << probe_->output();
    return window.value_or("");
  }

  // Polls the window's geometry until `done` holds; the last one seen.
  static testing::XGeometry wait_geometry(
      testing::XSession& session, const std::string& window,
      const std::function<bool(const testing::XGeometry&)>& done) {
    testing::XGeometry g{};
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    do {
      if (auto now = session.geometry(window)) g = *now;
      if (done(g)) break;
      std::this_thread::sleep_for(30ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return g;
  }

  // A press at (x, y), a drag by (dx, dy) in a few steps, and the release.
  // With `busy_at_end` the probe's frame is kept busy while the last step
  // and the release are made, so that the window reads both in one batch.
  void drag(testing::XSession& session, int x, int y, int dx, int dy, bool busy_at_end = false) {
    const size_t begun = count_begins();
    session.mouse_move(x, y);
    session.mouse_down();
    // The probe takes the press and hands the pointer to whoever moves the
    // window; then a moment for the window manager to take it.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (count_begins() == begun && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(count_begins(), begun + 1) << probe_->output();
    std::this_thread::sleep_for(100ms);
    for (int step = 1; step <= 4; ++step) {
      if (step == 4 && busy_at_end) {
        const size_t busy = count("busy");
        session.key("space");
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (count("busy") == busy && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(5ms);
        EXPECT_EQ(count("busy"), busy + 1) << probe_->output();
      }
      session.mouse_move(x + dx * step / 4, y + dy * step / 4);
      if (!(busy_at_end && step == 4)) std::this_thread::sleep_for(30ms);
    }
    session.mouse_up();
  }
  size_t count_begins() const { return count("begin "); }
  // How often the probe has written `what`.
  size_t count(const std::string& what) const {
    const std::string out = probe_->output();
    size_t n = 0;
    for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1)) ++n;
    return n;
  }

  testing::TempDir tmp_;
  std::unique_ptr<testing::BackgroundProgram> probe_;
  static testing::XSession* session_;
};

testing::XSession* ShellWindow::session_ = nullptr;

TEST_F(ShellWindow, EdgesAndTitleAreaResizeAndMoveThroughTheWindowManager) {
  const std::string window = open_probe(*session_, "probe-wm");
  ASSERT_FALSE(window.empty());
  auto start = session_->geometry(window);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->width, 800);
  EXPECT_EQ(start->height, 600);
  EXPECT_EQ(start->x, 400);
  EXPECT_EQ(start->y, 200);

  // 3 pixels inside the right edge, dragged 150 to the right.
  drag(*session_, start->x + start->width - 3, start->y + 300, 150, 0);
  auto resized = wait_geometry(*session_, window, [](auto& g) { return g.width >= 940; });
  EXPECT_NEAR(resized.width, 950, 10);
  EXPECT_EQ(resized.height, 600);
  EXPECT_EQ(resized.x, start->x);
  session_->screenshot("shell-probe-resized", window);

  // The top band moves the window.
  drag(*session_, start->x + 300, start->y + 20, -120, 80);
  auto moved = wait_geometry(*session_, window, [&](auto& g) { return g.y >= start->y + 70; });
  EXPECT_NEAR(moved.x, start->x - 120, 10);
  EXPECT_NEAR(moved.y, start->y + 80, 10);
  EXPECT_NEAR(moved.width, resized.width, 1);

  // The window takes input again after the window manager's drags: Escape
  // asks for a close, cancelled the first time, taken the second.
  session_->key("Escape");
  EXPECT_EQ(probe_->wait(500ms), std::nullopt);
  session_->key("Escape");
  EXPECT_EQ(probe_->wait(5s), 0) << probe_->output();
  EXPECT_NE(probe_->output().find("close cancelled\nclosed after"), std::string::npos)
      << probe_->output();
}

TEST_F(ShellWindow, WithoutAWindowManagerTheWindowFollowsThePointerDownToItsMinimum) {
  testing::XSession bare(testing::XSession::Options{.window_manager = false});
  ASSERT_TRUE(bare.ok()) << bare.problem();
  const std::string window = open_probe(bare, "probe-bare");
  ASSERT_FALSE(window.empty());
  auto start = bare.geometry(window);
  ASSERT_TRUE(start);

  // The left edge, dragged 100 to the left: wider, the right edge in place.
  // The last step and the release reach a busy window together: where the
  // button was let go still counts.
  drag(bare, start->x + 2, start->y + 300, -100, 0, /*busy_at_end=*/true);
  auto wider = wait_geometry(bare, window, [](auto& g) { return g.width >= 900; });
  EXPECT_EQ(wider.width, 900);
  EXPECT_EQ(wider.x + wider.width, start->x + start->width);

  // The bottom edge, dragged far up: held at the minimum height.
  drag(bare, start->x + 400, start->y + start->height - 2, 0, -500);
  auto lowest = wait_geometry(bare, window, [](auto& g) { return g.height <= 300; });
  EXPECT_EQ(lowest.height, 300);
  EXPECT_EQ(lowest.y, start->y);
}

}  // namespace
}  // namespace kvx
