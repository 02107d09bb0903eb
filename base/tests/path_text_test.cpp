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
    "plain.txt",
    "Gr\xc3\xbc\xc3\x9f"
    "e.txt",
    "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82",
    "\xe6\x97\xa5\xe6\x9c\xac",
    "\xf0\x9f\x98\x80 smile",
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
