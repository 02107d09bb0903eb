/*
 * Builds the environment of a child program that runs as a user of its own, with home, XDG
 * folders, desktop and temporary folder under `root` and a fixed PATH and language.
 */
#include "testing/child_user.hpp"

#include "base/src/env.hpp"
#include "base/src/path_text.hpp"

namespace kvx::testing {

namespace fs = std::filesystem;

ChildUser::ChildUser(const fs::path& root) : desktop_(root / "xdg/desktop") {
  // Only `user` and `tmp` are created here; the XDG folders are just named in the environment.
  for (const char* folder : {"user", "tmp"}) fs::create_directories(root / folder);
  environment_ = {
      {"HOME", path_to_utf8(root / "user")},
      {"XDG_DATA_HOME", path_to_utf8(root / "xdg/data")},
      {"XDG_CONFIG_HOME", path_to_utf8(root / "xdg/config")},
      {"XDG_STATE_HOME", path_to_utf8(root / "xdg/state")},
      {"XDG_DESKTOP_DIR", path_to_utf8(desktop_)},
      {"TMPDIR", path_to_utf8(root / "tmp")},
      {"PATH", "/usr/bin:/bin"},
      {"LANG", "C.UTF-8"},
      {"LANGUAGE", "en"},
  };
  // The emulated registry and the other system state live there.
  if (auto platform = env_value("KVX_PLATFORM_ROOT")) environment_["KVX_PLATFORM_ROOT"] = *platform;
}

}  // namespace kvx::testing
