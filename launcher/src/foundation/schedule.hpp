// The daily automatic update: whether today's run is due, schedule.txt that
// remembers the day of the last started run, and unattended.json, the report
// of a run without a window that the notification-area helper shows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/error.hpp"
#include "core/src/datetime.hpp"
#include "launcher/src/foundation/paths.hpp"
#include "launcher/src/foundation/settings.hpp"

namespace kvx {

// A calendar date of the local time zone.
struct LocalDate {
  int32_t year = 1970;
  uint32_t month = 1;  // 1 .. 12
  uint32_t day = 1;    // 1 .. 31

  friend bool operator==(const LocalDate&, const LocalDate&) = default;
};

// A local date and time of day; seconds are kept but the schedule ignores
// them.
struct LocalDateTime {
  LocalDate date{};
  uint32_t hour = 0;
  uint32_t minute = 0;
  uint32_t second = 0;
};

// The current local date and time, from the system clock and time zone.
LocalDateTime local_now();

// "2025-03-07": four-digit year, two-digit month and day.
std::string format_local_date(const LocalDate& date);
// Reads a year-month-day date joined by hyphens (month and day of one or two
// digits); none unless it names a real calendar date.
std::optional<LocalDate> parse_local_date(std::string_view text);

// <data folder>/schedule.txt and <data folder>/unattended.json
std::filesystem::path schedule_path(const Paths& paths);
std::filesystem::path report_path(const Paths& paths);

// Whether the daily run is due at `now`: automatic updates on, a valid daily
// time that has come today (hours and minutes; seconds do not count), and no
// run started yet today according to schedule.txt. A run missed while the
// computer was off thus starts at the first check after the time that day.
bool schedule_due(const Settings& settings, const Paths& paths, const LocalDateTime& now);
// The same at the current local time.
bool schedule_due(const Settings& settings, const Paths& paths);

// The date in schedule.txt; none for a missing, unreadable or unrecognised
// file, without any message.
std::optional<LocalDate> read_schedule(const Paths& paths);

// Records that today's run was started. Called before the run starts, so a
// run that fails or is cut short is not started again the same day. A failed
// write is logged; the caller is not told.
void mark_schedule_done(const Paths& paths, const LocalDate& today);
// The same with today's local date.
void mark_schedule_done(const Paths& paths);

// The report of an unattended "--update-all" run.
struct Report {
  // When the run finished; none when it failed as a whole.
  std::optional<DateTime> finished_at{};
  std::vector<std::string> updated{};     // "<name> <new version>"
  std::vector<std::string> needs_user{};  // "<name> <version>": needs administrator rights
  // "<name> <version>: <error chain>", or the one error chain of a run that
  // failed as a whole.
  std::vector<std::string> failed{};

  friend bool operator==(const Report&, const Report&) = default;
};

// Writes unattended.json. A failed write is logged; the caller is not told.
void save_report(const Report& report, const Paths& paths);

// Reads the bytes of unattended.json: unknown keys are ignored; a key given
// twice, a missing array, a value of the wrong type or anything after the
// object is an error.
Result<Report> parse_report(std::string_view bytes);

}  // namespace kvx
