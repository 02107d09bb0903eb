/*
 * Builds one flat list of folders by appending, in turn, a fixed table, the temporary folder, the
 * home folder with its usual subfolders, the data and configuration folders, and the XDG user
 * folders. A source that yields nothing is skipped, so without a home folder the fixed table still
 * comes back. Paths are neither checked for existence nor normalized here.
 */
#include "sys/src/system_folders.hpp"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/env.hpp"
#include "sys/src/folders.hpp"

namespace kvx::sys {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSystemFolders[] = {
    "/",
    "/bin",
    "/boot",
    "/dev",
    "/etc",
    "/home",
    "/lib",
    "/lib32",
    "/lib64",
    "/libx32",
    "/media",
    "/mnt",
    "/opt",
    "/proc",
    "/root",
    "/run",
    "/sbin",
    "/snap",
    "/srv",
    "/sys",
    "/tmp",
    "/usr",
    "/usr/bin",
    "/usr/games",
    "/usr/include",
    "/usr/lib",
    "/usr/lib32",
    "/usr/lib64",
    "/usr/libexec",
    "/usr/local",
    "/usr/local/bin",
    "/usr/local/lib",
    "/usr/local/sbin",
    "/usr/local/share",
    "/usr/sbin",
    "/usr/share",
    "/usr/src",
    "/var",
    "/var/cache",
    "/var/lib",
    "/var/local",
    "/var/log",
    "/var/opt",
    "/var/tmp",
};

struct UserDir {
  const char* variable;
  const char* usual;  // below the home folder
};

constexpr UserDir kUserDirs[] = {
    {"XDG_DESKTOP_DIR", "Desktop"},     {"XDG_DOCUMENTS_DIR", "Documents"},
    {"XDG_DOWNLOAD_DIR", "Downloads"},  {"XDG_MUSIC_DIR", "Music"},
    {"XDG_PICTURES_DIR", "Pictures"},   {"XDG_VIDEOS_DIR", "Videos"},
    {"XDG_TEMPLATES_DIR", "Templates"}, {"XDG_PUBLICSHARE_DIR", "Public"},
};

// A relative value counts as unset, so callers get absolute paths or none.
std::optional<fs::path> absolute_env(const char* name) {
  auto v = env_value(name);
  if (!v || (*v)[0] != '/') return std::nullopt;
  return fs::path(*v);
}

// user-dirs.dirs lines: XDG_NAME_DIR="$HOME/Folder" or an absolute path.
void add_user_dirs_file(const fs::path& file, const fs::path& home, std::vector<fs::path>& out) {
  // When the file cannot be opened, the first getline fails and nothing is added.
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::string_view l = line;
    size_t eq = l.find('=');
    if (l.empty() || l[0] == '#' || eq == std::string_view::npos) continue;
    std::string_view value = l.substr(eq + 1);
    // The size is tested first: a lone quote would pass as both front and back, and the size minus
    // 2 below would wrap around.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    if (value.starts_with("$HOME")) {
      // The leading slashes must go, because joining an absolute path would replace home: with
      // home "/home/u", "$HOME/Music" leaves "Music" and gives "/home/u/Music", while "$HOME/"
      // gives home itself.
      std::string_view rest = value.substr(5);
      while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
      out.push_back(rest.empty() ? home : home / rest);
    } else if (!value.empty() && value.front() == '/') {
      out.push_back(fs::path(value));
    }
  }
}

}  // namespace

std::vector<fs::path> system_folders() {
  std::vector<fs::path> out;
  for (const char* f : kSystemFolders) out.emplace_back(f);
  if (auto t = temp_dir()) out.push_back(*t);
  auto home = profile();
  if (home) {
    out.push_back(*home);
    for (const char* below : {".local", ".local/bin", ".local/lib", ".local/share", ".local/state",
                              ".cache", ".config"})
      out.push_back(*home / below);
  }
  if (auto d = local_app_data()) out.push_back(*d);
  if (auto d = roaming_app_data()) out.push_back(*d);
  if (auto d = absolute_env("XDG_STATE_HOME")) out.push_back(*d);
  if (auto d = absolute_env("XDG_CACHE_HOME")) out.push_back(*d);
  for (const UserDir& u : kUserDirs) {
    // A set variable does not replace the usual place: both are listed, the variable's folder
    // first.
    if (auto d = absolute_env(u.variable)) out.push_back(*d);
    if (home) out.push_back(*home / u.usual);
  }
  if (home)
    if (auto config = roaming_app_data())
      add_user_dirs_file(*config / "user-dirs.dirs", *home, out);
  return out;
}

}  // namespace kvx::sys
