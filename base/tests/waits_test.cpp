/*
 * Checks the arithmetic that turns a base wait and a time per unit into one wait, and a wait into
 * a point on the clock. Results too large for either step stop at kLongestWait or at the clock's
 * end, and negative waits count as zero.
 */
#include "base/src/waits.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kvx {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

TEST(WaitForUnits, AddsPerUnitAndSaturatesInsteadOfOverflowing) {
  constexpr auto kMaxUnits = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::string name;
    milliseconds base, per_unit;
    std::uint64_t units;
    milliseconds expected;
  };
  // With 64 KiB units, 1 MiB is 16 units: 60 s + 16 s = 76 s. 10^12 bytes give 15,258,789 whole
  // units, the remainder dropped, and 15,258,849 s with the base. The three rows around the
  // longest wait start 2 ms below it and add 1, 2 and 3 ms; the last is cut back by one.
  const std::vector<Case> cases = {
      {"no units", 60s, 1s, 0, 60s},
      {"a download of 1 MiB", 60s, 1s, 16, 76s},
      {"10^12 bytes in 64 KiB units", 60s, 1s, 1'000'000'000'000 / 65536,
       milliseconds(15'258'849'000)},
      // Some 480 years.
      {"10^15 bytes in 64 KiB units", 60s, 1s, 1'000'000'000'000'000 / 65536, kLongestWait},
      {"every unit there is", 60s, 1s, kMaxUnits, kLongestWait},
      {"a product beyond 64 bits", 0ms, milliseconds(1'000'000'000'000), kMaxUnits, kLongestWait},
      {"just below the longest", kLongestWait - 2ms, 1ms, 1, kLongestWait - 1ms},
      {"just at the longest", kLongestWait - 2ms, 1ms, 2, kLongestWait},
      {"just beyond the longest", kLongestWait - 2ms, 1ms, 3, kLongestWait},
      {"base beyond the longest", milliseconds::max(), 0ms, 0, kLongestWait},
      {"nothing per unit", 5ms, 0ms, kMaxUnits, 5ms},
      {"negative parts count as zero", -5ms, -1ms, 10, 0ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wait_for_units(c.base, c.per_unit, c.units), c.expected);
  }
}

TEST(DeadlineAfter, SaturatesAtTheClocksEnd) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point now = Clock::now();
  // 10^15 bytes' download limit: in nanoseconds more than 64 bits hold.
  const milliseconds huge(15'258'789'122'000);
  EXPECT_EQ(deadline_after(now, huge), Clock::time_point::max());
  EXPECT_EQ(deadline_after(now, milliseconds::max()), Clock::time_point::max());
  EXPECT_EQ(deadline_after(now, 1500ms), now + 1500ms);
  // The longest wait still fits after the present time, so a capped wait gives a real deadline.
  EXPECT_EQ(deadline_after(now, kLongestWait), now + kLongestWait);
  EXPECT_EQ(deadline_after(now, -5ms), now);
  // The cap must not set in early: 1 ms from the end, 1 ms lands exactly on it; 2 ms from the end,
  // 1 ms is left over.
  EXPECT_EQ(deadline_after(Clock::time_point::max() - 1ms, 1ms), Clock::time_point::max());
  EXPECT_EQ(deadline_after(Clock::time_point::max() - 2ms, 1ms), Clock::time_point::max() - 1ms);

  // Before the clock's epoch the whole positive range is still there.
  using Millis = std::chrono::time_point<Clock, milliseconds>;
  // For a time this far below zero, max() minus the time would itself overflow.
  const Millis early(milliseconds::min() + 10ms);
  EXPECT_EQ(deadline_after(early, 20ms), Millis(milliseconds::min() + 30ms));
  EXPECT_EQ(deadline_after(early, milliseconds::max()), Millis::max());
}

}  // namespace
}  // namespace kvx
