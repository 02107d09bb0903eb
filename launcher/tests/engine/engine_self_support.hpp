// What the tests of the launcher's own install and removal share: short
// waits, the launcher's registry entries read back, a folder's content as
// a map, and a launcher folder after some use (launcher_folder.hpp).
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/src/path_text.hpp"
#include "launcher/src/engine/engine_self.hpp"
#include "launcher/src/engine/platform.hpp"
#include "launcher/tests/engine/launcher_folder.hpp"
#include "sys/src/registry.hpp"
#include "testing/temp_dir.hpp"

namespace kvx::engine_self_testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr HelperWaits kFastHelper{1ms, 1};
inline constexpr UninstallSelfOptions kFastUninstall{kFastHelper, 20ms};

inline const std::string kOwnEntryKey = fmt::format("{}\\{}", kUninstallPath, kOwnUninstallKey);

inline bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// Polls until the path is gone; the delayed removal runs in a process of
// its own.
inline bool wait_gone(const fs::path& p, std::chrono::milliseconds limit = 10s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (present(p)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

inline std::optional<std::string> hkcu_text(std::string_view key, std::string_view name) {
  auto v = sys::query_value(sys::RegRoot::CurrentUser, key, name);
  if (!v || !*v) return std::nullopt;
  return registry_text(**v);
}

inline bool hkcu_key_exists(std::string_view key) {
  auto k = sys::open_key(sys::RegRoot::CurrentUser, key);
  return k && k->has_value();
}

// Every file and folder below `root` with its content, except the folders
// named in `skip`.
inline std::map<std::string, std::string> tree(const fs::path& root,
                                               const std::vector<fs::path>& skip) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    if (std::find(skip.begin(), skip.end(), it->path()) != skip.end()) {
      it.disable_recursion_pending();
      continue;
    }
    std::string rel = path_to_utf8(fs::relative(it->path(), root));
    out[rel] = it->is_symlink()     ? "link " + path_to_utf8(fs::read_symlink(it->path()))
               : it->is_directory() ? "<folder>"
                                    : testing::read_file(it->path());
  }
  return out;
}

using engine_testing::fill_launcher_folder;

}  // namespace kvx::engine_self_testing
