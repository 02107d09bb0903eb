// The confirmation before an installed app is removed. It only draws and
// pushes Uninstall; the window runs the app's uninstaller when it applies it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kvx {

struct LauncherApp;

// What the uninstall dialog shows for an app id: "Uninstall {}?" with the
// app's display name, and the installed record's folder when it has one.
struct UninstallView {
  std::string title{};
  std::optional<std::string> folder{};
  friend bool operator==(const UninstallView&, const UninstallView&) = default;
};
UninstallView uninstall_view(const LauncherApp& app, std::string_view app_id);

}  // namespace kvx
