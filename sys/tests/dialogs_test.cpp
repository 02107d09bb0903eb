/*
 * Checks how a save target is found when no dialog can be shown: plain_file_name cuts an offered
 * name down to a bare file name, and save_without_dialog joins it to the folder under a name not
 * yet taken.
 */
#include "sys/src/dialogs_support.hpp"

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace kvx::sys {
namespace {

namespace fs = std::filesystem;

TEST(SaveWithoutDialog, CatalogNameStaysInTheFolderAndNothingIsOverwritten) {
  testing::TempDir dir;
  const fs::path downloads = dir / "Downloads";
  auto first = save_without_dialog(downloads, plain_file_name("../../evil/demo.zip", "zip"));
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->chosen);
  EXPECT_TRUE(fs::is_directory(downloads));  // made when missing
  EXPECT_EQ(first->path, downloads / "demo.zip");
  testing::write_file(first->path, "x");
  testing::write_file(downloads / "demo (2).zip", "x");
  // Numbering starts at 2, so with demo.zip and demo (2).zip present the next free name is demo
  // (3).zip.
  EXPECT_EQ(save_without_dialog(downloads, "demo.zip")->path, downloads / "demo (3).zip");
  // The literal is split because the b and e after \xbc would otherwise be read as further hex
  // digits.
  EXPECT_EQ(save_without_dialog(downloads,
                                "\xc3\xbc"
                                "ber")
                ->path,
            downloads / fs::u8path("\xc3\xbc"
                                   "ber"));
  for (const char* nothing : {"dir/", "..", "."})
    EXPECT_EQ(plain_file_name(nothing, "apk"), "download.apk") << nothing;
  EXPECT_EQ(save_without_dialog(std::nullopt, "demo.zip"), std::nullopt);
}

}  // namespace
}  // namespace kvx::sys
