/*
 * Exercises AppendFile on real files in a temporary folder: two handles on one path, writers on
 * several threads, a file renamed while open, and opens that fail. Writes go through AppendFile
 * and are read back by path, so the checks cover the bytes on disk and their order. Outside the
 * threaded test the files are still open when they are read, so a write must be visible to others
 * once it returns.
 */
#include "base/src/append_file.hpp"

#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <cerrno>

#include "base/src/utf8.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(AppendFile, WritesGoToTheEndWhoeverElseAppends) {
  TempDir dir;
  const fs::path path = dir / "launcher.log";
  testing::write_file(path, "earlier\n");
  auto first = AppendFile::open(path);
  auto second = AppendFile::open(path);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->is_open());
  // Both handles were opened when the file held 8 bytes. A handle keeping its own offset would put
  // "two" over "one".
  first->write("one\n");
  second->write("two\n");
  // No line-end translation: the bytes as they are.
  first->write("three\r\n");
  EXPECT_EQ(testing::read_file(path), "earlier\none\ntwo\nthree\r\n");
}

TEST(AppendFile, LinesOfManyWritersNeverOverwriteEachOther) {
  TempDir dir;
  const fs::path path = dir / "shared.log";
  constexpr int kWriters = 4, kLines = 200;
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      // A file of its own per writer, as another process would have.
      auto file = AppendFile::open(path);
      ASSERT_TRUE(file);
      const std::string line = std::string(2000, static_cast<char>('a' + w)) + "\n";
      for (int i = 0; i < kLines; ++i) file->write(line);
    });
  }
  for (auto& t : threads) t.join();
  const std::string content = testing::read_file(path);
  const auto lines = split_lines(content);
  // 4 writers times 200 lines make 800. An overwritten piece shows as a missing line or as two
  // letters in one line.
  ASSERT_EQ(lines.size(), static_cast<size_t>(kWriters * kLines));
  for (std::string_view line : lines)
    EXPECT_EQ(line, std::string(2000, line.front())) << line.substr(0, 20);
}

TEST(AppendFile, AnOpenFileCanBeMovedAsideAndIsStillWritten) {
  TempDir dir;
  auto file = AppendFile::open(dir / "tray.log");
  ASSERT_TRUE(file);
  file->write("before\n");
  std::error_code ec;
  fs::rename(dir / "tray.log", dir / "tray.old.log", ec);
  ASSERT_FALSE(ec) << ec.message();
  // The open handle follows the file, not its name, so this lands in the renamed file and must not
  // create the old name again.
  file->write("after\n");
  EXPECT_EQ(testing::read_file(dir / "tray.old.log"), "before\nafter\n");
  EXPECT_FALSE(fs::exists(dir / "tray.log"));
}

TEST(AppendFile, FailuresAndNoFile) {
  TempDir dir;
  fs::create_directories(dir / "folder.log");
  auto folder = AppendFile::open(dir / "folder.log");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().chain_text(), os_error(EISDIR).message());
  auto missing = AppendFile::open(dir / "no" / "such.log");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain_text(), os_error(ENOENT).message());

  AppendFile none;
  EXPECT_FALSE(none.is_open());
  none.write("goes nowhere");
  // Moving hands the file over; the one moved from writes nowhere.
  auto opened = AppendFile::open(dir / "moved.log");
  ASSERT_TRUE(opened);
  AppendFile taken = std::move(*opened);
  opened->write("lost\n");
  taken.write("kept\n");
  EXPECT_EQ(testing::read_file(dir / "moved.log"), "kept\n");
}

}  // namespace
}  // namespace kvx
