// Time limits computed from numbers that the program does not choose itself
// (a size from a signed record, a count of attempts). Such a product can
// exceed what a clock's count holds: a deadline that overflowed lies in the
// past, and the limit would end the work at once instead of never. These
// helpers compute without overflow and saturate instead.
#pragma once

#include <chrono>
#include <cstdint>
#include <ratio>

namespace kvx {

// The longest wait that a computed limit gives: about a century, far beyond
// anything that still ends, and still far from the end of the steady
// clock's nanosecond count when added to its present value.
inline constexpr std::chrono::milliseconds kLongestWait{std::chrono::hours(24 * 365 * 100)};

// `base` plus `per_unit` for each of `units`, or kLongestWait when that is
// longer. Negative parts count as zero.
constexpr std::chrono::milliseconds wait_for_units(std::chrono::milliseconds base,
                                                   std::chrono::milliseconds per_unit,
                                                   std::uint64_t units) {
  const std::int64_t longest = kLongestWait.count();
  const std::int64_t b = base.count() < 0 ? 0 : base.count();
  const std::int64_t p = per_unit.count() < 0 ? 0 : per_unit.count();
  if (b >= longest) return kLongestWait;
  if (p == 0 || units == 0) return std::chrono::milliseconds(b);
  const auto room = static_cast<std::uint64_t>(longest - b);
  if (units > room / static_cast<std::uint64_t>(p)) return kLongestWait;
  return std::chrono::milliseconds(b + static_cast<std::int64_t>(units) * p);
}

// The moment `wait` after `start`, or the clock's last moment when that lies
// beyond what the clock can hold. A negative wait counts as zero.
template <class Clock, class Duration>
std::chrono::time_point<Clock, Duration> deadline_after(
    std::chrono::time_point<Clock, Duration> start, std::chrono::milliseconds wait) {
  static_assert(std::ratio_less_equal_v<typename Duration::period, std::milli>,
                "the clock counts in milliseconds or finer");
  using Point = std::chrono::time_point<Clock, Duration>;
  if (wait <= wait.zero()) return start;
  // The room left before the clock's end, in milliseconds rounded down, so
  // that the wait is compared before anything is converted or added. Before
  // the clock's epoch, at least the whole positive range is left.
  const Duration since = start.time_since_epoch();
  const Duration room = since < Duration::zero() ? Duration::max() : Duration::max() - since;
  if (wait >= std::chrono::duration_cast<std::chrono::milliseconds>(room)) return Point::max();
  return start + std::chrono::duration_cast<Duration>(wait);
}

}  // namespace kvx
