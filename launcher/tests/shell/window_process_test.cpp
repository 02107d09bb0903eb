// The real kvx-launcher's window as its user meets it on either system (on
// Linux a private X display with openbox, on Windows the test program's
// desktop): where it opens and how small it gets, a second start, and a
// close while the first check of the repository hangs.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/src/crypto.hpp"
#include "launcher/tests/shell/window_process_fixture.hpp"
#include "testing/http_server.hpp"

namespace kvx {
namespace {

using namespace std::chrono_literals;
using shell_tests::LauncherWindow;

TEST_F(LauncherWindow, OpensCentredAtItsStartSize) {
  const std::string window = open();
  ASSERT_FALSE(window.empty());
  const std::optional<testing::WindowGeometry> area = desktop().work_area();
  ASSERT_TRUE(area);
  auto g = desktop().geometry(window);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->width, 1180);
  EXPECT_EQ(g->height, 720);
  EXPECT_EQ(g->x, area->x + (area->width - 1180) / 2);
  EXPECT_EQ(g->y, area->y + (area->height - 720) / 2);
  // Drawn (not one plain colour) before the screen is kept.
  const PlacedRect whole{ImVec2(0, 0), ImVec2(float(g->width), float(g->height))};
  EXPECT_TRUE(shows([&](const testing::Screen& s) { return !s.plain(whole); }));
  EXPECT_FALSE(desktop().screenshot("launcher-window").empty());
}

// A size below the smallest one asked of the system (not by a drag of its
// edges) gives the smallest.
TEST_F(LauncherWindow, KeepsItsMinimumSizeWhenTheSystemAsksForLess) {
  const std::string window = open();
  ASSERT_FALSE(window.empty());
  (void)desktop().resize(window, 400, 300);
  testing::WindowGeometry small{};
  EXPECT_TRUE(eventually([&] {
    small = desktop().geometry(window).value_or(small);
    return small.width != 1180;
  }));
  EXPECT_EQ(small.width, 860);
  EXPECT_EQ(small.height, 540);
}

TEST_F(LauncherWindow, ASecondStartBringsTheFirstToTheFrontAndHandsOverItsLink) {
  const std::string window = open();
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(desktop().minimize(window));
  ASSERT_TRUE(eventually([&] { return desktop().minimized(window); }));

  auto second = run_launcher({});
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(second.err, "");
  EXPECT_TRUE(eventually([&] { return !desktop().minimized(window) && desktop().active(window); }))
      << "minimised: " << desktop().minimized(window);

  // The window takes a handed-over link within a second; held still, it
  // leaves it where the third start put it.
  ASSERT_TRUE(program()->hold());
  auto third = run_launcher({"--url", "kvx://app/tool-one"});
  const std::string pending = testing::read_file(data() / "pending-url.txt");
  ASSERT_TRUE(program()->go_on());
  EXPECT_EQ(third.code, 0) << third.err;
  EXPECT_EQ(pending, "kvx://app/tool-one");
  // Still the one window.
  EXPECT_EQ(program()->wait(0ms), std::nullopt);
  EXPECT_EQ(desktop().launcher_windows(), std::vector<std::string>{window});
}

// The window closed while its first check of the repository still waits for
// a server that never answers: the program ends with code 0 at once, every
// background thread stopped.
TEST_F(LauncherWindow, ClosingWhileTheFirstCheckHangsEndsWithEveryThreadStopped) {
  testing::StalledServer server;
  auto key = generate_signing_key();
  ASSERT_TRUE(key.has_value());
  write_config("repository_url = \"" + server.base_url() + "\"\npublic_keys = [\"" +
               public_key_base64(key->public_key) + "\"]\n");
  const std::string window = open();
  ASSERT_FALSE(window.empty());
  // The catalog, the news and the statistics wait on the server.
  ASSERT_TRUE(eventually([&] { return server.connections() >= 3; })) << server.connections();

  // The system's close key; asked again should a press go astray while the
  // window is not yet the active one.
  std::optional<int> code;
  for (int attempt = 0; attempt < 10 && !code; ++attempt) {
    desktop().activate(window);
    press("alt+F4");
    code = program()->wait(3s);
  }
  ASSERT_TRUE(code.has_value()) << "the window is still open: " << program()->output();
  EXPECT_EQ(*code, 0) << program()->output();
  const std::string log = testing::read_file(data() / "logs" / "launcher.log");
  EXPECT_EQ(log.find("still running at exit"), std::string::npos) << log;
}

}  // namespace
}  // namespace kvx
