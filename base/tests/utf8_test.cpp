#include "base/src/utf8.hpp"

#include <gtest/gtest.h>

namespace kvx {
namespace {

TEST(LossyUtf8, EveryBadByteBecomesOneReplacementCharacter) {
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"clean – text", "clean – text"},
      {"a\xff"
       "b",
       "a\uFFFD"
       "b"},
      {"\xe2\x82", "\uFFFD\uFFFD"},  // a sequence cut short
      {"\xc0\xaf", "\uFFFD\uFFFD"},  // an overlong form
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.bytes), c.text);
    EXPECT_TRUE(is_valid_utf8(lossy_utf8(c.bytes)));
  }
}

TEST(Utf8Chars, CountingAndCuttingStepOverWholeCharactersAndBadBytesOneByOne) {
  struct Case {
    std::string text;
    size_t chars;
    size_t first_two_bytes;  // the bytes of the first two characters
  } cases[] = {
      {"", 0, 0},
      {"ab", 2, 2},
      {"äöü", 3, 4},
      {"€x", 2, 4},
      {"\xF0\x9F\x98\x80!", 2, 5},  // a character outside the BMP
      {"a\xff"
       "b",
       3, 2},
      {"\xe2\x82", 2, 2},  // a sequence cut short: two bad bytes
      {"\xc0\xaf"
       "x",
       3, 2},  // an overlong form
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_char_count(c.text), c.chars) << c.text;
    EXPECT_EQ(utf8_first_chars(c.text, 2), c.text.substr(0, c.first_two_bytes)) << c.text;
    EXPECT_EQ(utf8_first_chars(c.text, 99), c.text);
    EXPECT_EQ(utf8_first_chars(c.text, 0), "");
  }
}

TEST(SplitLines, LineFeedsEndLinesAndCarriageReturnsBelongToThem) {
  using Lines = std::vector<std::string_view>;
  struct Case {
    std::string text;
    Lines lines;
  } cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"one\n", {"one"}},
      {"one\r\ntwo", {"one", "two"}},
      {"one\n\n", {"one", ""}},
      {"\n", {""}},
      {"a\rb\r\r\n", {"a\rb\r"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_lines(c.text), c.lines) << c.text;
}

}  // namespace
}  // namespace kvx
