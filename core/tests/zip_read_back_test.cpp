// The tests' reader of ZIP archives (testing/zip_reading.hpp: unzip on
// Linux, zlib on Windows) against archives of the program's writer: what it
// reads back is the bytes written, and a damaged archive is refused rather
// than read, so the window tests that check a saved archive with it can
// fail.
#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "core/src/zip_writer.hpp"
#include "testing/temp_dir.hpp"
#include "testing/zip_reading.hpp"

namespace kvx {
namespace {

const std::string kShort = "short text";                  // stored
const std::string kLong = std::string(2000, 'x') + "\n";  // deflated

std::string archive() {
  ZipWriter writer;
  EXPECT_TRUE(zip_add_entry(writer, "app/short.txt", kShort));
  EXPECT_TRUE(zip_add_entry(writer, "app/.env", kLong));
  return zip_finish(std::move(writer));
}

TEST(ZipReadBack, GivesEachEntryAsWrittenAndRefusesADamagedArchive) {
  testing::TempDir dir;
  const std::string whole = archive();
  const auto file = dir / "a.zip";

  testing::write_file(file, whole);
  for (const auto& [name, bytes] : {std::pair{"app/short.txt", kShort}, {"app/.env", kLong}}) {
    const testing::Outcome read = testing::unzip_entry(file, name);
    EXPECT_EQ(read.code, 0) << name << ": " << read.err;
    EXPECT_EQ(read.out, bytes) << name;
  }
  EXPECT_NE(testing::unzip_entry(file, "app/missing.txt").code, 0);

  // One letter of the stored entry changed: its CRC-32 no longer matches.
  std::string changed = whole;
  const size_t at = changed.find(kShort);
  ASSERT_NE(at, std::string::npos);
  changed[at] = 'S';
  testing::write_file(file, changed);
  EXPECT_NE(testing::unzip_entry(file, "app/.env").code, 0);

  // Cut before its end record.
  testing::write_file(file, whole.substr(0, whole.size() - 30));
  EXPECT_NE(testing::unzip_entry(file, "app/short.txt").code, 0);
}

}  // namespace
}  // namespace kvx
