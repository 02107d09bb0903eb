#include "launcher/src/foundation/paths.hpp"

#include <cstdlib>
#include <optional>

#include "base/src/env.hpp"
#include "base/src/path_text.hpp"
#include "base/src/utf8.hpp"
#include "sys/src/folders.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;

// An empty KVX_LAUNCHER_HOME counts as not set: it would make the data
// folder relative to whatever the working folder happens to be.
std::optional<fs::path> launcher_home() {
  if (auto v = env_value("KVX_LAUNCHER_HOME")) return path_from_utf8(*v);
  return std::nullopt;
}

// A known folder whose name the rest of the program can handle as text.
std::optional<fs::path> usable(std::optional<fs::path> folder) {
  if (!folder) return std::nullopt;
  // Text that names the very same folder again (on Windows a name with a
  // lone surrogate has no such text).
  const std::string text = path_to_utf8(*folder);
  if (!is_valid_utf8(text) || path_from_utf8(text) != *folder) return std::nullopt;
  return folder;
}

}  // namespace

Paths launcher_paths() {
  fs::path base;
  if (auto home = launcher_home()) {
    base = *home;
  } else if (auto local = usable(sys::local_app_data())) {
    base = *local / "Tarnwick";
  } else {
    // The system always names a temporary folder.
    base = sys::temp_dir().value_or(fs::path()) / "Tarnwick";
  }
  return Paths{base / "KVX Launcher", base / "Launcher"};
}

fs::path installed_exe_path(const Paths& paths) {
  return paths.dir / kLauncherExeName;
}

fs::path tray_log_path(const Paths& paths) {
  return paths.dir / "logs" / "tray.log";
}

fs::path launcher_log_path(const Paths& paths) {
  return paths.dir / "logs" / "launcher.log";
}

fs::path installer_cache_dir(const Paths& paths) {
  return paths.dir / "cache" / "installers";
}

fs::path busy_marker_path(const Paths& paths) {
  return paths.dir / "busy.txt";
}

fs::path docker_folder(const fs::path& folder, std::string_view name) {
  if (launcher_home()) return folder / "docker" / path_from_utf8(name);
  if (auto profile = usable(sys::profile())) return *profile / "KVX-Docker" / path_from_utf8(name);
  return folder / "KVX-Docker" / path_from_utf8(name);
}

}  // namespace kvx
