// The real kvx-launcher's window on a private X display with openbox.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include "core/src/crypto.hpp"
#include "testing/http_server.hpp"
#include "testing/run_program.hpp"
#include "testing/temp_dir.hpp"
#include "testing/xsession.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class LauncherWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { session_ = new testing::XSession(); }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }

  LauncherWindow() {
    fs::create_directories(tmp_ / "home");
    // A repository nobody serves: nothing here reaches it.
    testing::write_file(tmp_ / "launcher.toml", "repository_url = \"https://127.0.0.1:9/r\"\n");
  }
  void SetUp() override {
    ASSERT_TRUE(session_->ok()) << session_->problem();
    env_ = session_->env({
        {"HOME", (tmp_ / "home").string()},
        {"XDG_DATA_HOME", (tmp_ / "data").string()},
        {"XDG_CONFIG_HOME", (tmp_ / "config").string()},
        {"XDG_STATE_HOME", (tmp_ / "state").string()},
        {"KVX_PLATFORM_ROOT", (tmp_ / "platform").string()},
        {"KVX_LAUNCHER_HOME", (tmp_ / "base").string()},
        {"KVX_LAUNCHER_CONFIG", (tmp_ / "launcher.toml").string()},
        {"PATH", "/usr/bin:/bin"},
        {"LANG", "C.UTF-8"},
    });
  }

  fs::path data() const { return tmp_ / "base" / "KVX Launcher"; }

  // Starts the window and waits until it is shown.
  std::string open_window() {
    first_ = std::make_unique<testing::BackgroundProgram>(
        KVX_LAUNCHER_PATH, std::vector<std::string>{}, env_, tmp_ / "first.log");
    auto window = session_->wait_for_window("kvx-launcher", 15s);
    EXPECT_TRUE(window) << first_->output();
    return window.value_or("");
  }

  // Polls until `done` holds, at most a few seconds.
  static bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(30ms);
    }
    return true;
  }

  testing::TempDir tmp_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<testing::BackgroundProgram> first_;
  static testing::XSession* session_;
};

testing::XSession* LauncherWindow::session_ = nullptr;

TEST_F(LauncherWindow, OpensCentredAtItsStartSizeAndKeepsItsMinimum) {
  const std::string window = open_window();
  ASSERT_FALSE(window.empty());
  auto g = session_->geometry(window);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->width, 1180);
  EXPECT_EQ(g->height, 720);
  EXPECT_EQ(g->x, (1600 - 1180) / 2);
  EXPECT_EQ(g->y, (1000 - 720) / 2);
  EXPECT_NE(session_->property(window, "WM_CLASS").find("\"kvx-launcher\", \"kvx-launcher\""),
            std::string::npos);
  // The icon's head: its width and height.
  EXPECT_NE(session_->run("/usr/bin/xprop", {"-len", "8", "-id", window, "_NET_WM_ICON"})
                .out.find("Icon (256 x 256)"),
            std::string::npos);
  EXPECT_FALSE(session_->screenshot("launcher-window").empty());

  (void)session_->run("/usr/bin/xdotool", {"windowsize", window, "400", "300"});
  testing::XGeometry small{};
  EXPECT_TRUE(eventually([&] {
    small = session_->geometry(window).value_or(small);
    return small.width != 1180;
  }));
  EXPECT_EQ(small.width, 860);
  EXPECT_EQ(small.height, 540);
}

TEST_F(LauncherWindow, ASecondStartBringsTheFirstToTheFrontAndHandsOverItsLink) {
  const std::string window = open_window();
  ASSERT_FALSE(window.empty());
  (void)session_->run("/usr/bin/xdotool", {"windowminimize", "--sync", window});
  ASSERT_TRUE(eventually(
      [&] { return session_->property(window, "WM_STATE").find("Iconic") != std::string::npos; }));

  auto second = testing::run_program(KVX_LAUNCHER_PATH, {}, env_);
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(second.err, "");
  EXPECT_TRUE(eventually([&] {
    return session_->property(window, "WM_STATE").find("Normal") != std::string::npos &&
           session_->active_window() == window;
  })) << session_->property(window, "WM_STATE");

  auto third = testing::run_program(KVX_LAUNCHER_PATH, {"--url", "kvx://app/tool-one"}, env_);
  EXPECT_EQ(third.code, 0) << third.err;
  EXPECT_EQ(testing::read_file(data() / "pending-url.txt"), "kvx://app/tool-one");
  // Still the one window.
  EXPECT_EQ(first_->wait(0ms), std::nullopt);
  EXPECT_EQ(session_->run("/usr/bin/xdotool", {"search", "--class", "kvx-launcher"}).out,
            window + "\n");
}

// The window closed while its first check of the repository still waits for
// a server that never answers: the program ends with code 0 at once, every
// background thread stopped.
TEST_F(LauncherWindow, ClosingWhileTheFirstCheckHangsEndsWithEveryThreadStopped) {
  testing::StalledServer server;
  auto key = generate_signing_key();
  ASSERT_TRUE(key.has_value());
  testing::write_file(tmp_ / "launcher.toml", "repository_url = \"" + server.base_url() +
                                                  "\"\npublic_keys = [\"" +
                                                  public_key_base64(key->public_key) + "\"]\n");
  const std::string window = open_window();
  ASSERT_FALSE(window.empty());
  // The catalog, the news and the statistics wait on the server.
  ASSERT_TRUE(eventually([&] { return server.connections() >= 3; })) << server.connections();

  // The window manager's close key; asked again should a press go astray
  // while the window is not yet the active one.
  std::optional<int> code;
  for (int attempt = 0; attempt < 10 && !code; ++attempt) {
    (void)session_->run("/usr/bin/xdotool", {"windowactivate", "--sync", window, "key", "alt+F4"});
    code = first_->wait(3s);
  }
  ASSERT_TRUE(code.has_value()) << "the window is still open: " << first_->output();
  EXPECT_EQ(*code, 0) << first_->output();
  const std::string log = testing::read_file(data() / "logs" / "launcher.log");
  EXPECT_EQ(log.find("still running at exit"), std::string::npos) << log;
}

}  // namespace
}  // namespace kvx
