// The fixture of the real kvx-launcher window's process tests
// (LauncherWindow): the tests of both systems (window_process_test.cpp) and
// those of the X window alone (posix/window_process_test.cpp) share it, as
// one suite.
#pragma once

#include <chrono>
#include <string>

#include "testing/launcher_window.hpp"

namespace kvx::shell_tests {

class LauncherWindow : public testing::LauncherWindowTest {
 protected:
  void SetUp() override {
    LauncherWindowTest::SetUp();
    if (HasFatalFailure()) return;
    // A repository nobody serves: nothing here reaches it.
    write_config("repository_url = \"https://127.0.0.1:9/r\"\n");
  }

  // Starts the window and waits until it is shown.
  std::string open() { return open_window({}, std::chrono::seconds(15)); }
};

}  // namespace kvx::shell_tests
