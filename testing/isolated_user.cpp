#include "testing/isolated_user.hpp"

namespace kvx::testing {

IsolatedUser::IsolatedUser()
    : home_("HOME", (tmp_ / "home").string()),
      data_("XDG_DATA_HOME", (tmp_ / "data").string()),
      config_("XDG_CONFIG_HOME", (tmp_ / "config").string()),
      state_("XDG_STATE_HOME", (tmp_ / "state").string()),
      cache_("XDG_CACHE_HOME", std::nullopt),
      desktop_("XDG_DESKTOP_DIR", std::nullopt),
      documents_("XDG_DOCUMENTS_DIR", std::nullopt),
      platform_("KVX_PLATFORM_ROOT", (tmp_ / "platform").string()),
      launcher_home_("KVX_LAUNCHER_HOME", (tmp_ / "base").string()) {
  std::filesystem::create_directories(home());
}

}  // namespace kvx::testing
