/*
 * Checks which folders system_folders reports: fixed system paths, the home folder with its usual
 * subfolders, and those set by XDG variables or by user-dirs.dirs. The environment and the file
 * are set up first, because the single call reads both.
 */
#include "sys/src/system_folders.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace kvx::sys {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

TEST(SystemFolders, HoldTheSystemTheHomeAndTheUserFolders) {
  TempDir dir;
  fs::path home = dir / "home";
  ScopedEnv h("HOME", home.string());
  // Unset, so the defaults .local/share and .config below home apply, and user-dirs.dirs is looked
  // for in that .config.
  ScopedEnv data("XDG_DATA_HOME", std::nullopt);
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv docs("XDG_DOCUMENTS_DIR", (dir / "Dokumente").string());
  // A relative path is not a valid XDG folder and must be left out.
  ScopedEnv relative("XDG_MUSIC_DIR", "Musik");
  write_file(home / ".config/user-dirs.dirs",
             "# written by xdg-user-dirs-update\n"
             "XDG_DOWNLOAD_DIR=\"$HOME/Herunterladen\"\n"
             "XDG_VIDEOS_DIR=\"/srv/media/videos\"\n"
             "XDG_BROKEN_DIR=$HOME/unquoted\n");
  auto folders = system_folders();
  auto has = [&](const fs::path& p) {
    return std::find(folders.begin(), folders.end(), p) != folders.end();
  };
  for (const char* p : {"/", "/usr", "/bin", "/etc", "/opt", "/var", "/home", "/usr/local"})
    EXPECT_TRUE(has(p)) << p;
  // Downloads stays in the list although the file names Herunterladen instead.
  for (const fs::path& p : {home, home / ".local/share", home / ".config", home / "Desktop",
                            home / "Documents", home / "Downloads", dir / "Dokumente",
                            home / "Herunterladen", fs::path("/srv/media/videos")})
    EXPECT_TRUE(has(p)) << p;
  EXPECT_FALSE(has("Musik"));
  EXPECT_FALSE(has(home / "unquoted"));
  EXPECT_FALSE(has(home / "Apps"));
}

}  // namespace
}  // namespace kvx::sys
