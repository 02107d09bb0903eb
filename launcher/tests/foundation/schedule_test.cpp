/*
 * Checks when the daily update run is due and how its date and its report are kept on disk.
 * schedule_due compares a given local time with the chosen time and with the date in the schedule
 * file; mark_schedule_done writes that date and so holds off further runs that day. The report is
 * a JSON file that save_report writes and parse_report reads. Times are passed in, except in the
 * one test that reads the real clock. Failed saves show up in the captured log.
 */
#include "launcher/src/foundation/schedule.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using ::testing::IsEmpty;
using testing::LogCapture;
using ::testing::StartsWith;
using testing::TempDir;

LocalDateTime at(LocalDate date, uint32_t hour, uint32_t minute, uint32_t second = 0) {
  return LocalDateTime{date, hour, minute, second};
}

// Fixed dates keep the results independent of the day on which the tests run.
constexpr LocalDate kToday{2025, 3, 7};
constexpr LocalDate kTomorrow{2025, 3, 8};

// The time stays raw text here, so that tests can pass values that are no clock time.
Settings daily(std::optional<std::string> time, bool on = true) {
  Settings s;
  s.auto_update = on;
  s.auto_update_time = std::move(time);
  return s;
}

class ScheduleTest : public ::testing::Test {
 protected:
  void write_schedule(const std::string& text) { testing::write_file(schedule_path(paths), text); }

  // Must stay ahead of paths, whose initializer uses it.
  TempDir tmp;
  Paths paths{tmp / "KVX Launcher", tmp / "Launcher"};
  // Captures from before the test body to its end, so an empty log there means that no step
  // warned.
  LogCapture log;
};

TEST_F(ScheduleTest, DueOnceADayFromTheChosenTime) {
  const Settings s = daily("7:30");
  EXPECT_FALSE(schedule_due(s, paths, at(kToday, 0, 0)));
  // The last second before the time: seconds do not round the minute up.
  EXPECT_FALSE(schedule_due(s, paths, at(kToday, 7, 29, 59)));
  EXPECT_TRUE(schedule_due(s, paths, at(kToday, 7, 30, 0)));
  EXPECT_TRUE(schedule_due(s, paths, at(kToday, 7, 45)));
  EXPECT_TRUE(schedule_due(s, paths, at(kToday, 8, 0)));
  EXPECT_TRUE(schedule_due(s, paths, at(kToday, 23, 59, 59)));

  // From here on the recorded date decides: today is held off until midnight, and tomorrow is due
  // again at 7:30, not before.
  mark_schedule_done(paths, kToday);
  EXPECT_EQ(testing::read_file(schedule_path(paths)), "2025-03-07");
  EXPECT_EQ(read_schedule(paths), kToday);
  EXPECT_FALSE(schedule_due(s, paths, at(kToday, 7, 30)));
  EXPECT_FALSE(schedule_due(s, paths, at(kToday, 23, 59)));
  EXPECT_FALSE(schedule_due(s, paths, at(kTomorrow, 7, 29)));
  EXPECT_TRUE(schedule_due(s, paths, at(kTomorrow, 7, 30)));
  // A run missed on earlier days starts at the first check after the time.
  EXPECT_TRUE(schedule_due(s, paths, at({2025, 3, 20}, 19, 0)));
  EXPECT_THAT(log.lines(), IsEmpty());
}

