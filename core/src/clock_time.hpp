// The daily time of day that the user types ("7:30", "07:05") and that the
// settings keep as text. One reader for every place that needs it: the
// settings dialog, the daily schedule and the notification-area helper.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kvx {

struct ClockTime {
  uint32_t hour = 0;    // 0 .. 23
  uint32_t minute = 0;  // 0 .. 59

  friend bool operator==(const ClockTime&, const ClockTime&) = default;
};

// Reads "H:MM": the text is trimmed of Unicode white space and split at its
// first colon; each side is trimmed again and must be an unsigned 32-bit
// decimal number (ASCII digits, one optional leading '+', leading zeros
// allowed). None unless the hour is below 24 and the minute below 60, so
// "7:5", "07:05" and " 7 : 05 " all give 7:05 while "24:00", "12:60" and
// "7:30:00" give none.
std::optional<ClockTime> parse_clock_time(std::string_view text);

}  // namespace kvx
