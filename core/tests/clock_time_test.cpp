/*
 * Runs a table of strings through parse_clock_time and compares each result with the expected hour
 * and minute, or with no value. The rows cover range limits, signs, white space, missing parts and
 * overflow.
 */
#include "core/src/clock_time.hpp"

#include <gtest/gtest.h>

namespace kvx {
namespace {

TEST(ClockTime, ReadsHoursAndMinutesOrNothing) {
  struct Case {
    std::string_view text;
    std::optional<ClockTime> expected;
  };
  // Number size matters as well as range: 4294967296 is 2^32 and would wrap to hour 0 in 32 bits,
  // so that row expects nothing rather than 0:00. Leading zeros do not count as size, so
  // "0007:0030" is 7:30.
  const Case cases[] = {
      {"3:00", ClockTime{3, 0}},
      {"23:59", ClockTime{23, 59}},
      {"0:0", ClockTime{0, 0}},
      {"24:00", std::nullopt},
      {"12:60", std::nullopt},
      {"7:5", ClockTime{7, 5}},
      {" 07 : 05 ", ClockTime{7, 5}},
      {"7 : 30", ClockTime{7, 30}},
      {"+7:+05", ClockTime{7, 5}},
      {"-1:00", std::nullopt},
      {"7:-5", std::nullopt},
      {"+:30", std::nullopt},
      {"7:-", std::nullopt},
      {"++7:30", std::nullopt},
      {"7", std::nullopt},
      {"7:", std::nullopt},
      {":30", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"7:30:00", std::nullopt},
      {"7.30", std::nullopt},
      {"7h30", std::nullopt},
      {"7 3:00", std::nullopt},
      {"0007:0030", ClockTime{7, 30}},
      {"4294967296:00", std::nullopt},
      {"4294967295:00", std::nullopt},
      {"7:99999999999999999999", std::nullopt},
      // Arabic-Indic digits are digits, but not ASCII ones.
      {"\u0667:\u0663\u0660", std::nullopt},
      // Unicode white space around the text and around each side.
      {"\u3000\u00a07\u2003:\u202f30\u0085", ClockTime{7, 30}},
      {"\t7:30\r\n", ClockTime{7, 30}},
      // A zero-width space is no white space.
      {"\u200b7:30", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = parse_clock_time(c.text);
    EXPECT_EQ(got.has_value(), c.expected.has_value()) << "'" << c.text << "'";
    // EXPECT_EQ lets the test run on after a mismatch, so both optionals must hold a value before
    // they are dereferenced.
    if (got && c.expected) {
      EXPECT_EQ(got->hour, c.expected->hour) << "'" << c.text << "'";
      EXPECT_EQ(got->minute, c.expected->minute) << "'" << c.text << "'";
    }
  }
}

}  // namespace
}  // namespace kvx
