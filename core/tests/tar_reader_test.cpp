/*
 * Runs TarGzReader over archives built in memory and compares the entries, contents and error
 * texts it gives with expected ones. sample and sample_seen describe the same entries as written
 * and as read, and have to be changed together. patch alters one header field and repairs the
 * checksum, so that the reader judges the field and does not stop at the checksum. Most archives
 * go through read_all, while the tests for huge entries call next and read themselves.
 */
#include "core/src/tar_reader.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/tests/tar_seen.hpp"
#include "testing/tar_archive.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

using testing::gzip;
using testing::pax_record;
using testing::read_all;
using testing::Seen;
using testing::tar;
using testing::TarEntry;
using testing::TarKind;
using testing::TarLongNames;

// A small piece splits contents over many reads; the result must not depend on it.
Result<std::vector<Seen>> read_bytes(const std::string& archive, size_t piece = 65536) {
  TarGzReader reader = TarGzReader::from_bytes(archive);
  return read_all(reader, piece);
}

// Rewrites a field of the header at `header` and gives the header a correct
// checksum again, as a writer of that field would.
void patch(std::string& tar_bytes, size_t header, size_t field, std::string_view bytes) {
  // Overwrites in place without ending the field, so the bytes must fit it and bring any
  // terminator they need.
  std::copy(bytes.begin(), bytes.end(), tar_bytes.begin() + std::ptrdiff_t(header + field));
  // The tar checksum is defined with its own eight bytes counted as spaces, so they are blanked
  // before adding up.
  std::fill_n(tar_bytes.begin() + std::ptrdiff_t(header + 148), 8, ' ');
  unsigned sum = 0;
  // Bytes count as unsigned. With a signed char the 0x80 and 0xff of the base-256 sizes would
  // lower the sum.
  for (size_t i = 0; i < 512; ++i) sum += static_cast<unsigned char>(tar_bytes[header + i]);
  // The largest possible sum, 512 * 255 = 130,560, is 377000 in octal, so six digits are enough. A
  // zero byte follows them, and the last blank from the fill stays.
  const std::string text = fmt::format("{:06o}", sum);
  std::copy(text.begin(), text.end(), tar_bytes.begin() + std::ptrdiff_t(header + 148));
  tar_bytes[header + 154] = '\0';
}

// 215 characters do not fit the 100-byte name field, but the slash lets ustar split them into a
// prefix of 120 and a name of 94. The flat name of 234 has no such place and needs an extended
// header.
const std::string kLong = std::string(120, 'a') + "/" + std::string(90, 'b') + ".txt";
const std::string kLongFlat = std::string(230, 'c') + ".yml";
// 153 characters exceed the 100-byte link field, which has no prefix to help out.
const std::string kLongLink = "../" + std::string(150, 'l');
// 70,003 bytes are more than one read of 65,536 and no multiple of 512, so both a second read and
// the padding are exercised; "end" shows that the tail arrives.
const std::string kBig = std::string(70000, 'x') + "end";

std::vector<TarEntry> sample() {
  return {{"compose.yml", "services: {}\n"},
          {"config", "", TarKind::Folder},
          {"config/empty.env", ""},
          {"config/big.bin", kBig},
          {"link", "", TarKind::Symlink, "compose.yml"},
          {"hard", "", TarKind::HardLink, "compose.yml"},
          {"dev/null", "", TarKind::CharDevice},
          // Names are reported as stored; judging them is the caller's.
          {"../outside", "up"},
          {"/etc/passwd", "root"},
          {kLong, "split into prefix and name"},
          {kLongFlat, "too long for ustar"},
          {"far", "", TarKind::Symlink, kLongLink}};
}

// Same entries and order as sample(). Links carry a target and no content, and a device is
// reported as Other.
std::vector<Seen> sample_seen() {
  return {{"compose.yml", TarEntryKind::File, "services: {}\n"},
          {"config", TarEntryKind::Folder},
          {"config/empty.env", TarEntryKind::File},
          {"config/big.bin", TarEntryKind::File, kBig},
          {"link", TarEntryKind::Symlink, "", "compose.yml"},
          {"hard", TarEntryKind::HardLink, "", "compose.yml"},
          {"dev/null", TarEntryKind::Other},
          {"../outside", TarEntryKind::File, "up"},
          {"/etc/passwd", TarEntryKind::File, "root"},
          {kLong, TarEntryKind::File, "split into prefix and name"},
          {kLongFlat, TarEntryKind::File, "too long for ustar"},
          {"far", TarEntryKind::Symlink, "", kLongLink}};
}

