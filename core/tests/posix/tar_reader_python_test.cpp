// Docker bundles written by another implementation, Python's tarfile of the
// Linux system, read back through the program's reader.
#include "core/src/tar_reader.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/tests/tar_seen.hpp"
#include "testing/run_program.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

using testing::read_all;
using testing::Seen;

// One script writes the same entries in three formats, then each archive is read back whole and
// compared, in order, with a list written out by hand.
TEST(TarReader, ReadsArchivesOfOtherWriters) {
  // Python's tarfile writes each format with its own long names, links and
  // numbers; the reader must take every one of them.
  const std::string script = R"(
import io, sys, tarfile
def add(t, name, data=b'', kind=tarfile.REGTYPE, link=''):
    i = tarfile.TarInfo(name); i.type = kind; i.linkname = link; i.size = len(data)
    t.addfile(i, io.BytesIO(data) if data else None)
for fmt, out in ((tarfile.USTAR_FORMAT, 'ustar'), (tarfile.GNU_FORMAT, 'gnu'), (tarfile.PAX_FORMAT, 'pax')):
    with tarfile.open(sys.argv[1] + '/' + out + '.tar.gz', 'w:gz', format=fmt) as t:
        add(t, 'compose.yml', b'services: {}\n')
        add(t, 'config', kind=tarfile.DIRTYPE)
        add(t, 'a' * 90 + '/' + 'b' * 90, b'prefix')
        add(t, 'link', kind=tarfile.SYMTYPE, link='compose.yml')
        if fmt != tarfile.USTAR_FORMAT:
            add(t, 'c' * 300, b'long')
            add(t, 'far', kind=tarfile.SYMTYPE, link='d' * 200)
            add(t, 'caf\u00e9.txt', b'utf-8')
)";
  testing::TempDir dir;
  // With -c, Python puts "-c" in sys.argv[0], so the folder arrives as sys.argv[1].
  const testing::Outcome made = testing::run_program(
      "/usr/bin/python3", {"-c", script, dir.path().string()}, {{"LANG", "C.UTF-8"}});
  ASSERT_EQ(made.code, 0) << made.err;

  // The folder is added as "config" but expected as "config/", because tarfile ends folder names
  // with a slash. The third path has 90 + 1 + 90 = 181 characters, too long for the 100-byte name
  // field of ustar, so it is stored split at the slash into prefix and name.
  const std::vector<Seen> ustar = {
      {"compose.yml", TarEntryKind::File, "services: {}\n"},
      {"config/", TarEntryKind::Folder},
      {std::string(90, 'a') + "/" + std::string(90, 'b'), TarEntryKind::File, "prefix"},
      {"link", TarEntryKind::Symlink, "", "compose.yml"}};
  // The entries the script leaves out of ustar: a 300-character name without a slash cannot be
  // split, and a 200-character link target exceeds the 100-byte link field. They come last in the
  // script too, so appending keeps the order.
  std::vector<Seen> longer = ustar;
  longer.push_back({std::string(300, 'c'), TarEntryKind::File, "long"});
  longer.push_back({"far", TarEntryKind::Symlink, "", std::string(200, 'd')});
  longer.push_back({"caf\xc3\xa9.txt", TarEntryKind::File, "utf-8"});
  for (const char* format : {"ustar", "gnu", "pax"}) {
    // Names the format in a failure message, as the checks below are shared by all three.
    SCOPED_TRACE(format);
    const std::vector<Seen>& want = std::string_view(format) == "ustar" ? ustar : longer;
    auto reader = TarGzReader::open_file(dir / (std::string(format) + ".tar.gz"));
    ASSERT_TRUE(reader) << reader.error().chain_text();
    auto seen = read_all(*reader);
    ASSERT_TRUE(seen) << seen.error().chain_text();
    EXPECT_EQ(*seen, want);
  }
}

}  // namespace
}  // namespace kvx
