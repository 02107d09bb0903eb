/*
 * Checks how parse_stats reads the statistics JSON and how the two total functions add up its
 * counts. The tests parse a text and then ask for totals by app name, so a misread count shows as
 * a wrong sum. Text of the wrong form gives an empty Stats and not an error, so totals on it are
 * zero.
 */
#include "core/src/stats.hpp"

#include <gtest/gtest.h>

namespace kvx {
namespace {

constexpr std::string_view kDemo = R"({
  "format": 7,
  "updated_at": "yesterday",
  "future": {"anything": [1, null]},
  "apps": {
    "demo": {
      "1.0.0": {"downloads": {"web": 3, "launcher": 4}, "installs": {"launcher": 2}},
      "1.1.0": {"downloads": {"web": 1}, "extra": true},
      "1.2.0": {}
    },
    "other": {"1.0.0": {"downloads": {"web": 100}}}
  }
})";

TEST(Stats, TotalsAddUpEveryVersionOfOneApp) {
  Stats s = parse_stats(kDemo);
  EXPECT_EQ(s.format, 7u);
  EXPECT_EQ(s.updated_at, "yesterday");
  // 3 + 4 from 1.0.0 and 1 from 1.1.0; version 1.2.0 has no counts and adds nothing. App names are
  // case-sensitive.
  EXPECT_EQ(total_downloads(s, "demo"), 8u);
  EXPECT_EQ(total_installs(s, "demo"), 2u);
  EXPECT_EQ(total_downloads(s, "Demo"), 0u);
  EXPECT_EQ(total_installs(s, "Demo"), 0u);
  EXPECT_EQ(total_installs(s, "other"), 0u);
  EXPECT_EQ(total_downloads(s, "missing"), 0u);
}

TEST(Stats, AKeyGivenTwiceInACountMapKeepsTheLastValue) {
  Stats s = parse_stats(R"({"apps":{"a":{"1":{"downloads":{"x":5,"x":2}}}}})");
  EXPECT_EQ(total_downloads(s, "a"), 2u);
}

TEST(Stats, TotalsStopAtTheLargestValueInsteadOfWrapping) {
  Stats s = parse_stats(R"({"apps":{"a":{"1.0.0":{"downloads":{"x":18446744073709551615,"y":2}},)"
                        R"("2.0.0":{"downloads":{"z":1}}}}})");
  // Plain addition would wrap to 1 after "y" and end at 2.
  EXPECT_EQ(total_downloads(s, "a"), UINT64_MAX);
}

TEST(Stats, UnreadableTextGivesEmptyStatistics) {
  // One bad count discards everything. 18446744073709551616 is one too large for 64 bits, and a
  // repeated "downloads" is refused although a repeated name inside it is not.
  const char* inputs[] = {
      "",
      "not json",
      "{}",
      "null",
      "[]",
      R"({"apps":{"a":{"1":{"downloads":{"x":-1}}}}})",
      R"({"apps":{"a":{"1":{"downloads":{"x":1.5}}}}})",
      R"({"apps":{"a":{"1":{"downloads":{"x":18446744073709551616}}}}})",
      R"({"apps":{"a":{"1":{"downloads":{"x":"3"}}}}})",
      R"({"apps":{"a":{"1":{"downloads":{"x":1},"downloads":{"x":1}}}}})",
      R"({"apps":{"a":{"1":{"downloads":{"x":1}}}}} trailing)",
      R"({"format":-1,"apps":{"a":{"1":{"downloads":{"x":1}}}}})",
      R"({"apps":{"a":{"1":null}}})",
  };
  for (const char* input : inputs) {
    Stats s = parse_stats(input);
    EXPECT_EQ(s.format, 0u) << input;
    EXPECT_FALSE(s.updated_at) << input;
    EXPECT_TRUE(s.apps.empty()) << input;
    EXPECT_EQ(total_downloads(s, "a"), 0u) << input;
  }
}

}  // namespace
}  // namespace kvx
