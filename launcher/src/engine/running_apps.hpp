// Which programs of an app run.
//
// Before an app is installed over or uninstalled, and every 2 s while the
// window shows which apps run, the launcher takes a snapshot of the running
// processes and services, works out the app's own folder (never a system or
// user folder) and sorts what runs into the app's main program, other
// programs inside its folder, and its services.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/src/error.hpp"
#include "core/src/catalog.hpp"
#include "launcher/src/foundation/state.hpp"

namespace kvx {

struct ProcessInfo {
  std::string exe_file{};  // the program's file name
  uint32_t pid = 0;
  uint32_t parent_pid = 0;
  std::optional<std::filesystem::path> program{};  // none when it cannot be read
  // The process group: a program's children stay in it after the program has
  // ended and the system has given them another parent.
  uint32_t process_group = 0;
};

struct ServiceInfo {
  std::string name{};
  std::string display_name{};
  uint32_t pid = 0;  // 0 when the service has no process
  bool running = false;
  std::optional<std::filesystem::path> program{};  // from its ImagePath; none when unknown
};

struct ProcessSnapshot {
  std::vector<ProcessInfo> processes{};
  std::vector<ServiceInfo> services{};
};

// Kept by a caller that takes snapshots again and again, so that a program
// path is read once per process and a service's ImagePath once per 30
// snapshots. A fresh one serves a single snapshot.
struct SnapshotCache {
  std::map<std::pair<uint32_t, std::string>, std::optional<std::filesystem::path>> process_paths{};
  std::map<std::string, std::optional<std::filesystem::path>> service_paths{};
  uint32_t snapshots = 0;
};

struct AppFolders {
  std::vector<std::filesystem::path> folders{};  // empty or one folder
  std::optional<std::filesystem::path> main_program{};
};

struct ServiceMatch {
  std::string name{};
  std::string display_name{};
  bool running = false;

  friend bool operator==(const ServiceMatch&, const ServiceMatch&) = default;
};

struct FolderMatches {
  // Programs inside the app's folder other than its main program and its
  // services' processes; ordered by lower-cased name, each name once.
  std::vector<std::string> others{};
  std::vector<ServiceMatch> services{};  // ordered by lower-cased display name
  bool main_running = false;
};

// The text by which folders and programs are compared: '/' turned into
// '\', lower-cased (full Unicode case mapping), a leading "\\?\" and every
// trailing '\' removed. Bytes that are not UTF-8 become U+FFFD.
std::string normalize_path(const std::filesystem::path& path);

// The normalized folders that are never an app's own folder: those of the
// Windows variables ProgramFiles ... TMP that are set, LOCALAPPDATA with
// Programs, Temp and Tarnwick, USERPROFILE with Desktop, Documents and
// Downloads, the local application data folder with the same three, and the
// system's and the user's own folders of this system (/, /usr, /etc, /opt,
// /var, /home, the home folder, its data, configuration and cache folders,
// the XDG user folders, ...). Built from the environment on first use, then
// kept for the life of the process.
const std::set<std::string>& protected_folders();
// The same, built now from the current environment.
std::set<std::string> collect_protected_folders();

// Whether a folder may be taken for an app's own folder: not a root, not
// inside SystemRoot, not one of the protected folders (folders below them
// are fine).
bool is_safe_app_folder(const std::filesystem::path& folder);

// The app's folder: the install location when it is safe, else the folder
// of the program when that is safe; the program is the main program either
// way.
AppFolders resolve_app_folder(const std::optional<std::string>& install_location,
                              const std::optional<std::filesystem::path>& program);

// The running processes, without their program paths.
std::vector<ProcessInfo> list_processes();

// Processes with their program paths and services with theirs, reading
// only what the cache does not already hold.
ProcessSnapshot snapshot_processes(SnapshotCache& cache);

// What of the app runs.
FolderMatches filter_in_folder(const ProcessSnapshot& snapshot, const AppFolders& app);

// Whether the service starts automatically ("Start" = 2).
bool service_start_type(std::string_view name);

// Success when the app may be changed now; an AppInUse error with the app's
// name while its main program or another program inside its folder runs.
// Running services alone do not refuse; an app whose installer closes it
// itself is never refused.
Status check_app_running(const AppEntry& app, const InstalledApp* installed);

}  // namespace kvx
