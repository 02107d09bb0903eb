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
