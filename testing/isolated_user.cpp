/*
 * Gives a test its own user by pointing environment variables, then the platform's user folders,
 * into one temporary folder.
 */
#include "testing/isolated_user.hpp"

#include "base/src/path_text.hpp"
#include "testing/isolated_user_os.hpp"

namespace kvx::testing {

// Members initialise in declaration order: home_ comes last, so the registry and variables are in
// place when use_own_user_folders runs.
IsolatedUser::IsolatedUser()
    : registry_(tmp_ / "platform"),
      home_variable_("HOME", path_to_utf8(tmp_ / "home")),
      data_("XDG_DATA_HOME", path_to_utf8(tmp_ / "data")),
      config_("XDG_CONFIG_HOME", path_to_utf8(tmp_ / "config")),
      state_("XDG_STATE_HOME", path_to_utf8(tmp_ / "state")),
      cache_("XDG_CACHE_HOME", std::nullopt),
      desktop_("XDG_DESKTOP_DIR", std::nullopt),
      documents_("XDG_DOCUMENTS_DIR", std::nullopt),
      launcher_home_("KVX_LAUNCHER_HOME", path_to_utf8(tmp_ / "base")),
      home_(use_own_user_folders(tmp_.path())) {
  std::filesystem::create_directories(home_);
}

}  // namespace kvx::testing