// Checked at 23:00, so a valid time up to then is due. "23:00" is due at that very minute, while
// "23:01" is valid but still ahead. "24:00", "7:60" and "7.30" are no times and mean no run,
// without an error.
TEST_F(ScheduleTest, WhenNoDailyRunIsSet) {
  const LocalDateTime evening = at(kToday, 23, 0);
  struct Case {
    Settings settings;
    bool due;
  };
  const Case cases[] = {
      {daily(std::nullopt), false}, {daily("7:30", false), false},
      {daily("24:00"), false},      {daily("7:60"), false},
      {daily(""), false},           {daily("7.30"), false},
      {daily(" 7 : 30 "), true},    {daily("+7:30"), true},
      {daily("07:5"), true},        {daily("23:00"), true},
      {daily("23:01"), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(schedule_due(c.settings, paths, evening), c.due)
        << c.settings.auto_update_time.value_or("(none)");
}

TEST_F(ScheduleTest, ScheduleFileIsReadLeniently) {
  const Settings s = daily("7:30");
  struct Case {
    std::string text;
    // Empty when the text is no date. An empty value also differs from kToday, so the loop expects
    // a run then.
    std::optional<LocalDate> date;
  };
  // Blanks around the date are cut off, including the no-break space U+00A0 and the wide space
  // U+3000. The calendar is checked too: February 29 exists in 2024 but not in 2025.
  const Case cases[] = {
      {"2025-03-07", kToday},
      {"2025-03-07\r\n", kToday},
      {"  2025-03-07 \n\n", kToday},
      {"\u00a02025-03-07\u3000", kToday},
      {"2025-3-7", kToday},
      {"2024-02-29", LocalDate{2024, 2, 29}},
      {"2025-02-29", std::nullopt},
      {"2025-13-01", std::nullopt},
      {"2025-00-10", std::nullopt},
      {"2025-03-00", std::nullopt},
      {"2025-03-07T00:00", std::nullopt},
      {"2025/03/07", std::nullopt},
      {"2025-03", std::nullopt},
      {"-2025-03-07", std::nullopt},
      {"2025-03-07-", std::nullopt},
      {"", std::nullopt},
      {"garbage", std::nullopt},
      {"2025-03-07\xff", std::nullopt},
  };
  for (const Case& c : cases) {
    write_schedule(c.text);
    EXPECT_EQ(read_schedule(paths), c.date) << c.text;
    // Only a run recorded for today holds today's run off; a garbled file
    // counts as no run yet.
    EXPECT_EQ(schedule_due(s, paths, at(kToday, 9, 0)), c.date != kToday) << c.text;
  }

  // The clock was put back: a date of tomorrow does not hold today's run off.
  write_schedule("2025-03-08");
  // Dates are compared for being equal, not for which is later.
  EXPECT_TRUE(schedule_due(s, paths, at(kToday, 7, 30)));

  fs::remove(schedule_path(paths));
  EXPECT_FALSE(read_schedule(paths));
  // A folder in the file's place makes reading fail, which counts as no run, just like a missing
  // file, and is not logged either.
  fs::create_directories(schedule_path(paths));
  EXPECT_FALSE(read_schedule(paths));
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST_F(ScheduleTest, ScheduleThatCannotBeSavedIsLoggedAndStaysDue) {
  // A plain file where a parent folder is needed, so the data folder cannot be created.
  testing::write_file(tmp / "blocker", "");
  Paths blocked{tmp / "blocker" / "KVX Launcher", tmp / "Launcher"};
  mark_schedule_done(blocked, kToday);
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], StartsWith("WARN [kvx_launcher::schedule] cannot save the update "
                                   "schedule: "));
  EXPECT_THAT(lines[0], ::testing::HasSubstr("os error"));
  // Nothing was recorded, so the run is still due.
  EXPECT_TRUE(schedule_due(daily("7:30"), blocked, at(kToday, 8, 0)));
}

TEST(LocalDates, TodayIsWrittenAsItsLocalDate) {
  LocalDateTime now = local_now();
  EXPECT_GE(now.date.month, 1u);
  EXPECT_LE(now.date.month, 12u);
  EXPECT_LE(now.hour, 23u);
  EXPECT_LE(now.second, 59u);
  EXPECT_EQ(parse_local_date(format_local_date(now.date)), now.date);
  // The year is padded to four digits: 987 becomes 0987.
  EXPECT_EQ(format_local_date({987, 1, 2}), "0987-01-02");

  TempDir tmp;
  Paths paths{tmp / "KVX Launcher", tmp / "Launcher"};
  // Without a date argument the current local day is recorded.
  mark_schedule_done(paths);
  auto recorded = read_schedule(paths);
  ASSERT_TRUE(recorded);
  // The day may turn between the two readings of the clock.
  LocalDate after = local_now().date;
  EXPECT_TRUE(*recorded == now.date || *recorded == after);
}

// The exact bytes of a saved report: two blanks of indent and no line break at the end. In this
// raw string the backslashes belong to the file, so \" and \n are JSON escapes, while ü stands
// unescaped.
constexpr std::string_view kReportFile = R"({
  "finished_at": "2025-03-07T14:00:00.250Z",
  "updated": [
    "Foto Box 2.1.0",
    "Zeit \"Uhr\" 1.0.0-beta.1"
  ],
  "needs_user": [
    "Mail 3.0.0"
  ],
  "failed": [
    "Büro 1.2.0: download failed: connection refused\nretry later"
  ]
})";

