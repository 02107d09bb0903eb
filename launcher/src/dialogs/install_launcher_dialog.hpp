// The offer to install the running launcher for the current user. "Install"
// pushes InstallLauncher, which the window carries out; "Run without
// installing" pushes DeclineInstallOffer, which declines the offer for good
// (decline_install_offer).
#pragma once

#include <string_view>

namespace kvx {

struct LauncherApp;

// The install-launcher dialog's explanation, English or German.
std::string_view install_launcher_text(bool german);

}  // namespace kvx
