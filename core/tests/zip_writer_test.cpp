#include "core/src/zip_writer.hpp"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/run_program.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

using testing::Outcome;
using testing::run_program;
using testing::TempDir;
using testing::write_file;

std::uint16_t get16(const std::string& b, size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) |
                                    static_cast<std::uint8_t>(b[at + 1]) << 8);
}
std::uint32_t get32(const std::string& b, size_t at) {
  return static_cast<std::uint32_t>(get16(b, at)) | static_cast<std::uint32_t>(get16(b, at + 2))
                                                        << 16;
}

// Bytes that do not compress, like a gzip bundle.
std::string random_bytes(size_t n) {
  std::mt19937 gen(7);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

struct File {
  std::string name;
  std::string contents;
};

std::vector<File> sample_files() {
  std::string compose;
  for (int i = 0; i < 100; ++i)
    compose += "services:\n  web:\n    image: example/web:1." + std::to_string(i) + "\n";
  return {
      {"docker-compose.yml", compose},
      {"bundle/app.tar.gz", random_bytes(5000)},
      {"empty.env", ""},
      {"conf/Gr\u00fc\u00dfe/\u00e9t\u00e9 \u65e5\u672c.txt", "Stra\u00dfe\n"},
  };
}

std::string build(const std::vector<File>& files) {
  ZipWriter writer;
  for (const File& f : files) {
    auto added = zip_add_entry(writer, f.name, f.contents);
    EXPECT_TRUE(added) << f.name << ": " << added.error().chain_text();
  }
  return zip_finish(std::move(writer));
}

Outcome unzip_test(const std::filesystem::path& archive) {
  return run_program("/usr/bin/unzip", {"-t", archive.string()}, {{"LANG", "C.UTF-8"}});
}

TEST(ZipWriter, ArchivePassesUnzipAndPythonsReader) {
  const std::vector<File> files = sample_files();
  TempDir dir;
  const auto archive = dir / "variant.zip";
  write_file(archive, build(files));

  Outcome tested = unzip_test(archive);
  EXPECT_EQ(tested.code, 0) << tested.out << tested.err;
  EXPECT_NE(tested.out.find("No errors detected"), std::string::npos) << tested.out;

  // Another implementation reads every entry back: its name, method, date
  // and contents (as hexadecimal, so any byte survives the trip).
  const std::string script = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    for i in z.infolist():
        print(i.filename, i.compress_type, i.date_time, i.flag_bits & 0x800, z.read(i).hex(), sep='|')
)";
  Outcome read = run_program("/usr/bin/python3", {"-c", script, archive.string()},
                             {{"LANG", "C.UTF-8"}, {"PYTHONIOENCODING", "utf-8"}});
  ASSERT_EQ(read.code, 0) << read.err;

  std::string want;
  const char* methods[] = {"8", "0", "0", "0"};
  for (size_t i = 0; i < files.size(); ++i) {
    std::string hex;
    for (unsigned char c : files[i].contents) hex += fmt::format("{:02x}", c);
    want += files[i].name + "|" + methods[i] + "|(1980, 1, 1, 0, 0, 0)|2048|" + hex + "\n";
  }
  EXPECT_EQ(read.out, want);
}

TEST(ZipWriter, FieldsOfStoredDeflatedAndEmptyEntries) {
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
  EXPECT_EQ(at + get32(zip, end + 12), end);
  size_t expected_local = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    ASSERT_EQ(get32(zip, at), 0x02014B50u);
    const std::string& contents = files[i].contents;
    const std::uint16_t method = get16(zip, at + 10);
    const std::uint32_t compressed = get32(zip, at + 20);
    EXPECT_EQ(get16(zip, at + 8), 0x0800);
    EXPECT_EQ(get16(zip, at + 12), 0);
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

TEST(ZipWriter, RefusesTheEntryThatWouldOverflowTheFormat) {
  TempDir dir;
  {
    // Size: the limit counts the finished archive, central directory and end
    // record included; the archive built so far stays whole.
    ZipWriter writer;
    const std::string data = random_bytes(100);
    ASSERT_TRUE(zip_add_entry(writer, "a.bin", data));
    // a.bin took 30 + 5 + 100 bytes of data and will take 46 + 5 in the
    // directory; b.bin needs the same again, and 22 for the end record.
    const std::uint64_t exact = 2 * (30 + 5 + 100 + 46 + 5) + 22;
    writer.size_limit = exact - 1;
    auto refused = zip_add_entry(writer, "b.bin", data);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().chain_text(),
              "cannot add 'b.bin' to the archive: the archive would be larger than 4 GiB");
    writer.size_limit = exact;
    ASSERT_TRUE(zip_add_entry(writer, "b.bin", data));
    const std::string zip = zip_finish(std::move(writer));
    EXPECT_EQ(zip.size(), exact);
    write_file(dir / "size.zip", zip);
    EXPECT_EQ(unzip_test(dir / "size.zip").code, 0);
  }
  {
    // Count: 0xFFFF in the end record would announce ZIP64.
    ZipWriter writer;
    for (std::uint32_t i = 0; i < kZipMaxEntries; ++i)
      ASSERT_TRUE(zip_add_entry(writer, fmt::format("f{}", i), ""));
    auto refused = zip_add_entry(writer, "one-more", "");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().chain_text(),
              "cannot add 'one-more' to the archive: the archive would hold more than 65534 files");
    const std::string zip = zip_finish(std::move(writer));
    EXPECT_EQ(get16(zip, zip.size() - 22 + 10), kZipMaxEntries);
    write_file(dir / "count.zip", zip);
    Outcome tested = unzip_test(dir / "count.zip");
    EXPECT_EQ(tested.code, 0) << tested.out.substr(tested.out.size() - 300) << tested.err;
  }
}

}  // namespace
}  // namespace kvx
