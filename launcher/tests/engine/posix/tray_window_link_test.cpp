// The helper's window title through a symbolic link to the data folder
// (links of the Linux file system; the Windows build makes none).
#include <gtest/gtest.h>

#include "launcher/src/engine/platform_locks.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;

TEST(TrayWindowLinux, TheTitleThroughALinkIsTheFoldersOwn) {
  testing::TempDir dir;
  const fs::path data = dir / "home-a" / "KVX Launcher";
  fs::create_directories(data);
  fs::create_directory_symlink(data, dir / "link");
  EXPECT_EQ(tray_window_title(data), tray_window_title(dir / "link"));
}

}  // namespace
}  // namespace kvx
