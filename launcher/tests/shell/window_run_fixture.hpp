// The fixture of the real kvx-launcher window's tests against a signed
// repository on 127.0.0.1 (LauncherWindowRun): the tests of both systems
// (window_run_test.cpp) and those of the Linux desktop alone
// (posix/window_run_test.cpp) share it, as one suite.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "testing/launcher_window.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_program.hpp"

namespace kvx::shell_tests {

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
  // An installer that notes its start in installer-started and runs until
  // the test opens its gate (installer-gate); it registers nothing, so the
  // install then waits for the entry.
  std::string gated_installer() const {
    const std::filesystem::path file = testing::write_test_program(
        root() / "gated" / testing::program_name("setup"),
        {.record = root() / "installer-started", .gate = root() / "installer-gate"});
    return testing::read_file(file);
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
  // The pointer moves only once the window manager sizes the window from
  // `edge`, which it does when the window has handed it the press; false
  // when it never did.
  bool drag(int x, int y, int dx, int dy, testing::Edge edge) {
    desktop().mouse_move(x, y);
    desktop().mouse_down();
    const bool taken =
        eventually([&] { return desktop().sizing_from(window(), edge); }, std::chrono::seconds(5));
    for (int step = 1; step <= 4; ++step) {
      desktop().mouse_move(x + dx * step / 4, y + dy * step / 4);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    desktop().mouse_up();
    return taken;
  }

  // The same without waiting for the window manager: the press is held
  // until the window has run a frame with it (it answers an F5 then), so a
  // press that would start a resize does start one; after the release the
  // window answers another F5, so whatever the drag started has begun.
  void held_drag(int x, int y, int dx, int dy) {
    desktop().mouse_move(x, y);
    desktop().mouse_down();
    answer_f5();
    for (int step = 1; step <= 4; ++step) {
      desktop().mouse_move(x + dx * step / 4, y + dy * step / 4);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    desktop().mouse_up();
    answer_f5();
  }
  // F5, and the window's check of the repository that answers it: the sign
  // that the window has run a frame with everything before it.
  void answer_f5() {
    const size_t checks = server().count("catalog.json");
    f5();
    EXPECT_TRUE(eventually([&] { return server().count("catalog.json") > checks; }));
  }
  // F5 pressed and released at once.
  static void f5() {
    desktop().key_down("F5");
    desktop().key_up("F5");
  }

  testing::WindowGeometry wait_geometry(
      const std::string& window, const std::function<bool(const testing::WindowGeometry&)>& done) {
    testing::WindowGeometry g{};
    (void)eventually([&] {
      g = desktop().geometry(window).value_or(g);
      return done(g);
    });
    return g;
  }
};

}  // namespace kvx::shell_tests
