// The version choice of a Windows program: every release of its release
// list that can be installed (not withdrawn, with an installer), in file
// order, each with an Install button. Installing any release but the newest
// pins the app; the window decides that when it applies InstallVersion.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/releases.hpp"
#include "core/src/version.hpp"
#include "launcher/src/controller/actions.hpp"
#include "launcher/src/dialogs/release_notes_dialog.hpp"

namespace kvx {

// One installable release.
struct VersionChoice {
  const ReleaseInfo* release = nullptr;
  std::string version{};  // "v1.2.0"
  ChannelPill channel{};
  std::string detail{};  // "{date} · {size} download"
  std::string label{};   // "Installed" for the installed version, else "Install"
  bool enabled = false;  // "Install" while the app has no job
};
// `installed` is the installed record's version; `has_job` whether the
// window's job map has an entry for the app.
std::vector<VersionChoice> version_choices(const ReleaseIndex& index,
                                           const std::optional<Version>& installed, bool has_job);

// The width of every row's button: the wider of "Installed" and "Install"
// in the language in use, + 32, at least 116.
float version_button_width();

// What a click on a row's button pushes.
UiAction install_version_action(std::string_view app_id, const ReleaseInfo& release);

}  // namespace kvx
