/*
 * Decides whether the daily update run is due and keeps the two small files around it. The due
 * check sets the clock against the time in the settings and against the date read back from
 * schedule.txt, so that file is the only memory between checks. Whoever starts a run must record
 * the day first, or the next check that day is true again. The report uses one table of JSON
 * fields for writing and reading.
 */
#include "launcher/src/foundation/schedule.hpp"

#include <ctime>

#include "base/src/files.hpp"
#include "base/src/utf8.hpp"
#include "core/src/json.hpp"
#include "core/src/json_write.hpp"
#include "core/src/logger.hpp"

namespace kvx::json {

// Ties each JSON key to its member for save_report and parse_report alike, so renaming a required
// key makes reports already on disk unreadable.
template <>
struct Record<Report> {
  static constexpr std::string_view name = "Report";
  static constexpr auto fields = std::make_tuple(
      optional("finished_at", &Report::finished_at), required("updated", &Report::updated),
      required("needs_user", &Report::needs_user), required("failed", &Report::failed));
};

}  // namespace kvx::json

namespace kvx {
namespace {

constexpr std::string_view kTarget = "kvx_launcher::schedule";

// Digits only, between `min_digits` and `max_digits` of them.
std::optional<uint32_t> read_digits(std::string_view s, size_t min_digits, size_t max_digits) {
  if (s.size() < min_digits || s.size() > max_digits) return std::nullopt;
  // Nine digits, the largest max_digits used here, give at most 999999999, which fits uint32_t and
  // also the int32_t year, so the sum cannot overflow.
  uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  return v;
}

bool is_leap(int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// m must be 1 to 12, since it indexes the table. February of 2024 gives 29, of 1900 gives 28.
uint32_t days_in_month(int64_t y, uint32_t m) {
  static constexpr uint32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

}  // namespace

LocalDateTime local_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  LocalDateTime now;
  now.date = {static_cast<int32_t>(tm.tm_year + 1900), static_cast<uint32_t>(tm.tm_mon + 1),
              static_cast<uint32_t>(tm.tm_mday)};
  now.hour = static_cast<uint32_t>(tm.tm_hour);
  now.minute = static_cast<uint32_t>(tm.tm_min);
  // A leap second counts as the last second of its minute.
  now.second = static_cast<uint32_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
  return now;
}

std::string format_local_date(const LocalDate& date) {
  return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

std::optional<LocalDate> parse_local_date(std::string_view text) {
  size_t first = text.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  size_t second = text.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  // A third hyphen ends up in the day part, where read_digits refuses it: "2025-03-07-1" fails,
  // while "2025-3-7" passes.
  auto year = read_digits(text.substr(0, first), 1, 9);
  auto month = read_digits(text.substr(first + 1, second - first - 1), 1, 2);
  auto day = read_digits(text.substr(second + 1), 1, 2);
  if (!year || !month || !day) return std::nullopt;
  // The month is tested before days_in_month uses it as an index.
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month))
    return std::nullopt;
  return LocalDate{static_cast<int32_t>(*year), *month, *day};
}

std::filesystem::path schedule_path(const Paths& paths) {
  return paths.dir / "schedule.txt";
}

std::filesystem::path report_path(const Paths& paths) {
  return paths.dir / "unattended.json";
}

bool schedule_due(const Settings& settings, const Paths& paths, const LocalDateTime& now) {
  if (!settings.auto_update_time) return false;
  auto time = parse_clock_time(*settings.auto_update_time);
  if (!time || !settings.auto_update) return false;
  // Only a run already started today counts; a date in the future (the
  // clock was put back) does not hold today's run off.
  if (read_schedule(paths) == now.date) return false;
  // With 14:30 set, 14:29 is too early, 14:30 is due, and 15:00 is due by its hour alone.
  return now.hour > time->hour || (now.hour == time->hour && now.minute >= time->minute);
}

bool schedule_due(const Settings& settings, const Paths& paths) {
  return schedule_due(settings, paths, local_now());
}

std::optional<LocalDate> read_schedule(const Paths& paths) {
  auto bytes = read_file(schedule_path(paths));
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  // Without the trim, a line break after the date would count as part of the day, the date would
  // be refused and today's run would seem not yet started.
  return parse_local_date(trim_unicode(*bytes));
}

void mark_schedule_done(const Paths& paths, const LocalDate& today) {
  if (auto st = write_file_atomic(schedule_path(paths), format_local_date(today)); !st)
    log_warn(kTarget, "cannot save the update schedule: {}", st.error().chain_text());
}

void mark_schedule_done(const Paths& paths) {
  mark_schedule_done(paths, local_now().date);
}

void save_report(const Report& report, const Paths& paths) {
  // The file is touched only if the JSON text could be made; st carries the failure of either
  // step.
  Status st = json::write_document(report).and_then(
      [&](const std::string& text) { return write_file_atomic(report_path(paths), text); });
  if (!st) log_warn(kTarget, "cannot save the update report: {}", st.error().chain_text());
}

Result<Report> parse_report(std::string_view bytes) {
  return json::read<Report>(bytes);
}

}  // namespace kvx
