// Where the program keeps its files: one data folder per user, which also
// holds the installed copy of the program, and the old launcher folder of
// earlier versions, known only so that its content can be moved over.
#pragma once

#include <filesystem>
#include <string_view>

#include "sys/src/spawn.hpp"

namespace kvx {

// The executable's file name on this system (with the system's extension
// for programs), and the name of the replaced executable after a
// self-update (deleted at the next start): the name with ".old" appended.
inline constexpr std::string_view kLauncherExeName =
    sys::kProgramExtension.empty() ? "kvx-launcher" : "kvx-launcher.exe";
inline constexpr std::string_view kLauncherOldExeName =
    sys::kProgramExtension.empty() ? "kvx-launcher.old" : "kvx-launcher.exe.old";

struct Paths {
  std::filesystem::path dir{};         // <base>/KVX Launcher
  std::filesystem::path legacy_dir{};  // <base>/Launcher
};

// The base folder is $KVX_LAUNCHER_HOME as it is, when set and not empty;
// else <local app data>/Tarnwick, or <temp>/Tarnwick when the local app data
// folder is unknown or its name is not UTF-8. Creates nothing.
Paths launcher_paths();

std::filesystem::path installed_exe_path(const Paths& paths);   // <dir>/kvx-launcher
std::filesystem::path tray_log_path(const Paths& paths);        // <dir>/logs/tray.log
std::filesystem::path launcher_log_path(const Paths& paths);    // <dir>/logs/launcher.log
std::filesystem::path installer_cache_dir(const Paths& paths);  // <dir>/cache/installers
std::filesystem::path busy_marker_path(const Paths& paths);     // <dir>/busy.txt

// The work folder of one Docker project: <folder>/docker/<name> when
// KVX_LAUNCHER_HOME is set and not empty (its value is not used here), else
// <profile>/KVX-Docker/<name>, or <folder>/KVX-Docker/<name> when the
// profile folder is unknown or its name is not UTF-8.
std::filesystem::path docker_folder(const std::filesystem::path& folder, std::string_view name);

}  // namespace kvx
