#include "sys/src/folders.hpp"

#include <atomic>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "base/src/env.hpp"

namespace kvx::sys {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> env_path(const char* name) {
  if (auto v = env_value(name)) return fs::path(*v);
  return std::nullopt;
}

// The XDG rules ignore a relative value: it would name a different folder
// for every working directory.
std::optional<fs::path> xdg_value(const char* name) {
  auto v = env_path(name);
  if (!v || !v->is_absolute()) return std::nullopt;
  return v;
}

std::optional<fs::path> passwd_home() {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 4096);
  for (;;) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    int rc = getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || !found || !found->pw_dir || !*found->pw_dir) return std::nullopt;
    return fs::path(found->pw_dir);
  }
}

std::atomic<HomeLookup> home_lookup{nullptr};

// The folder that the user's user-dirs.dirs (written by xdg-user-dirs, read
// by every desktop) names for `name`: a line NAME="$HOME/Folder" or
// NAME="/absolute/path". A desktop whose folders have other names (another
// language, another place) keeps them there, not in the environment.
std::optional<fs::path> user_dirs_value(std::string_view name, const fs::path& home) {
  fs::path file;
  if (auto config = xdg_value("XDG_CONFIG_HOME"))
    file = *config / "user-dirs.dirs";
  else
    file = home / ".config" / "user-dirs.dirs";
  std::ifstream in(file);
  std::string line;
  std::optional<fs::path> found;
  while (std::getline(in, line)) {
    std::string_view l = line;
    size_t eq = l.find('=');
    if (eq == std::string_view::npos || l.substr(0, eq) != name) continue;
    std::string_view value = l.substr(eq + 1);
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    if (value.starts_with("$HOME/") || value == "$HOME") {
      std::string_view rest = value.substr(5);
      while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
      found = rest.empty() ? home : home / rest;
    } else if (!value.empty() && value.front() == '/') {
      found = fs::path(value);
    }
  }
  return found;
}

// An XDG user folder: the variable, else user-dirs.dirs, else the usual
// folder below the home folder.
std::optional<fs::path> user_dir(const char* name, const char* usual) {
  if (auto v = xdg_value(name)) return v;
  auto home = profile();
  if (!home) return std::nullopt;
  if (auto listed = user_dirs_value(name, *home)) return listed;
  return *home / usual;
}

// An XDG folder, else the given folder below the home folder.
std::optional<fs::path> xdg_or_home(const char* name, const fs::path& below_home) {
  if (auto v = xdg_value(name)) return v;
  if (auto home = profile()) return *home / below_home;
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> local_app_data() {
  return xdg_or_home("XDG_DATA_HOME", fs::path(".local") / "share");
}

std::optional<fs::path> roaming_app_data() {
  return xdg_or_home("XDG_CONFIG_HOME", ".config");
}

std::optional<fs::path> profile() {
  if (auto home = env_path("HOME")) return home;
  HomeLookup lookup = home_lookup.load();
  return lookup ? lookup() : passwd_home();
}

std::optional<fs::path> desktop() {
  return user_dir("XDG_DESKTOP_DIR", "Desktop");
}

std::optional<fs::path> downloads() {
  return user_dir("XDG_DOWNLOAD_DIR", "Downloads");
}

std::optional<fs::path> temp_dir() {
  if (auto v = env_path("TMPDIR")) return v;
  return fs::path("/tmp");
}

Result<fs::path> platform_root() {
  if (auto v = env_path("KVX_PLATFORM_ROOT")) return *v;
  if (auto v = xdg_or_home("XDG_STATE_HOME", fs::path(".local") / "state"))
    return *v / "kvx-platform";
  return fail(
      "cannot locate the platform folder: KVX_PLATFORM_ROOT, XDG_STATE_HOME and the home folder "
      "are all unknown");
}

void set_home_lookup_for_testing(HomeLookup lookup) {
  home_lookup.store(lookup);
}

}  // namespace kvx::sys
