// The helper end to end: the real kvx-launcher started with "--tray" on a
// private session bus, with a test watcher and notification server as the
// desktop, a signed repository on 127.0.0.1 and its data folder, platform
// root and XDG folders in a temporary folder.
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "launcher/src/engine/platform.hpp"
#include "launcher/src/engine/platform_locks.hpp"
#include "launcher/src/foundation/settings.hpp"
#include "launcher/src/foundation/state.hpp"
#include "sys/src/registry.hpp"
#include "testing/repo_server.hpp"
#include "testing/run_program.hpp"
#include "testing/session_bus.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::PrivateSessionBus;
using testing::read_file;
using testing::RepoServer;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TestNotifications;
using testing::TestWatcher;
using testing::TrayClient;
using testing::wait_until;

// Spawns the launcher as a child process and judges it by what it leaves outside itself: bus
// registrations, notices, log lines, the lock and its exit code. The fixture builds the child's
// whole environment from its own folder, bus and server, so a test writes settings and state
// first, then calls start(), waits for the icon or a log line, and ends the helper through
// wait_exit() or leaves that to the destructor. Where a test calls launcher functions in its own
// process, it first sets the same platform root there, or the two sides would not meet.
class TrayProcess : public ::testing::Test {
 protected:
  // The child gets this map and nothing inherited, so a variable it needs must be listed here. The
  // values come from root_, bus_ and server_, which are built before this body runs.
  TrayProcess() {
    env_ = {
        {"HOME", (root_.path() / "user").string()},
        {"KVX_LAUNCHER_HOME", (root_.path() / "base").string()},
        {"KVX_PLATFORM_ROOT", (root_.path() / "platform").string()},
        {"KVX_LAUNCHER_CONFIG", server_.write_config(root_.path()).string()},
        {"XDG_DATA_HOME", (root_.path() / "xdg/data").string()},
        {"XDG_CONFIG_HOME", (root_.path() / "xdg/config").string()},
        {"XDG_STATE_HOME", (root_.path() / "xdg/state").string()},
        {"TMPDIR", root_.path().string()},
        {"PATH", "/usr/bin:/bin"},
        {"LANG", "C.UTF-8"},
        {"LANGUAGE", "en"},
        {"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
    };
    fs::create_directories(root_.path() / "user");
  }

  // The bus is checked here because a fatal assertion cannot stand in a constructor; a failure in
  // SetUp also skips the test body.
  void SetUp() override { ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start"; }

  // A test that failed half-way leaves its helper running. It is killed and reaped before the
  // members go, so it does not outlive the bus, the server and the folder it works in.
  ~TrayProcess() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  Paths paths() const { return Paths{root_.path() / "base" / "KVX Launcher", {}}; }
  std::string log(const char* name) const { return read_file(paths().dir / "logs" / name); }

  // Call this before start(). The language is fixed because the tests compare English labels and
  // notices letter by letter.
  void write_settings(bool start_with_windows) {
    Settings s;
    s.start_with_windows = start_with_windows;
    s.language = Language::English;
    ASSERT_TRUE(save_settings(s, paths()));
  }

  // Publishes Tool One at 2.0.0 with 1.0.0 installed.
  void publish_update() {
    // No test here puts a setup.exe on the server: the check compares versions, so the installer
    // record is just carried along.
    server_.put_signed("catalog.json", R"({ "format": 1, "revision": 1,
      "updated_at": "2026-12-01T09:00:00Z", "apps": [ { "id": "tool-one", "name": "Tool One",
      "channels": { "stable": { "version": "2.0.0", "released_at": "2026-11-01T10:00:00Z",
        "installer": { "file": "setup.exe", "size": 4, "sha256":
          "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08", "kind": "exe",
          "silent_args": "/S", "admin": false } } } } ] })");
    State state;
    // 1.0.0 here against 2.0.0 in the catalog is what makes the check count exactly one update.
    state.apps["tool-one"] =
        InstalledApp{.id = "tool-one", .name = "Tool One", .version = *parse_version("1.0.0")};
    ASSERT_TRUE(save_state(state, paths()));
  }

  // Starts the helper without waiting for it. An assertion that fails in here returns from start()
  // alone, so tests notice it through their next wait.
  void start(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {KVX_LAUNCHER_PATH, "--tray"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (const auto& [k, v] : env_) env_text.push_back(std::string(k).append("=").append(v));
    std::vector<char*> envp;
    // The pointers are taken once env_text is complete; a string added later could move the others
    // and leave them dangling. The same holds for args and argv above.
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Without spawn attributes the child keeps the signals this process ignores, which the Ctrl+C
    // test relies on. The result is an error number, 0 for success.
    ASSERT_EQ(posix_spawn(&pid_, KVX_LAUNCHER_PATH, nullptr, nullptr, argv.data(), envp.data()), 0);
  }

  // The helper's exit code once it ended within the time; none otherwise.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
    // Needs a started helper in pid_. While the child runs, waitpid with WNOHANG gives 0 and the
    // wait goes on; a child ended by a signal gives -1, so it cannot pass for a clean exit 0.
    std::optional<int> code;
    wait_until(
        [&] {
          int status = 0;
          if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
          // The child is reaped now and its number may be reused, so the destructor must not
          // signal it.
          pid_ = -1;
          code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
          return true;
        },
        timeout);
    return code;
  }

  // The order matters: the server's configuration is written into root_, and members go in
  // reverse, so the folder is removed last.
  TempDir root_;
  PrivateSessionBus bus_;
  RepoServer server_;
  std::map<std::string, std::string> env_;
  pid_t pid_ = -1;
};

// Settings, catalog, watcher and notification server are all ready before the start, so the helper
// can register and show its hint at once.
TEST_F(TrayProcess, IconWithTooltipAndMenuChecksOnRequestAndQuits) {
  write_settings(true);
  publish_update();
  TestWatcher watcher(bus_.address());
  TestNotifications notifications(bus_.address());
  start({"--hint"});

  auto item = watcher.wait_for_items(1, 10s);
  ASSERT_TRUE(item) << log("tray.log");
  TrayClient panel(bus_.address());
  EXPECT_EQ(panel.tooltip(item->service), "KVX Launcher");
  EXPECT_EQ(panel.string_property(item->service, "Title"), "KVX Launcher");
  auto icon = panel.icon(item->service);
  ASSERT_FALSE(icon.empty());
  // The first picture is 16 by 16 with four bytes a pixel, which makes 1024 bytes.
  EXPECT_EQ(icon.front().width, 16);
  EXPECT_EQ(icon.front().argb.size(), 16u * 16u * 4u);
  std::vector<std::string> labels;
  for (const auto& e : panel.menu(item->service)) labels.push_back(e.separator ? "-" : e.label);
  EXPECT_EQ(labels,
            (std::vector<std::string>{"Open KVX Launcher", "Check for updates", "-", "Quit"}));
  // The watcher can see the registration before the log line is written, so the log is polled
  // instead of read once.
  EXPECT_TRUE(wait_until(
      [&] {
        return log("tray.log")
                   .find("INFO  [kvx_launcher::tray::imp] notification-area icon added") !=
               std::string::npos;
      },
      5s));

  // "--hint": the "still running" balloon comes with the icon.
  auto hint = notifications.wait_for_notices(1, 5s);
  ASSERT_TRUE(hint);
  EXPECT_EQ(hint->summary, "KVX Launcher is still running");

  // "Check for updates" asks the repository at once and shows the result.
  ASSERT_EQ(server_.count("catalog.json"), 0u);
  auto check = panel.menu_id(item->service, "Check for updates");
  ASSERT_TRUE(check);
  ASSERT_TRUE(panel.click_menu(item->service, *check));
  // The count goes on from the hint, so the result of the check is notice number two.
  auto notice = notifications.wait_for_notices(2, 10s);
  ASSERT_TRUE(notice) << log("tray.log");
  EXPECT_EQ(notice->summary, "1 update available");
  EXPECT_EQ(notice->body, "Tool One 2.0.0\nClick to open KVX Launcher.");
  // The count was 0 before the click; exactly 1 now means that the click caused one request and no
  // check of the helper's own came between.
  EXPECT_EQ(server_.count("catalog.json"), 1u);
  EXPECT_TRUE(wait_until(
      [&] { return panel.tooltip(item->service) == "KVX Launcher \u2013 1 update available"; },
      5s));

  auto quit = panel.menu_id(item->service, "Quit");
  ASSERT_TRUE(quit);
  ASSERT_TRUE(panel.click_menu(item->service, *quit));
  EXPECT_EQ(wait_exit(5s), 0);
  EXPECT_NE(log("tray.log").find("notification-area helper stopped"), std::string::npos);
  EXPECT_FALSE(lock_is_held(paths().dir / kTrayLockFile));
}

TEST_F(TrayProcess, ActivateAndABalloonClickOpenTheLauncher) {
  write_settings(true);
  // The window below is created in this process, so this process needs the helper's platform root
  // for the helper to find it.
  ScopedEnv platform("KVX_PLATFORM_ROOT", env_.at("KVX_PLATFORM_ROOT"));
  TestWatcher watcher(bus_.address());
  TestNotifications notifications(bus_.address());
  start({"--hint"});
  auto item = watcher.wait_for_items(1, 10s);
  ASSERT_TRUE(item);
  auto hint = notifications.wait_for_notices(1, 5s);
  ASSERT_TRUE(hint);
  TrayClient panel(bus_.address());

  {
    // A window is open: it is brought to the front.
    auto window = create_launcher_window();
    // The window lives until this block ends. The next step needs it gone, because with an open
    // window the click would bring that one to the front.
    ASSERT_TRUE(window) << window.error().chain_text();
    ASSERT_TRUE(panel.activate(item->service));
    auto got = window->receive(5s);
    ASSERT_TRUE(got && *got) << log("tray.log");
    // The outer value tells whether receiving worked, the inner one whether a message came in
    // time; both were checked above.
    EXPECT_EQ((*got)->message, sys::kWmBringToFront);
  }
  // None is open: the balloon's click starts the launcher (which logs its
  // start line and, without a display here, ends again).
  EXPECT_EQ(log("launcher.log").find("started (linux)"), std::string::npos);
  notifications.click(hint->id);
  EXPECT_TRUE(wait_until(
      [&] {
        return log("launcher.log").find("KVX Launcher 1.7.0 started (linux)") != std::string::npos;
      },
      10s))
      << log("tray.log");
}

// The helper starts with no watcher on the bus, so its first attempt has to fail and be retried.
TEST_F(TrayProcess, AWatcherThatComesLateOrRestartsGetsTheIcon) {
  write_settings(true);
  start();
  EXPECT_TRUE(wait_until(
      [&] {
        return log("tray.log")
                   .find(
                       "WARN  [kvx_launcher::tray::imp] the taskbar does not accept "
                       "the icon yet; retrying every 2 s") != std::string::npos;
      },
      10s))
      << log("tray.log");

  // Held by pointer so that the test can end it half-way, as a restarting desktop would.
  auto first = std::make_unique<TestWatcher>(bus_.address());
  const auto came = std::chrono::steady_clock::now();
  ASSERT_TRUE(first->wait_for_items(1, 3s));
  // With a retry every 2 s the icon is due within 2 s of the watcher's start; the other 500 ms are
  // slack.
  EXPECT_LT(std::chrono::steady_clock::now() - came, 2500ms);
  EXPECT_TRUE(wait_until(
      [&] { return log("tray.log").find("notification-area icon added") != std::string::npos; },
      3s));

  first.reset();
  TestWatcher second(bus_.address());
  // The second watcher starts with an empty list, so one item here means that the helper
  // registered anew.
  auto again = second.wait_for_items(1, 3s);
  ASSERT_TRUE(again);
  TrayClient panel(bus_.address());
  EXPECT_EQ(panel.tooltip(again->service), "KVX Launcher");
}

TEST_F(TrayProcess, WithoutASessionBusItRunsOnAndEndsOnTheLaunchersClose) {
  write_settings(true);
  // The address names a socket that does not exist, so connecting fails. It must be changed before
  // start() copies the map.
  env_["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (root_.path() / "no-bus").string();
  start();
  // Two retries later it has said it once.
  EXPECT_TRUE(wait_until(
      [&] { return log("tray.log").find("the taskbar does not accept") != std::string::npos; },
      10s));
  // Two retries of 2 s take 4 s; the rest is slack.
  std::this_thread::sleep_for(4500ms);
  const std::string text = log("tray.log");
  const auto first = text.find("no notification area is available");
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find("no notification area is available", first + 1), std::string::npos) << text;
  // The held lock shows that the helper is still alive although it has no icon.
  EXPECT_TRUE(lock_is_held(paths().dir / kTrayLockFile));

  ScopedEnv platform("KVX_PLATFORM_ROOT", env_.at("KVX_PLATFORM_ROOT"));
  stop_tray_helper(paths().dir);
  EXPECT_EQ(wait_exit(5s), 0);
}

TEST_F(TrayProcess, CtrlCAndSigtermEndTheHelperAsItsQuitDoes) {
  write_settings(true);
  // Kept to compare after each signal: ending the helper this way must not change the user's
  // settings.
  const std::string settings = read_file(settings_path(paths()));
  TestWatcher watcher(bus_.address());
  // Started as a background job of a script starts it: Ctrl+C ignored.
  struct sigaction ignore {
  }, old{};
  // An ignored signal stays ignored across spawn and exec, so the first helper starts with SIGINT
  // ignored and must still react to it.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &old);
  // The watcher's count includes helpers that have ended, so the second start is awaited as
  // registration 2, not 1.
  size_t starts = 0;
  for (int sig : {SIGINT, SIGTERM}) {
    start();
    // Restored once the child exists, for it has its own copy by then. SIGINT has to be the first
    // signal of the list, as the ignoring holds for the first start alone.
    if (sig == SIGINT) sigaction(SIGINT, &old, nullptr);
    // The test watcher counts every registration.
    ASSERT_TRUE(watcher.wait_for_items(++starts, 10s)) << log("tray.log");
    ASSERT_TRUE(lock_is_held(paths().dir / kTrayLockFile));
    ASSERT_EQ(kill(pid_, sig), 0);
    EXPECT_EQ(wait_exit(5s), 0) << strsignal(sig);
    pid_ = -1;
    // The next round's helper needs this lock, so it must be free by now.
    EXPECT_FALSE(lock_is_held(paths().dir / kTrayLockFile)) << strsignal(sig);
    EXPECT_EQ(read_file(settings_path(paths())), settings);
  }
  // Stopped through its Quit, which removes the icon: the log says so, both
  // times.
  const std::string text = log("tray.log");
  // Both helpers write to the same log, so two stop lines stand for two orderly ends.
  const auto first = text.find("notification-area helper stopped");
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.find("notification-area helper stopped", first + 1), std::string::npos) << text;
}