TEST(TarReader, ReadsWellFormedArchives) {
  const std::string pax_tar = tar(sample());
  // No multiple of 512, so one tar block starts in the first gzip member and ends in the third,
  // with an empty member between.
  const size_t cut = 700;  // inside the first entry's content
  std::string no_end = pax_tar;
  // An archive ends with two zero blocks of 512 bytes; without them the end of the data at an
  // entry boundary still counts as a proper end.
  no_end.resize(no_end.size() - 1024);

  // A pax size replaces the header's; a base-256 size reads as the number.
  std::string pax_size = tar({{"", pax_record("size", "5"), TarKind::PaxHeader}, {"a", "hello"}});
  // The pax header takes block 0 and its record block 1, so the header of "a" is at 1024. Its size
  // is set to zero, so the 5 can come only from the pax record.
  patch(pax_size, 1024, 124, "00000000000");
  std::string base256 = tar({{"a", "hello"}});
  // The high bit of the first byte marks a binary big-endian number instead of octal digits. The
  // length 12 is given because the text holds zero bytes.
  patch(base256, 0, 124, std::string("\x80\0\0\0\0\0\0\0\0\0\0\x05", 12));

  const struct {
    const char* name;
    std::string archive;
    std::vector<Seen> want;
  } cases[] = {
      {"ustar with pax headers", gzip(pax_tar), sample_seen()},
      {"GNU long names and links", gzip(tar(sample(), TarLongNames::Gnu)), sample_seen()},
      {"several gzip members, one empty",
       gzip(pax_tar.substr(0, cut)) + gzip("") + gzip(pax_tar.substr(cut)), sample_seen()},
      {"no closing blocks", gzip(no_end), sample_seen()},
      {"zero padding after the gzip data", gzip(pax_tar) + std::string(100, '\0'), sample_seen()},
      {"only the closing blocks", gzip(tar({})), {}},
      {"a pax size", gzip(pax_size), {{"a", TarEntryKind::File, "hello"}}},
      {"a base-256 size", gzip(base256), {{"a", TarEntryKind::File, "hello"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t piece : {size_t(7), size_t(65536)}) {
      auto seen = read_bytes(c.archive, piece);
      ASSERT_TRUE(seen) << seen.error().chain_text();
      EXPECT_EQ(*seen, c.want);
    }
  }

  // Contents left unread are skipped on the way to the next entry.
  TarGzReader reader = TarGzReader::from_bytes(cases[0].archive);
  auto skipping = read_all(reader, 100, 2);
  ASSERT_TRUE(skipping) << skipping.error().chain_text();
  std::vector<Seen> want = sample_seen();
  // Entries at odd indices were not read, among them config/big.bin at 3, so the reader had to
  // pass over its 70,003 bytes and their padding to find the next header.
  for (size_t i = 1; i < want.size(); i += 2) want[i].content.clear();
  EXPECT_EQ(*skipping, want);
}

TEST(TarReader, DamagedAndHostileArchivesFailClearly) {
  // Layout used by the cuts below: headers at 0 and 1024, contents at 512 and 1536. So 1100 falls
  // inside the second header, and 1536 right after it.
  const std::string good_tar = tar({{"compose.yml", "services: {}\n"}, {"env", "A=1\n"}});
  const std::string good = gzip(good_tar);

  std::string bad_checksum = good_tar;
  // Changed without patch, so the stored checksum no longer fits.
  bad_checksum[1024 + 3] ^= 1;  // a byte of the second entry's name
  std::string garbage_size = good_tar;
  patch(garbage_size, 0, 124, "0000000001x");
  std::string negative_size = good_tar;
  // A base-256 number is in two's complement, so all bits set mean -1.
  patch(negative_size, 0, 124, std::string(12, '\xff'));
  std::string beyond = good_tar;
  // Octal 100000 is 32,768 bytes, far more than the archive holds.
  patch(beyond, 0, 124, "00000100000");
  std::string crc = good;
  // A gzip member ends with four bytes of CRC-32 and four of length, so the sixth byte from the
  // end belongs to the CRC.
  crc[crc.size() - 6] ^= 1;  // the member's CRC-32
  std::string long_name = tar({{"", "", TarKind::PaxHeader}});
  // Type 'L' is a GNU long name. No such amount of data follows, so the expected error shows that
  // the claimed size is refused before it is read.
  patch(long_name, 0, 156, "L");
  patch(long_name, 0, 124, "00010000001");  // 2 MiB + 1

  // Byte positions in the messages count in the unpacked tar stream, not in the gzip data.
  const struct {
    const char* name;
    std::string archive;
    std::string error;
  } cases[] = {
      {"empty input", "", "not a gzip-compressed file"},
      {"plain text", "services: {}\n", "not a gzip-compressed file"},
      {"a tar without gzip", good_tar, "not a gzip-compressed file"},
      {"gzip cut short", good.substr(0, good.size() / 2), "the archive is cut short"},
      {"gzip without its trailer", good.substr(0, good.size() - 4), "the archive is cut short"},
      {"a wrong CRC", crc, "the archive is damaged: incorrect data check"},
      {"a second member that is not gzip",
       gzip(good_tar.substr(0, 1536)) + "\x1fjunk" + gzip(good_tar.substr(1536)),
       "the archive is damaged: incorrect header check"},
      {"junk where the tar stream goes on", gzip(good_tar.substr(0, 1536)) + "junk",
       "the archive is cut short"},
      {"a bad header checksum", gzip(bad_checksum), "bad header checksum at byte 1024"},
      {"cut inside a content", gzip(good_tar.substr(0, 600)), "the archive is cut short"},
      {"a size beyond the end", gzip(beyond), "the archive is cut short"},
      {"a header cut short", gzip(good_tar.substr(0, 1100)), "the archive is cut short"},
      {"garbage digits in the size", gzip(garbage_size), "bad size field at byte 0"},
      {"a negative base-256 size", gzip(negative_size), "bad size field at byte 0"},
      {"a pax record of the wrong length",
       gzip(tar({{"", "99 path=x\n", TarKind::PaxHeader}, {"a", "b"}})),
       "bad pax header at byte 0"},
      {"a pax size that is no number",
       gzip(tar({{"", pax_record("size", "12a"), TarKind::PaxHeader}, {"a", "b"}})),
       "bad pax header at byte 0"},
      {"a pax size beyond the data",
       gzip(tar({{"", pax_record("size", "99999999999999999"), TarKind::PaxHeader}, {"a", "b"}})),
       "the archive is cut short"},
      {"a pax header with nothing after it",
       gzip(tar({{"", pax_record("path", "a"), TarKind::PaxHeader}}).substr(0, 1024)),
       "the archive is cut short"},
      {"a long name beyond the limit", gzip(long_name),
       "extended header larger than 1 MiB at byte 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TarGzReader reader = TarGzReader::from_bytes(c.archive);
    auto seen = read_all(reader);
    ASSERT_FALSE(seen);
    EXPECT_EQ(seen.error().chain_text(), c.error);
    // The reader stays at its error instead of reading on from an unknown
    // place.
    auto again = reader.next();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().chain_text(), c.error);
  }
}

TEST(TarReader, ASizeAtTheLimitOfItsFieldIsSkippedWithoutWrappingAround) {
  // 2^64 - 1 bytes: with its padding the count of bytes to skip would wrap
  // around to nothing, and the reader would take content for a header.
  std::string huge = tar({{"huge", ""}, {"a", "b"}});
  patch(huge, 0, 124, std::string("\x80\0\0\0", 4) + std::string(8, '\xff'));
  const std::string archive = gzip(huge);
  TarGzReader reader = TarGzReader::from_bytes(archive);
  auto first = reader.next();
  ASSERT_TRUE(first && *first) << (first ? "end" : first.error().chain_text());
  // The header itself is valid and its size is reported unchanged; the failure belongs to the
  // following next(), which has to skip the content.
  EXPECT_EQ((*first)->size, UINT64_MAX);
  auto second = reader.next();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().chain_text(), "the archive is cut short");
}

TEST(TarReader, ABombIsStreamedNotHeld) {
  // 64 MiB of zeros in 64 gzip members of a few hundred bytes each.
  // Skipped or read in pieces, they pass through a fixed buffer; the entry
  // after them is found.
  const size_t size = size_t(64) << 20;
  // Keeps just the header; the content is added as gzip members of its own.
  std::string head = tar({{"bomb", ""}}).substr(0, 512);
  // 64 MiB is a multiple of 512, so no padding is needed and the next header follows the last zero
  // directly.
  patch(head, 0, 124, fmt::format("{:011o}", size));
  const std::string mib = gzip(std::string(size_t(1) << 20, '\0'));
  std::string archive = gzip(head);
  for (size_t i = 0; i < size >> 20; ++i) archive += mib;
  archive += gzip(tar({{"compose.yml", "x"}}));
  ASSERT_LT(archive.size(), size_t(1) << 20);

  TarGzReader reader = TarGzReader::from_bytes(archive);
  auto bomb = reader.next();
  ASSERT_TRUE(bomb && *bomb);
  EXPECT_EQ((*bomb)->size, size);
  char buffer[4096];
  // Reads only 4096 bytes, so next() has to skip what is left and not the full size; otherwise it
  // would run past the following header.
  ASSERT_EQ(reader.read(buffer, sizeof buffer).value_or(0), sizeof buffer);
  auto next = reader.next();
  ASSERT_TRUE(next && *next) << (next ? "" : next.error().chain_text());
  EXPECT_EQ((*next)->path, "compose.yml");
}

TEST(TarReader, OpeningAMissingFileNamesIt) {
  testing::TempDir dir;
  auto reader = TarGzReader::open_file(dir / "gone.tar.gz");
  ASSERT_FALSE(reader);
  // The path comes from the outer error and the part after the colon from its cause.
  EXPECT_EQ(reader.error().chain_text(), "cannot open " + (dir / "gone.tar.gz").string() +
                                             ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kvx
