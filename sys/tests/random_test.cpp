#include "sys/src/random.hpp"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

namespace kvx::sys {
namespace {

TEST(SecureRandom, FillsLargeBuffersWithDistinctBytes) {
  // Larger than one getrandom call gives at once, so the loop must run.
  std::vector<std::uint8_t> a(64 * 1024 * 1024), b(32);
  ASSERT_TRUE(fill_random(a).has_value());
  ASSERT_TRUE(fill_random(b).has_value());
  // The tail of the big buffer was written, not left as zeros.
  EXPECT_FALSE(std::all_of(a.end() - 64, a.end(), [](std::uint8_t c) { return c == 0; }));
  std::vector<std::uint8_t> c(32);
  ASSERT_TRUE(fill_random(c).has_value());
  EXPECT_NE(b, c);
  EXPECT_TRUE(fill_random({}).has_value());
}

TEST(SecureRandom, ASimulatedFailureIsReportedAndCanBeUndone) {
  std::vector<std::uint8_t> buf(16);
  {
    ScopedRandomSource failing(
        [](std::span<std::uint8_t>) -> Status { return fail("unexpected situation"); });
    auto r = fill_random(buf);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "unexpected situation");
  }
  EXPECT_TRUE(fill_random(buf).has_value());
  EXPECT_EQ(set_random_source_for_testing(nullptr), nullptr);
}

}  // namespace
}  // namespace kvx::sys
