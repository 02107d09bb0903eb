/*
 * Checks how the known folders are derived from environment variables, the home folder, the user
 * database and the user's user-dirs.dirs file. The fixture pins HOME and unsets the other
 * variables, and each test then layers its own ScopedEnv objects on top, so the folder functions
 * see just the state that test describes. Tests call the same function again after changing a
 * variable, so a result kept from an earlier call would fail here.
 */
#include "sys/src/folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace kvx::sys {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

// Clears every variable the known folders read, and lets a test replace the
// user database with one that has no entry for this user.
class KnownFolders : public ::testing::Test {
 protected:
  // Runs after every test, even one that left the lookup alone, so a replaced lookup can't leak
  // into the next test.
  ~KnownFolders() override { set_home_lookup_for_testing(nullptr); }
  void without_user_entry() {
    set_home_lookup_for_testing([]() -> std::optional<fs::path> { return std::nullopt; });
  }
  ScopedEnv home_{"HOME", "/home/ann"};
  ScopedEnv data_{"XDG_DATA_HOME", std::nullopt};
  ScopedEnv config_{"XDG_CONFIG_HOME", std::nullopt};
  ScopedEnv state_{"XDG_STATE_HOME", std::nullopt};
  ScopedEnv desktop_{"XDG_DESKTOP_DIR", std::nullopt};
  ScopedEnv tmp_{"TMPDIR", std::nullopt};
  ScopedEnv root_{"KVX_PLATFORM_ROOT", std::nullopt};
};

TEST_F(KnownFolders, FollowTheXdgVariablesElseTheHomeFolder) {
  EXPECT_EQ(local_app_data(), fs::path("/home/ann/.local/share"));
  EXPECT_EQ(roaming_app_data(), fs::path("/home/ann/.config"));
  EXPECT_EQ(profile(), fs::path("/home/ann"));
  EXPECT_EQ(desktop(), fs::path("/home/ann/Desktop"));
  EXPECT_EQ(temp_dir(), fs::path("/tmp"));
  EXPECT_EQ(platform_root().value(), fs::path("/home/ann/.local/state/kvx-platform"));

  // A set variable beats the default below HOME. XDG_STATE_HOME is still only a base: /s gives
  // /s/kvx-platform.
  ScopedEnv a("XDG_DATA_HOME", "/d"), b("XDG_CONFIG_HOME", "/c"), c("XDG_DESKTOP_DIR", "/desk"),
      d("TMPDIR", "/t"), e("XDG_STATE_HOME", "/s");
  EXPECT_EQ(local_app_data(), fs::path("/d"));
  EXPECT_EQ(roaming_app_data(), fs::path("/c"));
  EXPECT_EQ(desktop(), fs::path("/desk"));
  EXPECT_EQ(temp_dir(), fs::path("/t"));
  EXPECT_EQ(platform_root().value(), fs::path("/s/kvx-platform"));

  // Taken whole, with no kvx-platform added, and ahead of XDG_STATE_HOME, which is still /s here.
  ScopedEnv f("KVX_PLATFORM_ROOT", "/p");
  EXPECT_EQ(platform_root().value(), fs::path("/p"));
}

TEST_F(KnownFolders, RelativeOrEmptyXdgValuesAreIgnored) {
  for (const char* value : {"relative/data", ""}) {
    ScopedEnv a("XDG_DATA_HOME", value), b("XDG_CONFIG_HOME", value), c("XDG_DESKTOP_DIR", value),
        d("XDG_STATE_HOME", value), e("KVX_PLATFORM_ROOT", "");
    EXPECT_EQ(local_app_data(), fs::path("/home/ann/.local/share")) << value;
    EXPECT_EQ(roaming_app_data(), fs::path("/home/ann/.config")) << value;
    EXPECT_EQ(desktop(), fs::path("/home/ann/Desktop")) << value;
    EXPECT_EQ(platform_root().value(), fs::path("/home/ann/.local/state/kvx-platform")) << value;
  }
}

TEST_F(KnownFolders, WithoutHomeTheUserDatabaseDecides) {
  ScopedEnv no_home("HOME", std::nullopt);
  // The expected folder is looked up at run time, as it depends on the account that runs the test.
  struct passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(profile(), fs::path(pw->pw_dir));
  EXPECT_EQ(local_app_data(), fs::path(pw->pw_dir) / ".local/share");

  // An empty HOME counts as not set and must not become an empty path.
  ScopedEnv empty_home("HOME", "");
  EXPECT_EQ(profile(), fs::path(pw->pw_dir));
}

TEST_F(KnownFolders, WithoutAnyHomeOnlyTheVariablesAreKnown) {
  ScopedEnv no_home("HOME", std::nullopt);
  without_user_entry();
  EXPECT_EQ(profile(), std::nullopt);
  EXPECT_EQ(local_app_data(), std::nullopt);
  EXPECT_EQ(roaming_app_data(), std::nullopt);
  EXPECT_EQ(desktop(), std::nullopt);
  EXPECT_EQ(temp_dir(), fs::path("/tmp"));
  auto root = platform_root();
  ASSERT_FALSE(root.has_value());
  // The error has to name the variable that can be set to get past it.
  EXPECT_NE(root.error().message().find("KVX_PLATFORM_ROOT"), std::string::npos);

  ScopedEnv data("XDG_DATA_HOME", "/d"), state("XDG_STATE_HOME", "/s");
  EXPECT_EQ(local_app_data(), fs::path("/d"));
  EXPECT_EQ(platform_root().value(), fs::path("/s/kvx-platform"));
}

TEST_F(KnownFolders, UserFoldersFollowTheUsersUserDirsFile) {
  testing::TempDir tmp;
  ScopedEnv home("HOME", tmp.path().string());
  // The fixture doesn't clear this one; a value from the caller's environment would win over the
  // file below.
  ScopedEnv download("XDG_DOWNLOAD_DIR", std::nullopt);
  // "$HOME/Schreibtisch" must come back with HOME filled in, while the absolute /srv/downloads is
  // taken as it stands.
  testing::write_file(tmp / ".config/user-dirs.dirs",
                      "# written by xdg-user-dirs-update\n"
                      "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                      "XDG_DOWNLOAD_DIR=\"/srv/downloads\"\n"
                      "XDG_MUSIC_DIR=\"$HOME\"\n");
  EXPECT_EQ(desktop(), tmp / "Schreibtisch");
  EXPECT_EQ(downloads(), fs::path("/srv/downloads"));
  // The variable comes first; a file in XDG_CONFIG_HOME is the one read.
  {
    ScopedEnv d("XDG_DESKTOP_DIR", "/desk");
    EXPECT_EQ(desktop(), fs::path("/desk"));
  }
  // No user-dirs.dirs exists in this folder, so the defaults below HOME return, though the file in
  // .config is still there.
  ScopedEnv config("XDG_CONFIG_HOME", (tmp / "elsewhere").string());
  EXPECT_EQ(desktop(), tmp / "Desktop");
  EXPECT_EQ(downloads(), tmp / "Downloads");
}

}  // namespace
}  // namespace kvx::sys
