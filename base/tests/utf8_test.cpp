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

// The maximal-subpart reading gives one U+FFFD for the lead byte of a
// malformed sequence and the continuation bytes that still fitted it, and
// one for each byte that fits nothing.
TEST(Utf8Chars, MaximalSubpartsBecomeOneReplacementCharacterEach) {
  struct Case {
    std::string bytes;
    std::u32string chars;
  } cases[] = {
      {"a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", U"a\u00E4\u20AC\U0001F600"},
      {"\xE2\x82", U"\uFFFD"},                            // cut short: one subpart
      {"\xE2\x82x", U"\uFFFDx"},                          // cut by an ASCII byte
      {"\xF0\x9F\x98", U"\uFFFD"},                        // four-byte form cut short
      {"\xF0\x9F\xE2\x82\xAC", U"\uFFFD\u20AC"},          // cut by the next character
      {"\xC0\xAF", U"\uFFFD\uFFFD"},                      // overlong lead fits nothing
      {"\xE0\x80\x80", U"\uFFFD\uFFFD\uFFFD"},            // overlong: E0 needs A0..BF next
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},            // a surrogate
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xF4\x8F\xBF", U"\uFFFD"},                        // U+10FFFF cut short
      {"\x80\xBF", U"\uFFFD\uFFFD"},                      // lone continuation bytes
      {"\xF5\xFF", U"\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    std::u32string chars;
    for (size_t pos = 0; pos < c.bytes.size();) chars += decode_utf8_maximal_subpart(c.bytes, pos);
    EXPECT_EQ(chars, c.chars) << c.bytes;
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
