/*
 * Runs the lenient version parser over a table of texts and compares what it makes of them,
 * written out again, with the expected three-part version.
 */
#include "core/src/version.hpp"

#include <gtest/gtest.h>

namespace kvx {
namespace {

TEST(ParseVersionLenient, Table) {
  struct Case {
    const char* text;
    const char* expected;  // nullptr: none
  };
  // Missing parts become 0 and a fourth is dropped. A number too large for 64 bits is skipped, so
  // "99999999999999999999.5" gives 5.0.0, while the largest that fits is kept.
  const Case cases[] = {
      {"1.2", "1.2.0"},
      {"1.02.3", "1.2.3"},
      {"v10", "10.0.0"},
      {"vV1.2", "1.2.0"},
      {" \t1.2.3\n", "1.2.3"},
      {"1.2.3.4", "1.2.3"},
      {"1.2.3-beta.1", "1.2.3-beta.1"},
      {"v1.0.0+build.7", "1.0.0+build.7"},
      {"1.2-beta", "1.2.0"},
      {"2024-05-01", "2024.5.1"},
      {"1\xe2\x82\xac"
       "2",
       "1.2.0"},
      {"99999999999999999999.5", "5.0.0"},
      {"18446744073709551615", "18446744073709551615.0.0"},
      {"release 5", nullptr},
      {"", nullptr},
      {"v", nullptr},
      {"1..2", "1.0.0"},
  };
  for (const auto& c : cases) {
    auto v = parse_version_lenient(c.text);
    if (c.expected) {
      // ASSERT, because the next line dereferences v.
      ASSERT_TRUE(v) << c.text;
      EXPECT_EQ(v->to_string(), c.expected) << c.text;
    } else {
      EXPECT_FALSE(v) << c.text;
    }
  }
  // The pre-release is kept as a pre-release, not folded into the patch.
  EXPECT_EQ(parse_version_lenient("1.2.3-beta.1")->pre, "beta.1");
}

}  // namespace
}  // namespace kvx
