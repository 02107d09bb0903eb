#include "core/src/text_case.hpp"

#include <gtest/gtest.h>

#include "core/src/utf8.hpp"

namespace kvx {
namespace {

TEST(TextCase, LowerCaseOfTextsAndOfSingleCharacters) {
  struct Case {
    std::string text, lower;
  } cases[] = {
      {"Plain ASCII 42", "plain ascii 42"},
      {"ÄPFEL Straße", "äpfel straße"},
      {"İ", "i\u0307"},  // one character becomes two
      {"ΟΔΟΣ", "οδος"},  // a final sigma in a word
      {"ẞ", "ß"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(unicode_lower(c.text), c.lower) << c.text;

  std::string out;
  for (char32_t cp : {U'A', U'z', U'Σ', U'İ', U'-'}) append_lower(out, cp);
  EXPECT_EQ(out, "azσi\u0307-");
}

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
