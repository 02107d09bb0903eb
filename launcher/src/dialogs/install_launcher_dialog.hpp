// The offer to install the running launcher for the current user. "Install"
// pushes InstallLauncher, which the window carries out; "Run without
// installing" declines the offer for good.
#pragma once

#include <string_view>

namespace kvx {

struct LauncherApp;

// The install-launcher dialog's explanation, English or German.
std::string_view install_launcher_text(bool german);

// "Run without installing": the offer is declined for good, which the
// settings remember; a failed save shows the settings' Error toast and the
// choice holds for this run only.
void decline_install_offer(LauncherApp& app);

}  // namespace kvx
