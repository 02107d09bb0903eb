/*
 * Converts between RFC 3339 text and a DateTime of whole UTC seconds since 1970 plus nanoseconds.
 * Parsing and printing meet in two inverse day-number functions for the Gregorian calendar. The
 * offset in a text is folded into the seconds and not kept, so printing ends in 'Z' whatever was
 * parsed.
 */
#include "core/src/datetime.hpp"

#include <chrono>

#include <fmt/format.h>

namespace kvx {
namespace {

bool is_leap(int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Needs m from 1 to 12, since it indexes the table unchecked.
unsigned days_in_month(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Reads exactly n digits at text[pos].
bool digits(std::string_view text, size_t& pos, size_t n, unsigned& out) {
  if (pos + n > text.size()) return false;
  unsigned v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  pos += n;
  out = v;
  return true;
}

bool expect(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

DateTime DateTime::now() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  int64_t s = ns / 1'000'000'000;
  int64_t rem = ns % 1'000'000'000;
  // Division rounds toward zero, but nanos must not be negative: -1 ns becomes second -1 with
  // 999,999,999 ns.
  if (rem < 0) {
    rem += 1'000'000'000;
    --s;
  }
  return {s, static_cast<uint32_t>(rem)};
}

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the year's end.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Days since 1 March. For 1970-01-01 this is 306 in year 369 of era 4, giving 584388 + 135080 -
  // 719468 = 0.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out leap days before dividing. The last one matters only on the era's
  // final day, 146096, which would otherwise give year 400 instead of 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

std::optional<DateTime> parse_date_time(std::string_view t) {
  size_t p = 0;
  unsigned year, month, day, hour, minute, second;
  if (!digits(t, p, 4, year) || !expect(t, p, '-') || !digits(t, p, 2, month) ||
      !expect(t, p, '-') || !digits(t, p, 2, day))
    return std::nullopt;
  if (p >= t.size() || (t[p] != 'T' && t[p] != 't' && t[p] != ' ')) return std::nullopt;
  ++p;
  if (!digits(t, p, 2, hour) || !expect(t, p, ':') || !digits(t, p, 2, minute) ||
      !expect(t, p, ':') || !digits(t, p, 2, second))
    return std::nullopt;
  uint32_t nanos = 0;
  if (p < t.size() && t[p] == '.') {
    ++p;
    size_t start = p;
    // Weight of the next digit; it reaches 0 after nine digits, so ".5" gives 500,000,000 and
    // longer fractions cannot overflow.
    uint32_t scale = 100'000'000;
    while (p < t.size() && t[p] >= '0' && t[p] <= '9') {
      nanos += static_cast<uint32_t>(t[p] - '0') * scale;  // digits past nanoseconds are cut
      scale /= 10;
      ++p;
    }
    if (p == start) return std::nullopt;
  }
  if (p >= t.size()) return std::nullopt;  // the offset is required
  int64_t offset = 0;
  if (t[p] == 'Z' || t[p] == 'z') {
    ++p;
  } else if (t[p] == '+' || t[p] == '-') {
    int sign = t[p] == '+' ? 1 : -1;
    ++p;
    unsigned oh, om;
    if (!digits(t, p, 2, oh) || !expect(t, p, ':') || !digits(t, p, 2, om)) return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    offset = sign * static_cast<int64_t>(oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  if (p != t.size()) return std::nullopt;
  // The month is tested first because days_in_month relies on it.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  int64_t secs = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  // Local time minus offset is UTC: 12:00 at +02:00 is stored as 10:00.
  return DateTime{secs - offset, nanos};
}

std::string to_rfc3339(const DateTime& t) {
  int64_t days = t.seconds / 86400;
  int64_t rem = t.seconds % 86400;
  // Keeps the time of day positive before 1970: second -1 becomes day -1, 23:59:59.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", y, m, d, rem / 3600,
                                rem % 3600 / 60, rem % 60);
  if (t.nanos != 0) {
    // Picks the shortest of three, six or nine digits that loses nothing: 500,000,000 prints
    // ".500", 1,500 prints ".000001500".
    if (t.nanos % 1'000'000 == 0)
      out += fmt::format(".{:03}", t.nanos / 1'000'000);
    else if (t.nanos % 1000 == 0)
      out += fmt::format(".{:06}", t.nanos / 1000);
    else
      out += fmt::format(".{:09}", t.nanos);
  }
  out += 'Z';
  return out;
}

}  // namespace kvx
