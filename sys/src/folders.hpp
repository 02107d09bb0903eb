// The user's known folders. On Windows the shell's (SHGetKnownFolderPath),
// which follow a folder the user moved. On Linux they are found the way the
// XDG base directory rules find them (below: the Linux rules); every function
// reads the environment when it is called, so a change of a variable takes
// effect at once.
#pragma once

#include <filesystem>
#include <optional>

#include "base/src/error.hpp"

namespace kvx::sys {

// Local application data: $XDG_DATA_HOME, else ~/.local/share.
std::optional<std::filesystem::path> local_app_data();
// Roaming application data (settings): $XDG_CONFIG_HOME, else ~/.config.
std::optional<std::filesystem::path> roaming_app_data();
// The user's home folder: $HOME, else the user database's entry.
std::optional<std::filesystem::path> profile();
// The desktop: $XDG_DESKTOP_DIR, else the XDG_DESKTOP_DIR line of the
// user's user-dirs.dirs (in $XDG_CONFIG_HOME, else ~/.config), else
// ~/Desktop.
std::optional<std::filesystem::path> desktop();
// The user's Downloads folder: $XDG_DOWNLOAD_DIR, else user-dirs.dirs'
// XDG_DOWNLOAD_DIR, else ~/Downloads.
std::optional<std::filesystem::path> downloads();
// The temporary folder: $TMPDIR, else /tmp (Windows: GetTempPath). Always
// has a value.
std::optional<std::filesystem::path> temp_dir();

// The folder that holds all emulated system state (registry, services,
// message sockets): $KVX_PLATFORM_ROOT, else $XDG_STATE_HOME/kvx-platform,
// else ~/.local/state/kvx-platform (Windows: $KVX_PLATFORM_ROOT, else
// kvx-platform in the local application data). An error when none of them
// is known.
Result<std::filesystem::path> platform_root();

// For tests of the Linux build: replaces the user database lookup behind
// profile() when HOME is not set; nullptr restores the real lookup.
using HomeLookup = std::optional<std::filesystem::path> (*)();
void set_home_lookup_for_testing(HomeLookup lookup);

}  // namespace kvx::sys