Report sample_report() {
  Report r;
  // 1741356000 seconds are 2025-03-07 14:00:00 UTC, and 250000000 nanoseconds are the .250 in the
  // file.
  r.finished_at = DateTime::from_unix(1741356000, 250000000);
  r.updated = {"Foto Box 2.1.0", "Zeit \"Uhr\" 1.0.0-beta.1"};
  r.needs_user = {"Mail 3.0.0"};
  r.failed = {"Büro 1.2.0: download failed: connection refused\nretry later"};
  return r;
}

TEST_F(ScheduleTest, ReportIsWrittenByteExactAndReadsBack) {
  save_report(sample_report(), paths);
  std::string text = testing::read_file(report_path(paths));
  EXPECT_EQ(text, kReportFile);
  auto back = parse_report(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, sample_report());

  // A report without a finishing time writes null instead of leaving the key out, and an empty
  // list stays on one line.
  Report failed_run;
  failed_run.failed = {"cannot read the catalog: connection refused"};
  save_report(failed_run, paths);
  EXPECT_EQ(testing::read_file(report_path(paths)), R"({
  "finished_at": null,
  "updated": [],
  "needs_user": [],
  "failed": [
    "cannot read the catalog: connection refused"
  ]
})");
  save_report(Report{}, paths);
  EXPECT_EQ(testing::read_file(report_path(paths)),
            "{\n  \"finished_at\": null,\n  \"updated\": [],\n  \"needs_user\": [],\n"
            "  \"failed\": []\n}");
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST_F(ScheduleTest, ReportReading) {
  // 15:00:00.25 at +01:00 is 14:00:00.25 UTC, the same moment as in the sample report. The unknown
  // key is skipped.
  auto extra = parse_report(
      R"({"finished_at": "2025-03-07T15:00:00.25+01:00", "updated": [], "needs_user": [],
          "failed": [], "extra": {"x": [1]}})");
  ASSERT_TRUE(extra) << extra.error().message();
  EXPECT_EQ(extra->finished_at, DateTime::from_unix(1741356000, 250000000));

  // finished_at may be missing, but the three lists may not.
  auto no_time = parse_report(R"({"updated": ["A 1.0.0"], "needs_user": [], "failed": []})");
  ASSERT_TRUE(no_time);
  EXPECT_FALSE(no_time->finished_at);
  EXPECT_EQ(no_time->updated, std::vector<std::string>{"A 1.0.0"});

  // Reading is strict about null or repeated lists, numbers among the texts, a time without an
  // offset, a byte order mark and text after the object.
  const std::string_view invalid[] = {
      "",
      R"({"updated": [], "needs_user": []})",
      R"({"updated": [], "needs_user": [], "failed": null})",
      R"({"updated": [], "needs_user": [], "failed": [], "failed": []})",
      R"({"updated": [1], "needs_user": [], "failed": []})",
      R"({"finished_at": "yesterday", "updated": [], "needs_user": [], "failed": []})",
      R"({"finished_at": "2025-03-07T14:00:00", "updated": [], "needs_user": [], "failed": []})",
      R"({"updated": [], "needs_user": [], "failed": []} [])",
      "\xEF\xBB\xBF{\"updated\": [], \"needs_user\": [], \"failed\": []}",
      R"([])",
  };
  for (std::string_view text : invalid) EXPECT_FALSE(parse_report(text)) << text;
  // The text has 33 characters. Column 34 is just past the closing brace, where it is certain that
  // the field will not come.
  EXPECT_EQ(parse_report(R"({"updated": [], "needs_user": []})").error().message(),
            "missing field `failed` at line 1 column 34");
}

TEST_F(ScheduleTest, ReportThatCannotBeSavedIsLogged) {
  // A folder with something in it cannot be replaced by a file, so the save fails at that last
  // step.
  fs::create_directories(report_path(paths) / "in-the-way");
  save_report(sample_report(), paths);
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], StartsWith("WARN [kvx_launcher::schedule] cannot save the update report: "
                                   "cannot replace "));
}

}  // namespace
}  // namespace kvx
