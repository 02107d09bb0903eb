// Date-time values: an instant in UTC read from and written as RFC 3339 text.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kvx {

struct DateTime {
  int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
  uint32_t nanos = 0;   // 0 .. 999,999,999

  friend auto operator<=>(const DateTime&, const DateTime&) = default;
  friend bool operator==(const DateTime&, const DateTime&) = default;

  static DateTime from_unix(int64_t seconds, uint32_t nanos = 0) { return {seconds, nanos}; }
  static DateTime now();
};

// Reads an RFC 3339 date and time with a required offset ("Z", "z" or
// "+hh:mm"/"-hh:mm") and an optional fraction of a second; "t" or a space
// may stand in place of "T". The offset is applied, so the result is UTC.
// None when the text is not of that form or names no real date or time.
std::optional<DateTime> parse_date_time(std::string_view text);

// RFC 3339 in UTC: "2025-03-01T14:05:09Z", with a fraction of 3, 6 or 9
// digits when the instant has one.
std::string to_rfc3339(const DateTime& t);

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d);
void civil_from_days(int64_t days, int64_t& y, unsigned& m, unsigned& d);

}  // namespace kvx
