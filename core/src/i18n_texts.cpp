// Number, size and date texts of the language module.
#include <cmath>
#include <ctime>
#include <limits>

#include "base/src/calendar_time.hpp"
#include "core/src/i18n.hpp"

namespace kvx {

std::string format_count(uint64_t count, bool german) {
  std::string digits = std::to_string(count);
  const char sep = german ? '.' : ',';
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    size_t after = digits.size() - i;  // digits from here to the end
    // The count of digits from here on decides, so groups line up from the right: in 123456 the
    // separator falls at i = 3, where three digits remain, and i > 0 keeps one from standing
    // before the first digit.
    if (i > 0 && after % 3 == 0) out += sep;
    out += digits[i];
  }
  return out;
}

std::string human_size(uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024.0;
  size_t unit = 0;
  // TB is the last unit, so larger sizes grow in digits instead: 2^60 bytes show as "1048576 TB".
  while (value >= 1024.0 && unit < 3) {
    value /= 1024.0;
    ++unit;
  }
  // The unit is chosen before rounding, so 1023.999 KB shows as "1024 KB".
  if (value < 10.0) return fmt::format("{:.2f} {}", value, kUnits[unit]);
  if (value < 100.0) return fmt::format("{:.1f} {}", value, kUnits[unit]);
  return fmt::format("{:.0f} {}", value, kUnits[unit]);
}

namespace {

// A non-negative double to uint64, saturating; NaN and negatives give 0.
uint64_t saturate(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  // The bound is 2^64, which a double holds exactly. Converting NaN or a value outside the range
  // of uint64_t is undefined, so those cases must be gone before the cast.
  if (v >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(v);
}

}  // namespace

std::string speed_text(double bytes_per_second) {
  return fmt::format("{}/s", human_size(saturate(std::trunc(bytes_per_second))));
}

std::string duration_text(double seconds) {
  // Rounding comes before the split into fields, so 59.6 seconds carry over to "1:00" instead of
  // showing as "0:60".
  uint64_t s = saturate(std::round(seconds));
  if (s < 3600) return fmt::format("{}:{:02}", s / 60, s % 60);
  return fmt::format("{}:{:02}:{:02}", s / 3600, s % 3600 / 60, s % 60);
}

std::string date_text(const DateTime& moment) {
  std::time_t t = static_cast<std::time_t>(moment.seconds);
  // Outside what the system can convert: the UTC date instead.
  const std::tm local = local_calendar_time(t).value_or(utc_calendar_time(t).value_or(std::tm{}));
  // When neither conversion works, the zeroed tm gives month 0 and day 0 of 1900, which keeps the
  // month index inside the tables.
  int year = local.tm_year + 1900;
  int month = local.tm_mon;  // 0..11
  int day = local.tm_mday;
  if (is_german()) {
    static constexpr const char* kMonths[] = {"Jan.", "Feb.", "März", "Apr.", "Mai",  "Juni",
                                              "Juli", "Aug.", "Sep.", "Okt.", "Nov.", "Dez."};
    return fmt::format("{}. {} {}", day, kMonths[month], year);
  }
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return fmt::format("{} {}, {:04}", kMonths[month], day, year);
}

std::string relative_time_text(const DateTime& moment) {
  return relative_time_text(moment, DateTime::now());
}

std::string relative_time_text(const DateTime& moment, const DateTime& now) {
  // Whole seconds from the moment to now, truncated toward zero.
  int64_t diff_ns_sec = now.seconds - moment.seconds;
  int64_t diff_nanos = static_cast<int64_t>(now.nanos) - static_cast<int64_t>(moment.nanos);
  // Opposite signs mean that the plain difference lies one too far from zero: from 10.9 s to 12.1
  // s it is 2 with negative nanoseconds, so 1 remains.
  if (diff_ns_sec > 0 && diff_nanos < 0) {
    diff_ns_sec -= 1;
  } else if (diff_ns_sec < 0 && diff_nanos > 0) {
    diff_ns_sec += 1;
  }
  const int64_t s = diff_ns_sec;
  const bool de = is_german();
  // A moment in the future gives a negative count and lands here too.
  if (s < 60) return de ? "gerade eben" : "just now";
  if (s < 3600) return fmt::format(fmt::runtime(de ? "vor {} Min." : "{} min ago"), s / 60);
  if (s < 86400) return fmt::format(fmt::runtime(de ? "vor {} Std." : "{} h ago"), s / 3600);
  // Days are spans of 86400 seconds, not calendar days: 47 hours still read as one day.
  if (s < 172800) return de ? "vor 1 Tag" : "1 day ago";
  if (s < 604800) return fmt::format(fmt::runtime(de ? "vor {} Tagen" : "{} days ago"), s / 86400);
  return date_text(moment);
}

}  // namespace kvx
