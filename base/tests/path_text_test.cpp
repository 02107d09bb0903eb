#include "base/src/path_text.hpp"

#include <gtest/gtest.h>

#include "base/src/files.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// UTF-8 spellings of names a user's folders and the repository's records
// may hold: Latin letters beyond ASCII, other scripts, a character outside
// the Basic Multilingual Plane (a surrogate pair in UTF-16).
const char* const kNames[] = {
    "plain.txt",    "Gr\u00fc\u00dfe.txt", "\u041f\u0440\u0438\u0432\u0435\u0442",
    "\u65e5\u672c", "\U0001F600 smile",
};

TEST(PathText, NamesFromTextAreTheSystemsNamesOfThatText) {
  TempDir dir;
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    const std::string text = name;
    const fs::path path = path_from_utf8(text);
    // char8_t texts are converted as UTF-8 by the standard library itself.
    EXPECT_EQ(path, fs::path(std::u8string(text.begin(), text.end())));
    EXPECT_EQ(path_to_utf8(path), text);
    EXPECT_EQ(path_to_utf8(path_from_utf8("folder/" + text).filename()), text);

    // A file made under that path is listed under the same text.
    ASSERT_TRUE(write_file_atomic(dir.path() / path, text));
    auto read = read_file(dir.path() / path_from_utf8(text));
    ASSERT_TRUE(read) << read.error().chain_text();
    EXPECT_EQ(*read, text);
  }
  EXPECT_EQ(testing::names_in(dir.path()).size(), std::size(kNames));
  for (const char* name : kNames) EXPECT_TRUE(fs::exists(dir / name)) << name;
}

TEST(PathText, MalformedTextStillGivesAPath) {
  // A damaged name from a file or another program is no reason to stop.
  for (const std::string& text : {std::string("a\xff"
                                              "b"),
                                  std::string("cut \xc3"), std::string("\xed\xa0\x80")}) {
    const fs::path path = path_from_utf8(text);
    EXPECT_FALSE(path.empty());
    EXPECT_FALSE(path_to_utf8(path).empty());
  }
  EXPECT_TRUE(path_from_utf8("").empty());
  EXPECT_EQ(path_to_utf8(fs::path()), "");
}

}  // namespace
}  // namespace kvx
