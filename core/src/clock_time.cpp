/*
 * Reads a typed time of day by cutting it at the first colon and passing both sides through one
 * strict number reader before the range check.
 */
#include "core/src/clock_time.hpp"

#include <limits>

#include "base/src/utf8.hpp"

namespace kvx {
namespace {

std::optional<uint32_t> read_u32(std::string_view side) {
  if (!side.empty() && side.front() == '+') side.remove_prefix(1);
  if (side.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : side) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Tested after every digit, so the 64-bit value never exceeds 42,949,672,959 and cannot wrap,
    // however long the input is.
    if (value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

std::optional<ClockTime> parse_clock_time(std::string_view text) {
  text = trim_unicode(text);
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto hour = read_u32(trim_unicode(text.substr(0, colon)));
  auto minute = read_u32(trim_unicode(text.substr(colon + 1)));
  if (!hour || !minute || *hour >= 24 || *minute >= 60) return std::nullopt;
  return ClockTime{*hour, *minute};
}

}  // namespace kvx
