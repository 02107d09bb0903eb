// The ZIP writer's archives as other implementations read them: unzip and
// Python's zipfile of the Linux system.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/tests/zip_samples.hpp"
#include "testing/run_program.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

using testing::build;
using testing::File;
using testing::get16;
using testing::Outcome;
using testing::random_bytes;
using testing::run_program;
using testing::sample_files;
using testing::TempDir;
using testing::write_file;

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
