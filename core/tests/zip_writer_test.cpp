/*
 * Reads the writer's archives back field by field at their fixed offsets, without a ZIP library,
 * and checks that refused names leave the writer unchanged. The first test walks from the end
 * record to the central directory and from there to each local header, so every offset is checked
 * against the place where the data really is.
 */
#include "core/src/zip_writer.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/tests/zip_samples.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

using testing::build;
using testing::File;
using testing::get16;
using testing::get32;
using testing::sample_files;
using testing::TempDir;
using testing::write_file;

TEST(ZipWriter, FieldsOfStoredDeflatedAndEmptyEntries) {
  // The well-known check value of CRC-32 for these nine digits.
  EXPECT_EQ(zip_crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(zip_crc32(""), 0u);

  const std::vector<File> files = sample_files();
  const std::string zip = build(files);

  // The end record points at the central directory, which points at each
  // local header in order.
  const size_t end = zip.size() - 22;
  ASSERT_EQ(get32(zip, end), 0x06054B50u);
  EXPECT_EQ(get16(zip, end + 8), files.size());
  EXPECT_EQ(get16(zip, end + 10), files.size());
  size_t at = get32(zip, end + 16);
  // The directory's offset plus its size must lead exactly to the end record, with no gap.
  EXPECT_EQ(at + get32(zip, end + 12), end);
  size_t expected_local = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    ASSERT_EQ(get32(zip, at), 0x02014B50u);
    const std::string& contents = files[i].contents;
    const std::uint16_t method = get16(zip, at + 10);
    const std::uint32_t compressed = get32(zip, at + 20);
    // Bit 11 of the flags marks the name as UTF-8, which the third and fourth sample names call
    // for or allow.
    EXPECT_EQ(get16(zip, at + 8), 0x0800);
    EXPECT_EQ(get16(zip, at + 12), 0);
    // A DOS date of 33 is month 1 * 32 + day 1 in year 0, that is 1 January 1980. With the time at
    // 0, the archive does not depend on the clock.
    EXPECT_EQ(get16(zip, at + 14), 33);
    EXPECT_EQ(get32(zip, at + 16), zip_crc32(contents));
    EXPECT_EQ(get32(zip, at + 24), contents.size());
    if (i == 0) {
      EXPECT_EQ(method, 8);
      EXPECT_LT(compressed, contents.size());
    } else {
      // Random bytes do not shrink and an empty file has nothing to shrink.
      EXPECT_EQ(method, 0) << files[i].name;
      EXPECT_EQ(compressed, contents.size());
    }
    const size_t name_size = get16(zip, at + 28);
    EXPECT_EQ(zip.substr(at + 46, name_size), files[i].name);
    EXPECT_EQ(get32(zip, at + 42), expected_local);

    const size_t local = expected_local;
    ASSERT_EQ(get32(zip, local), 0x04034B50u);
    EXPECT_EQ(get16(zip, local + 6), 0x0800);
    EXPECT_EQ(get16(zip, local + 8), method);
    EXPECT_EQ(zip.substr(local + 30, name_size), files[i].name);
    if (method == 0) {
      EXPECT_EQ(zip.substr(local + 30 + name_size, compressed), contents);
    }
    // The next local header follows directly: 30 fixed bytes, the name and the data, with no extra
    // field between them.
    expected_local = local + 30 + name_size + compressed;
    at += 46 + name_size;
  }
  EXPECT_EQ(expected_local, get32(zip, end + 16));

  // No entries: the end record alone, all zero.
  const std::string empty = zip_finish(ZipWriter{});
  const std::string want_empty("PK\x05\x06" + std::string(18, '\0'));
  EXPECT_EQ(empty, want_empty);
}

TEST(ZipWriter, RefusesNamesThatCouldLeaveTheTargetFolder) {
  const std::vector<std::string> names = {
      "",
      "../x",
      "a/../../x",
      "/etc/passwd",
      "a\\b",
      "./a",
      "a//b",
      "dir/",
      "a:b",
      "nul.txt",
      "a\001b",
      "\xff.txt",
      std::string(65536, 'a'),
  };
  // Each name gets a new writer that already holds one good entry, so the checks show that a
  // refusal adds nothing and loses nothing.
  for (const std::string& name : names) {
    ZipWriter writer;
    ASSERT_TRUE(zip_add_entry(writer, "ok.txt", "kept"));
    const std::string before = writer.buffer;
    auto added = zip_add_entry(writer, name, "data");
    ASSERT_FALSE(added) << name;
    EXPECT_EQ(added.error().message(), fmt::format("cannot add '{}' to the archive", name));
    EXPECT_EQ(writer.buffer, before);
    EXPECT_EQ(writer.entries.size(), 1u);
  }
}

}  // namespace
}  // namespace kvx
