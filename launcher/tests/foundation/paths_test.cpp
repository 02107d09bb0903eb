#include "launcher/src/foundation/paths.hpp"

#include <gtest/gtest.h>

#include "sys/src/folders.hpp"
#include "sys/src/spawn.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

// The system's own folders as this user's (the Linux build's lookup from
// XDG and HOME has its own tests under posix/).
TEST(LauncherPaths, BaseFolderFromTheVariableOrTheLocalAppData) {
  const std::optional<fs::path> local = sys::local_app_data();
  ASSERT_TRUE(local.has_value());
  struct Case {
    std::optional<std::string> launcher_home;
    fs::path base;
  } cases[] = {
      {"/srv/kvx", "/srv/kvx"},
      // Taken unchanged, even when relative.
      {"rel/dir", "rel/dir"},
      {std::nullopt, *local / "Tarnwick"},
      // Empty counts as not set.
      {"", *local / "Tarnwick"},
  };
  for (const auto& c : cases) {
    ScopedEnv home("KVX_LAUNCHER_HOME", c.launcher_home);
    Paths p = launcher_paths();
    EXPECT_EQ(p.dir, c.base / "KVX Launcher") << c.base;
    EXPECT_EQ(p.legacy_dir, c.base / "Launcher") << c.base;
  }
}

TEST(LauncherPaths, WellKnownEntriesOfTheDataFolder) {
  Paths p{"/d/KVX Launcher", "/d/Launcher"};
  EXPECT_EQ(installed_exe_path(p), fs::path("/d/KVX Launcher") / kLauncherExeName);
  EXPECT_EQ(tray_log_path(p), fs::path("/d/KVX Launcher/logs/tray.log"));
  EXPECT_EQ(launcher_log_path(p), fs::path("/d/KVX Launcher/logs/launcher.log"));
  EXPECT_EQ(installer_cache_dir(p), fs::path("/d/KVX Launcher/cache/installers"));
  EXPECT_EQ(busy_marker_path(p), fs::path("/d/KVX Launcher/busy.txt"));
  // The program as this system starts programs, and the name its copy
  // moves the replaced one to.
  EXPECT_EQ(kLauncherExeName, "kvx-launcher" + std::string(sys::kProgramExtension));
  EXPECT_EQ(kLauncherOldExeName, std::string(kLauncherExeName) + ".old");
}

TEST(LauncherPaths, DockerFolderInTheProfileOrTheDataFolder) {
  const std::optional<fs::path> profile = sys::profile();
  ASSERT_TRUE(profile.has_value());
  const fs::path dir = "/d/KVX Launcher";
  {
    ScopedEnv unset("KVX_LAUNCHER_HOME", std::nullopt);
    EXPECT_EQ(docker_folder(dir, "myapp"), *profile / "KVX-Docker" / "myapp");
  }
  {
    ScopedEnv empty("KVX_LAUNCHER_HOME", "");
    EXPECT_EQ(docker_folder(dir, "myapp"), *profile / "KVX-Docker" / "myapp");
  }
  // Only the variable's presence counts, not its value.
  ScopedEnv set("KVX_LAUNCHER_HOME", "/elsewhere");
  EXPECT_EQ(docker_folder(dir, "myapp"), dir / "docker" / "myapp");
}

}  // namespace
}  // namespace kvx