TEST_F(TrayProcess, OneHelperPerFolderAndNoneWithoutStartWithWindows) {
  ScopedEnv platform("KVX_PLATFORM_ROOT", env_.at("KVX_PLATFORM_ROOT"));
  // The autostart entry goes into this test's folders, not the user's.
  ScopedEnv home("HOME", env_.at("HOME")), data("XDG_DATA_HOME", env_.at("XDG_DATA_HOME")),
      config("XDG_CONFIG_HOME", env_.at("XDG_CONFIG_HOME"));
  // "Start with Windows" off: the autostart entry goes and the helper ends.
  write_settings(false);
  // The entry is created first; otherwise its absence afterwards would prove nothing.
  ASSERT_TRUE(set_autostart(true, paths().dir));
  auto off = testing::run_program(KVX_LAUNCHER_PATH, {"--tray"}, env_);
  EXPECT_EQ(off.code, 0) << off.err;
  auto value = sys::query_value(sys::RegRoot::CurrentUser, kRunPath, kAutostartValue);
  // The first check says that the query worked, the second that it found no value.
  ASSERT_TRUE(value);
  EXPECT_FALSE(*value);
  EXPECT_FALSE(fs::exists(root_.path() / "xdg/config/autostart/KVX Launcher.desktop"));
  EXPECT_EQ(log("tray.log").find("helper"), std::string::npos);

  // A second helper beside a running one ends at once and leaves it alone.
  write_settings(true);
  TestWatcher watcher(bus_.address());
  start();
  ASSERT_TRUE(watcher.wait_for_items(1, 10s));
  auto second = testing::run_program(KVX_LAUNCHER_PATH, {"--tray"}, env_);
  EXPECT_EQ(second.code, 0);
  // No exit code within 300 ms means that the first helper is still running beside the ended
  // second one.
  EXPECT_EQ(wait_exit(300ms), std::nullopt);
  EXPECT_EQ(watcher.items().size(), 1u);
}

}  // namespace
}  // namespace kvx
