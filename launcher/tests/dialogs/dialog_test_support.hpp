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
#include "launcher/src/app/actions.hpp"
#include "launcher/src/app/launcher_app.hpp"
#include "testing/isolated_user.hpp"

namespace kvx::dialog_testing {

struct German {
  explicit German(bool on) { set_language(on ? Language::German : Language::English); }
  ~German() { set_language(Language::English); }
};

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

inline std::string describe(const UiAction& action) {
  return std::visit(
      [](const auto& a) -> std::string {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, UiAction::OpenDetails>) return "OpenDetails " + a.app_id;
        if constexpr (std::is_same_v<A, UiAction::OpenPackage>) return "OpenPackage " + a.app_id;
        if constexpr (std::is_same_v<A, UiAction::InstallSet>) return "InstallSet " + a.set_id;
        if constexpr (std::is_same_v<A, UiAction::OpenUrl>) return "OpenUrl " + a.url;
        if constexpr (std::is_same_v<A, UiAction::OpenGallery>)
          return fmt::format("OpenGallery {} {}", a.app_id, a.index);
        if constexpr (std::is_same_v<A, UiAction::ApplySettings>) return "ApplySettings";
        if constexpr (std::is_same_v<A, UiAction::CopyDiagnostics>) return "CopyDiagnostics";
        if constexpr (std::is_same_v<A, UiAction::OpenLogFolder>) return "OpenLogFolder";
        if constexpr (std::is_same_v<A, UiAction::InstallLauncher>) return "InstallLauncher";
        return "other";
      },
      action.value);
}

inline std::vector<std::string> describe(const std::vector<UiAction>& actions) {
  std::vector<std::string> out;
  for (const UiAction& a : actions) out.push_back(describe(a));
  return out;
}

}  // namespace kvx::dialog_testing
