// The launcher's X window on a private display with openbox: its class and
// icon properties, the signals of a terminal, and the font DPI of the X
// resources.
#include <signal.h>
#include <string.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "launcher/src/foundation/settings.hpp"
#include "launcher/tests/shell/window_process_fixture.hpp"
#include "sys/src/lock_probe.hpp"
#include "testing/xsession.hpp"

namespace kvx {
namespace {

using namespace std::chrono_literals;
using shell_tests::LauncherWindow;

TEST_F(LauncherWindow, TheXWindowHasTheLaunchersClassAndIcon) {
  const std::string window = open();
  ASSERT_FALSE(window.empty());
  EXPECT_NE(session().property(window, "WM_CLASS").find("\"kvx-launcher\", \"kvx-launcher\""),
            std::string::npos);
  // The icon's head: its width and height.
  EXPECT_NE(session()
                .run("/usr/bin/xprop", {"-len", "8", "-id", window, "_NET_WM_ICON"})
                .out.find("Icon (256 x 256)"),
            std::string::npos);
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
