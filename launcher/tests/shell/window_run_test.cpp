// The real kvx-launcher window against a signed repository on 127.0.0.1,
// on a private X display with openbox, driven with real X input: F5 checks
// the repository, a handed-over link is taken, a close while an update runs
// cancels it and waits for it, and the edges resize the window (the corner
// over the close button too, which leaves the window open).
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "launcher/src/engine/engine_self.hpp"
#include "launcher/src/engine/platform.hpp"
#include "launcher/src/foundation/paths.hpp"
#include "launcher/src/foundation/settings.hpp"
#include "launcher/src/foundation/state.hpp"
#include "testing/launcher_window.hpp"
#include "testing/run_program.hpp"
#include "testing/temp_dir.hpp"
#include "testing/xsession.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class LauncherWindowRun : public testing::LauncherWindowTest {
 protected:
  // An installer that registers tool-one at `version` in the Installed apps,
  // as a real one writes its entry.
  std::string registering_installer(const std::string& version) const {
    return testing::app_installer_script({.id = "tool-one",
                                          .name = "Tool One",
                                          .version = version,
                                          .folder = root() / "programs/tool-one"});
  }
  // An installer that notes its start and runs until the test opens its
  // gate; it registers nothing, so the install then waits for the entry.
  std::string gated_installer() const {
    return fmt::format(
        "#!/bin/sh\necho started >> '{started}'\n"
        "while [ ! -e '{gate}' ]; do sleep 0.05; done\nexit 0\n",
        fmt::arg("started", (root() / "installer-started").string()),
        fmt::arg("gate", (root() / "installer-gate").string()));
  }

  // Publishes a signed catalog with tool-one at `version` (its installer
  // `installer`) and the launcher itself.
  void publish(uint64_t revision, const std::string& version, const std::string& installer) {
    testing::TestRepository repository(server());
    repository.add({.id = "tool-one",
                    .name = "Tool One",
                    .releases = {{.version = version, .installer = installer}}});
    repository.add({.id = "kvx-launcher",
                    .name = "KVX Launcher",
                    .releases = {{.version = "1.7.0", .installer = "#!/bin/sh\nexit 0\n"}},
                    .extra = R"("kind": "launcher")"});
    repository.publish(revision);
  }

  // A press at (x, y) on the screen, a drag by (dx, dy) and the release.
  // The pointer moves only once the window manager shows the cursor
  // `taken_by`, which it does when the window has handed it the press;
  // false when it never did.
  bool drag(int x, int y, int dx, int dy, const std::string& taken_by) {
    session().mouse_move(x, y);
    session().mouse_down();
    const bool taken = eventually([&] { return session().cursor_name() == taken_by; }, 5s);
    for (int step = 1; step <= 4; ++step) {
      session().mouse_move(x + dx * step / 4, y + dy * step / 4);
      std::this_thread::sleep_for(20ms);
    }
    session().mouse_up();
    return taken;
  }

  // The same without waiting for the window manager: the press is held
  // until the window has run a frame with it (it answers an F5 then), so a
  // press that would start a resize does start one; after the release the
  // window answers another F5, so whatever the drag started has begun.
  void held_drag(int x, int y, int dx, int dy) {
    session().mouse_move(x, y);
    session().mouse_down();
    answer_f5();
    for (int step = 1; step <= 4; ++step) {
      session().mouse_move(x + dx * step / 4, y + dy * step / 4);
      std::this_thread::sleep_for(20ms);
    }
    session().mouse_up();
    answer_f5();
  }
  // F5, and the window's check of the repository that answers it: the sign
  // that the window has run a frame with everything before it.
  void answer_f5() {
    const size_t checks = server().count("catalog.json");
    session().key("F5");
    EXPECT_TRUE(eventually([&] { return server().count("catalog.json") > checks; }));
  }

  testing::XGeometry wait_geometry(const std::string& window,
                                   const std::function<bool(const testing::XGeometry&)>& done) {
    testing::XGeometry g{};
    (void)eventually([&] {
      g = session().geometry(window).value_or(g);
      return done(g);
    });
    return g;
  }
};

