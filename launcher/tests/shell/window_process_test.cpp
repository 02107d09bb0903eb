// The real kvx-launcher's window on a private X display with openbox.
#include <signal.h>
#include <string.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "core/src/crypto.hpp"
#include "launcher/src/foundation/settings.hpp"
#include "sys/src/lock_probe.hpp"
#include "testing/http_server.hpp"
#include "testing/launcher_window.hpp"
#include "testing/xsession.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class LauncherWindow : public testing::LauncherWindowTest {
 protected:
  void SetUp() override {
    LauncherWindowTest::SetUp();
    if (HasFatalFailure()) return;
    // A repository nobody serves: nothing here reaches it.
    write_config("repository_url = \"https://127.0.0.1:9/r\"\n");
  }

  // Starts the window and waits until it is shown.
  std::string open() { return open_window({}, 15s); }
};

TEST_F(LauncherWindow, OpensCentredAtItsStartSizeAndKeepsItsMinimum) {
  const std::string window = open();
  ASSERT_FALSE(window.empty());
  auto g = session().geometry(window);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->width, 1180);
  EXPECT_EQ(g->height, 720);
  EXPECT_EQ(g->x, (1600 - 1180) / 2);
  EXPECT_EQ(g->y, (1000 - 720) / 2);
  EXPECT_NE(session().property(window, "WM_CLASS").find("\"kvx-launcher\", \"kvx-launcher\""),
            std::string::npos);
  // The icon's head: its width and height.
  EXPECT_NE(session()
                .run("/usr/bin/xprop", {"-len", "8", "-id", window, "_NET_WM_ICON"})
                .out.find("Icon (256 x 256)"),
            std::string::npos);
  EXPECT_FALSE(session().screenshot("launcher-window").empty());

  (void)session().run("/usr/bin/xdotool", {"windowsize", window, "400", "300"});
  testing::XGeometry small{};
  EXPECT_TRUE(eventually([&] {
    small = session().geometry(window).value_or(small);
    return small.width != 1180;
  }));
  EXPECT_EQ(small.width, 860);
  EXPECT_EQ(small.height, 540);
}

TEST_F(LauncherWindow, ASecondStartBringsTheFirstToTheFrontAndHandsOverItsLink) {
  const std::string window = open();
  ASSERT_FALSE(window.empty());
  (void)session().run("/usr/bin/xdotool", {"windowminimize", "--sync", window});
  ASSERT_TRUE(eventually(
      [&] { return session().property(window, "WM_STATE").find("Iconic") != std::string::npos; }));

  auto second = run_launcher({});
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(second.err, "");
  EXPECT_TRUE(eventually([&] {
    return session().property(window, "WM_STATE").find("Normal") != std::string::npos &&
           session().active_window() == window;
  })) << session().property(window, "WM_STATE");

  // The window takes a handed-over link within a second; held still, it
  // leaves it where the third start put it.
  ASSERT_EQ(kill(program()->pid(), SIGSTOP), 0);
  auto third = run_launcher({"--url", "kvx://app/tool-one"});
  const std::string pending = testing::read_file(data() / "pending-url.txt");
  ASSERT_EQ(kill(program()->pid(), SIGCONT), 0);
  EXPECT_EQ(third.code, 0) << third.err;
  EXPECT_EQ(pending, "kvx://app/tool-one");
  // Still the one window.
  EXPECT_EQ(program()->wait(0ms), std::nullopt);
  EXPECT_EQ(session().run("/usr/bin/xdotool", {"search", "--class", "kvx-launcher"}).out,
            window + "\n");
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

  // The window manager's close key; asked again should a press go astray
  // while the window is not yet the active one.
  std::optional<int> code;
  for (int attempt = 0; attempt < 10 && !code; ++attempt) {
    (void)session().run("/usr/bin/xdotool", {"windowactivate", "--sync", window, "key", "alt+F4"});
    code = program()->wait(3s);
  }
  ASSERT_TRUE(code.has_value()) << "the window is still open: " << program()->output();
  EXPECT_EQ(*code, 0) << program()->output();
  const std::string log = testing::read_file(data() / "logs" / "launcher.log");
  EXPECT_EQ(log.find("still running at exit"), std::string::npos) << log;
}

// Ctrl+C in the terminal and SIGTERM close the window the way its own close
// does: code 0, the lock free, the settings as they were. The first start is
// a background job of a script, which starts with Ctrl+C ignored.
TEST_F(LauncherWindow, CtrlCAndSigtermCloseTheWindowAsItsCloseDoes) {
  write_settings(quiet_settings());
  const std::string settings = testing::read_file(settings_path(paths()));
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  for (int sig : {SIGINT, SIGTERM}) {
    if (sig == SIGINT) sigaction(SIGINT, &ignore, &old);
    const std::string window = open();
    if (sig == SIGINT) sigaction(SIGINT, &old, nullptr);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(sys::lock_is_held(data() / "launcher.lock"));
    ASSERT_EQ(kill(program()->pid(), sig), 0);
    const std::optional<int> code = program()->wait(10s);
    ASSERT_TRUE(code.has_value()) << strsignal(sig) << ": the window is still open";
    EXPECT_EQ(*code, 0) << strsignal(sig) << program()->output();
    EXPECT_FALSE(sys::lock_is_held(data() / "launcher.lock")) << strsignal(sig);
    EXPECT_EQ(testing::read_file(settings_path(paths())), settings) << strsignal(sig);
    EXPECT_EQ(session().run("/usr/bin/xdotool", {"search", "--class", "kvx-launcher"}).out, "");
  }
}

// A desktop whose font DPI doubles every size (Xft.dpi 192) on this
// 1600 x 1000 screen: the window and its smallest size stay on the screen.
TEST_F(LauncherWindow, OpensWithinTheScreenWhereTheFontDpiWouldMakeItLarger) {
  struct Resources {
    explicit Resources(testing::XSession& s) : session(s) {
      (void)session.run("/usr/bin/xprop", {"-root", "-f", "RESOURCE_MANAGER", "8s", "-set",
                                           "RESOURCE_MANAGER", "Xft.dpi:\t192\n"});
    }
    ~Resources() { (void)session.run("/usr/bin/xprop", {"-root", "-remove", "RESOURCE_MANAGER"}); }
    testing::XSession& session;
  } dpi(session());
  const std::string window = open();
  ASSERT_FALSE(window.empty());
  auto g = session().geometry(window);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->width, 1600);
  EXPECT_EQ(g->height, 1000);
  EXPECT_EQ(g->x, 0);
  EXPECT_EQ(g->y, 0);
  screenshot("window-at-font-dpi-192");
  // Its smallest size is the screen too: a smaller size is not taken.
  (void)session().run("/usr/bin/xdotool", {"windowsize", window, "400", "300"});
  std::this_thread::sleep_for(500ms);
  g = session().geometry(window);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->width, 1600);
  EXPECT_EQ(g->height, 1000);
  close_window();
}

}  // namespace
}  // namespace kvx
