/*
 * Checks that an output file keeps bytes exactly as given, whether it starts empty or adds to
 * existing content, and that a failed open reports its cause. The first test works on one path
 * throughout, each step relying on what the step before left there.
 */
#include "base/src/output_file.hpp"

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(OutputFile, CreateTruncatesAppendAddsAtTheEndAndBytesStayAsWritten) {
  TempDir dir;
  // A non-ASCII name, and line ends that no text mode may turn into CR LF.
  const fs::path path = dir.path() / fs::path(u8"teil-\u00e4.part");
  {
    auto file = OutputFile::create(path);
    ASSERT_TRUE(file) << file.error().chain_text();
    ASSERT_TRUE(file->write("first\nline\r\n"));
    ASSERT_TRUE(file->write(std::string(200000, 'x')));
    ASSERT_TRUE(file->close());
    EXPECT_TRUE(file->close());  // once closed, nothing more to do
  }
  // 12 bytes of text and line ends, then 200,000 of filler; turning each LF into CR LF would make
  // the first part 14.
  EXPECT_EQ(testing::read_file(path), "first\nline\r\n" + std::string(200000, 'x'));
  {
    auto file = OutputFile::append_to(path);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write("\nmore"));
  }  // closed by its end
  EXPECT_EQ(testing::read_file(path), "first\nline\r\n" + std::string(200000, 'x') + "\nmore");
  {
    // The file holds 200,017 bytes by now; only the three new ones may remain.
    auto file = OutputFile::create(path);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write("new"));
  }
  EXPECT_EQ(testing::read_file(path), "new");
}

TEST(OutputFile, OpenErrorsNameThePathAndTheSystemsCause) {
  TempDir dir;
  const fs::path missing = dir / "missing.part";
  auto appended = OutputFile::append_to(missing);
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().chain_text(),
            "cannot open " + missing.string() + ": " + os_error(ENOENT).chain_text());
  EXPECT_FALSE(fs::exists(missing));  // appending never creates the file

  // No parent folder exists and create makes none, so the cause is ENOENT again.
  auto in_missing_folder = OutputFile::create(dir / "no" / "such" / "file");
  ASSERT_FALSE(in_missing_folder);
  EXPECT_NE(in_missing_folder.error().chain_text().find(os_error(ENOENT).chain_text()),
            std::string::npos);
}

}  // namespace
}  // namespace kvx