TEST_F(LauncherWindowRun, F5ChecksTheRepository) {
  publish(1, "1.0.0", registering_installer("1.0.0"));
  const std::string window = open_window({}, 15s);
  ASSERT_FALSE(window.empty());
  // The check the window makes at its start.
  ASSERT_TRUE(eventually([&] { return server().count("catalog.json") == 1; }));
  session().key("F5");
  EXPECT_TRUE(eventually([&] { return server().count("catalog.json") == 2; }))
      << program()->output();
  // A press and its release that reach the window together, as when a
  // frame comes late on a busy machine, still count as a press.
  ASSERT_EQ(kill(program()->pid(), SIGSTOP), 0);
  session().key("F5");
  ASSERT_EQ(kill(program()->pid(), SIGCONT), 0);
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
  ASSERT_EQ(kill(program()->pid(), SIGSTOP), 0);
  auto second = run_launcher({"--url", "kvx://app/tool-one"});
  const std::string pending = testing::read_file(data() / "pending-url.txt");
  ASSERT_EQ(kill(program()->pid(), SIGCONT), 0);
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(pending, "kvx://app/tool-one");

  // The window takes it in its next second and opens the app: its details
  // ask the repository for its releases.
  EXPECT_TRUE(eventually([&] { return !fs::exists(data() / "pending-url.txt"); }, 3s));
  EXPECT_TRUE(eventually([&] { return server().count("apps/tool-one/releases.json") == 1; }))
      << log();
  EXPECT_EQ(program()->wait(0ms), std::nullopt);
}

// The words of a desktop entry's Exec value as a desktop runs them: the
// value's escapes undone, then split at blanks outside double quotes, where
// a backslash keeps the next character; %u is the link, %% a percent sign.
std::vector<std::string> exec_words(std::string value, const std::string& link) {
  std::string text;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      text += value[i];
      continue;
    }
    const char c = value[++i];
    text += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
  }
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, any = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted && c == '\\' && i + 1 < text.size()) {
      word += text[++i];
    } else if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any || !word.empty()) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
    }
  }
  if (any || !word.empty()) words.push_back(word);
  for (auto& w : words) {
    if (w == "%u") w = link;
    for (size_t at = w.find("%%"); at != std::string::npos; at = w.find("%%", at + 1))
      w.erase(at, 1);
  }
  return words;
}

// The desktop's way to a kvx:// link: the default handler of the scheme (as
// xdg-mime finds it through mimeapps.list) is the launcher's link entry,
// whose Exec line, given the link, hands it to the running window.
TEST_F(LauncherWindowRun, ALinkThroughTheDesktopsHandlerEntryOpensTheAppsDetails) {
  publish(1, "1.0.0", registering_installer("1.0.0"));
  const std::string window = open_window({}, 15s);
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(eventually([&] { return server().count("catalog.json") == 1; }));
  {
    // What the installed copy's window registers at its start, in this
    // test's user.
    testing::ScopedEnv home("HOME", env().at("HOME")),
        data_home("XDG_DATA_HOME", env().at("XDG_DATA_HOME")),
        config("XDG_CONFIG_HOME", env().at("XDG_CONFIG_HOME")),
        platform("KVX_PLATFORM_ROOT", env().at("KVX_PLATFORM_ROOT"));
    ASSERT_TRUE(copy_launcher_exe(testing::launcher_program(), data() / kLauncherExeName));
    ASSERT_TRUE(register_links(data()));
  }
  auto query = testing::run_program("/usr/bin/xdg-mime",
                                    {"query", "default", "x-scheme-handler/kvx"}, env());
  ASSERT_EQ(query.out, "kvx-launcher-links.desktop\n") << query.err;
  const std::string entry = testing::read_file(fs::path(env().at("XDG_DATA_HOME")) /
                                               "applications/kvx-launcher-links.desktop");
  const size_t at = entry.find("\nExec=");
  ASSERT_NE(at, std::string::npos) << entry;
  const std::string exec = entry.substr(at + 6, entry.find('\n', at + 6) - at - 6);
  std::vector<std::string> words = exec_words(exec, "kvx://app/tool-one");
  ASSERT_EQ(words.size(), 3u) << exec;
  EXPECT_EQ(words[0], (data() / kLauncherExeName).string());
  const std::string handler = words[0];
  words.erase(words.begin());
  auto opened = testing::run_program(handler, words, env());
  EXPECT_EQ(opened.code, 0) << opened.out << opened.err;

  // The window takes the link and opens the app: its details ask the
  // repository for its releases.
  EXPECT_TRUE(eventually([&] { return server().count("apps/tool-one/releases.json") == 1; }))
      << log();
  EXPECT_EQ(program()->wait(0ms), std::nullopt);
  screenshot("link-through-the-desktop");
  close_window();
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

  // The window manager's close (WM_DELETE_WINDOW).
  ASSERT_TRUE(session().close_window(window));
  // A frame after the close: the window still takes a handed-over text,
  // and it is still open while the update runs.
  testing::write_file(data() / "pending-url.txt", "not a link");
  EXPECT_TRUE(eventually([&] { return !fs::exists(data() / "pending-url.txt"); }, 5s));
  EXPECT_NE(log().find("ignoring the link 'not a link'"), std::string::npos) << log();
  EXPECT_EQ(program()->wait(0ms), std::nullopt);
  EXPECT_TRUE(session().wait_for_window("kvx-launcher", 0ms));
  session().screenshot("launcher-closing");

  // The installer ends; the cancelled update records nothing, and the
  // window closes by itself.
  testing::write_file(root() / "installer-gate", "");
  EXPECT_EQ(program()->wait(15s), 0) << program()->output() << log();
  EXPECT_EQ(testing::read_file(root() / "installer-started"), "started\n");
  const State state = load_state(paths);
  ASSERT_TRUE(state.apps.contains("tool-one"));
  EXPECT_EQ(state.apps.at("tool-one").version.to_string(), "1.0.0");
  EXPECT_EQ(server().count("apps/tool-one/1.1.0/tool-one-setup.exe"), 1u);
}

