// Where the launcher's folders are when the Linux build finds the user's
// folders from XDG_DATA_HOME, HOME and the user database, and what it takes
// when they are missing or not text.
#include <gtest/gtest.h>

#include "launcher/src/foundation/paths.hpp"
#include "sys/src/folders.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

class LauncherPathsLinux : public ::testing::Test {
 protected:
  ~LauncherPathsLinux() override { sys::set_home_lookup_for_testing(nullptr); }
  // Without HOME this leaves no way to find the home folder, so neither the
  // local app data folder nor the profile can be found.
  void without_user_entry() {
    sys::set_home_lookup_for_testing([]() -> std::optional<fs::path> { return std::nullopt; });
  }

  ScopedEnv launcher_home_{"KVX_LAUNCHER_HOME", std::nullopt};
  ScopedEnv data_{"XDG_DATA_HOME", "/data"};
  ScopedEnv tmp_{"TMPDIR", "/scratch"};
  ScopedEnv home_{"HOME", "/home/ann"};
};

TEST_F(LauncherPathsLinux, BaseFolderFromTheDataHomeTheHomeOrTheTemporaryFolder) {
  struct Case {
    std::optional<std::string> launcher_home, data_home;
    bool no_home;
    fs::path base;
  } cases[] = {
      {std::nullopt, "/data", false, "/data/Tarnwick"},
      {std::nullopt, std::nullopt, false, "/home/ann/.local/share/Tarnwick"},
      {std::nullopt, std::nullopt, true, "/scratch/Tarnwick"},
      {std::nullopt, "/data/\xff", false, "/scratch/Tarnwick"},
      {"/srv/kvx", std::nullopt, true, "/srv/kvx"},
  };
  for (const auto& c : cases) {
    ScopedEnv a("KVX_LAUNCHER_HOME", c.launcher_home), b("XDG_DATA_HOME", c.data_home),
        h("HOME", c.no_home ? std::nullopt : std::optional<std::string>("/home/ann"));
    if (c.no_home) without_user_entry();
    Paths p = launcher_paths();
    sys::set_home_lookup_for_testing(nullptr);
    EXPECT_EQ(p.dir, c.base / "KVX Launcher") << c.base;
    EXPECT_EQ(p.legacy_dir, c.base / "Launcher") << c.base;
  }
}

TEST_F(LauncherPathsLinux, DockerFolderInTheDataFolderWithoutAUsableHome) {
  const fs::path dir = "/d/KVX Launcher";
  EXPECT_EQ(docker_folder(dir, "myapp"), fs::path("/home/ann/KVX-Docker/myapp"));
  {
    ScopedEnv odd_home("HOME", "/home/\xff");
    EXPECT_EQ(docker_folder(dir, "myapp"), dir / "KVX-Docker" / "myapp");
  }
  ScopedEnv no_home("HOME", std::nullopt);
  without_user_entry();
  EXPECT_EQ(docker_folder(dir, "myapp"), dir / "KVX-Docker" / "myapp");
}

}  // namespace
}  // namespace kvx
