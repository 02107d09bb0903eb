/*
 * Checks the English and German texts for counts, sizes, speeds, durations, dates and relative
 * times. Most tests walk a table of inputs and exact strings, picked at the points where the unit
 * or wording changes. The count text takes its language as an argument, while the date and
 * relative texts follow set_language, which the tests switch through LanguageScope. Date tests
 * also set TZ and must call tzset() before any local date is formed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/src/i18n.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

// Runs a test body with German or English active and restores English.
class LanguageScope {
 public:
  explicit LanguageScope(bool german) {
    set_language(german ? Language::German : Language::English);
  }
  // Sets English, not the language found on entry, so scopes should follow one another: an inner
  // one that ends leaves English active for the rest of an outer one.
  ~LanguageScope() { set_language(Language::English); }
};

TEST(CountText, ThousandsSeparatorsByLanguage) {
  struct Case {
    uint64_t n;
    const char* en;
    const char* de;
  } cases[] = {{0, "0", "0"},
               {999, "999", "999"},
               {1000, "1,000", "1.000"},
               {1234567, "1,234,567", "1.234.567"},
               {UINT64_MAX, "18,446,744,073,709,551,615", "18.446.744.073.709.551.615"}};
  for (const auto& c : cases) {
    EXPECT_EQ(format_count(c.n, false), c.en);
    EXPECT_EQ(format_count(c.n, true), c.de);
  }
}

TEST(SizeText, UnitsAndDecimals) {
  LanguageScope de(true);  // the decimal mark stays a point in German too
  // The unit is chosen before rounding: 1048575 / 1024 is 1023.999, shown as 1024 KB and not 1.00
  // MB. TB is the largest unit, so 2^50 bytes stay 1024 TB.
  struct Case {
    uint64_t bytes;
    const char* text;
  } cases[] = {{0, "0 B"},
               {1023, "1023 B"},
               {1024, "1.00 KB"},
               {1536, "1.50 KB"},
               {10240, "10.0 KB"},
               {102400, "100 KB"},
               {1048575, "1024 KB"},
               {1048576, "1.00 MB"},
               {1073741824, "1.00 GB"},
               {1ull << 40, "1.00 TB"},
               {1ull << 50, "1024 TB"},
               {UINT64_MAX, "16777216 TB"}};
  for (const auto& c : cases) EXPECT_EQ(human_size(c.bytes), c.text) << c.bytes;
}

TEST(SpeedAndDurationTexts, RoundingAndBounds) {
  EXPECT_EQ(speed_text(-5), "0 B/s");
  EXPECT_EQ(speed_text(std::nan("")), "0 B/s");
  EXPECT_EQ(speed_text(1023.9), "1023 B/s");
  EXPECT_EQ(speed_text(1.5 * 1024 * 1024), "1.50 MB/s");
  EXPECT_EQ(speed_text(1e300), "16777216 TB/s");

  // Durations round to the nearest second before they are split, so 3599.5 becomes 3600 and gains
  // an hour field.
  struct Case {
    double s;
    const char* text;
  } cases[] = {{-3, "0:00"},   {std::nan(""), "0:00"}, {59.4, "0:59"},      {59.5, "1:00"},
               {725, "12:05"}, {3599.4, "59:59"},      {3599.5, "1:00:00"}, {97389, "27:03:09"}};
  for (const auto& c : cases) EXPECT_EQ(duration_text(c.s), c.text) << c.s;
}

class DateTexts : public ::testing::Test {
 protected:
  void SetUp() override { tzset(); }
  // Runs after the locals of the test body are destroyed, so tzset() reads TZ as it stands once
  // the ScopedEnv is gone.
  void TearDown() override { tzset(); }
};

TEST_F(DateTexts, LocalDateInBothLanguages) {
  // Central European time in the form both C libraries read (no daylight
  // saving on the dates below).
  testing::ScopedEnv tz("TZ", "CET-1CEST");
  tzset();
  DateTime t = *parse_date_time("2025-12-31T23:30:00Z");
  {
    LanguageScope de(true);
    EXPECT_EQ(date_text(t), "1. Jan. 2026");  // east of UTC it is already the next year
    EXPECT_EQ(date_text(*parse_date_time("2025-03-05T10:00:00Z")), "5. März 2025");
  }
  LanguageScope en(false);
  EXPECT_EQ(date_text(t), "Jan 1, 2026");
  EXPECT_EQ(date_text(*parse_date_time("2025-03-05T10:00:00Z")), "Mar 5, 2025");
}

TEST_F(DateTexts, RelativeTimeBounds) {
  testing::ScopedEnv tz("TZ", "UTC");
  tzset();
  const DateTime now = *parse_date_time("2025-03-20T12:00:00Z");
  // With extra_nanos the time goes back one more whole second and then forward by the remainder:
  // 59 s and 900,000,000 ns give now - 60 s plus 100,000,000 ns, which is 59.9 s ago.
  auto ago = [&](int64_t s, uint32_t extra_nanos = 0) {
    DateTime m{now.seconds - s, 0};
    if (extra_nanos) m = DateTime{now.seconds - s - 1, 1'000'000'000 - extra_nanos};
    return relative_time_text(m, now);
  };
  struct Case {
    int64_t s;
    const char* en;
    const char* de;
  } cases[] = {{-100, "just now", "gerade eben"},        {59, "just now", "gerade eben"},
               {60, "1 min ago", "vor 1 Min."},          {3599, "59 min ago", "vor 59 Min."},
               {3600, "1 h ago", "vor 1 Std."},          {86399, "23 h ago", "vor 23 Std."},
               {86400, "1 day ago", "vor 1 Tag"},        {172799, "1 day ago", "vor 1 Tag"},
               {172800, "2 days ago", "vor 2 Tagen"},    {604799, "6 days ago", "vor 6 Tagen"},
               {604800, "Mar 13, 2025", "13. März 2025"}};
  for (const auto& c : cases) {
    {
      LanguageScope en(false);
      EXPECT_EQ(ago(c.s), c.en) << c.s;
    }
    LanguageScope de(true);
    EXPECT_EQ(ago(c.s), c.de) << c.s;
  }
  LanguageScope en(false);
  // 59.9 seconds ago is still "just now": seconds are truncated.
  EXPECT_EQ(ago(59, 900'000'000), "just now");
}

}  // namespace
}  // namespace kvx
