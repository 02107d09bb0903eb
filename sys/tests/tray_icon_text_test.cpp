// The icon's texts are cut to the notification area's limits, counted in
// UTF-16 code units as the system counts them.
#include "sys/src/tray_icon.hpp"

#include <gtest/gtest.h>

namespace kvx::sys {
namespace {

TEST(TrayIconText, CutsAtUtf16UnitsNeverInsideACharacter) {
  const struct {
    std::string text;
    size_t units;
    std::string cut;
  } cases[] = {
      {"abcdef", 3, "abc"},
      {"abc", 10, "abc"},
      {"\xC3\xA4\xC3\xB6\xC3\xBC", 2, "\xC3\xA4\xC3\xB6"},  // one unit each
      {"a\xF0\x9F\x98\x80", 2, "a"},                        // a pair does not fit
      {"a\xF0\x9F\x98\x80", 3, "a\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       2, "a\xEF\xBF\xBD"},  // an invalid byte is one unit
      {"", 5, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_utf16_units(c.text, c.units), c.cut) << c.text;
}

}  // namespace
}  // namespace kvx::sys