TEST_F(LauncherWindowRun, TheEdgeBandResizesTheWindowUnlessItIsMaximised) {
  publish(1, "1.0.0", registering_installer("1.0.0"));
  const std::string window = open_window({}, 15s);
  ASSERT_FALSE(window.empty());
  const testing::XGeometry start = session().geometry(window).value_or(testing::XGeometry{});
  ASSERT_EQ(start.width, 1180);
  ASSERT_TRUE(eventually([&] { return server().count("catalog.json") == 1; }));

  // 5 points inside the left edge, dragged 100 to the left: wider, the
  // right edge stays.
  EXPECT_TRUE(drag(start.x + 5, start.y + 300, -100, 0, "left_side")) << session().cursor_name();
  const testing::XGeometry wider =
      wait_geometry(window, [&](auto& g) { return g.width == start.width + 100; });
  EXPECT_EQ(wider.width, start.width + 100);
  EXPECT_EQ(wider.x + wider.width, start.x + start.width);

  // 6 points inside: nothing. The bottom edge's drag after it shows when
  // the window manager is done with both.
  held_drag(wider.x + 6, wider.y + 300, -100, 0);
  EXPECT_TRUE(drag(wider.x + 400, wider.y + wider.height - 1, 0, 60, "bottom_side"))
      << session().cursor_name();
  const testing::XGeometry taller =
      wait_geometry(window, [&](auto& g) { return g.height == wider.height + 60; });
  EXPECT_EQ(taller.height, wider.height + 60);
  EXPECT_EQ(taller.width, wider.width);
  EXPECT_EQ(taller.x, wider.x);

  // The top band lies over the title bar: a resize there, not a move.
  EXPECT_TRUE(drag(taller.x + 600, taller.y + 2, 0, -40, "top_side")) << session().cursor_name();
  const testing::XGeometry higher =
      wait_geometry(window, [&](auto& g) { return g.height == taller.height + 40; });
  EXPECT_EQ(higher.height, taller.height + 40);
  EXPECT_EQ(higher.y + higher.height, taller.y + taller.height);

  // The top-right corner lies over the close button: a resize to the
  // north-east, and the window stays open (it answers F5 after it).
  EXPECT_TRUE(drag(higher.x + higher.width - 2, higher.y + 2, 50, -30, "top_right_corner"))
      << session().cursor_name();
  const testing::XGeometry corner = wait_geometry(window, [&](auto& g) {
    return g.width == higher.width + 50 && g.height == higher.height + 30;
  });
  EXPECT_EQ(corner.width, higher.width + 50);
  EXPECT_EQ(corner.height, higher.height + 30);
  EXPECT_EQ(corner.x, higher.x);
  EXPECT_EQ(corner.y + corner.height, higher.y + higher.height);
  answer_f5();
  EXPECT_EQ(program()->wait(0ms), std::nullopt);

  // Maximised, the band resizes nothing; restored, the size is as before.
  ASSERT_TRUE(session().set_maximized(window, true));
  const testing::XGeometry full = wait_geometry(window, [](auto& g) { return g.width == 1600; });
  ASSERT_EQ(full.width, 1600);
  held_drag(full.x + 5, full.y + 300, 100, 0);
  EXPECT_EQ(session().geometry(window).value_or(testing::XGeometry{}).width, 1600);
  ASSERT_TRUE(session().set_maximized(window, false));
  const testing::XGeometry restored =
      wait_geometry(window, [&](auto& g) { return g.width == corner.width; });
  EXPECT_EQ(restored.width, corner.width);
  EXPECT_EQ(restored.height, corner.height);
  EXPECT_EQ(program()->wait(0ms), std::nullopt);
}

}  // namespace
}  // namespace kvx
