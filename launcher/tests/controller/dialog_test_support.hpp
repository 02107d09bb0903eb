// What the dialog tests share: a window object over a temporary data folder
// (no worker, an empty installed state), the German switch, and the pushed
// actions as short texts.
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/src/i18n.hpp"
#include "launcher/src/controller/actions.hpp"
#include "launcher/src/controller/launcher_app.hpp"
#include "launcher/tests/controller/window_test_support.hpp"
#include "testing/isolated_user.hpp"

namespace kvx::dialog_testing {

using window_testing::describe;
using window_testing::German;

// A window object whose data folder is a fresh folder of an isolated user.
struct TestApp {
  testing::IsolatedUser user;
  std::unique_ptr<LauncherApp> app;

  TestApp() {
    const auto dir = user / "data";
    std::filesystem::create_directories(dir);
    app = std::make_unique<LauncherApp>(*(*sys::FileLock::try_acquire(dir / "launcher.lock")));
    app->paths.dir = dir;
    app->state = std::make_shared<SharedState>(State{});
  }
  LauncherApp& operator*() { return *app; }
  LauncherApp* operator->() { return app.get(); }
};

}  // namespace kvx::dialog_testing
