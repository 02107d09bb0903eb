/*
 * Checks the rule for a German language name: the part before the first separator must be exactly
 * de in any letter case, so en-DE and dsb-DE do not count.
 */
#include "sys/src/language.hpp"

#include <gtest/gtest.h>

namespace kvx::sys {
namespace {

TEST(DisplayLanguage, GermanIsThePrimaryLanguageOfTheName) {
  const std::pair<const char*, bool> cases[] = {
      {"de", true},          {"de-DE", true},   {"DE-at", true},  {"de_CH@euro", true},
      {"de_AT.UTF-8", true}, {"de:en", true},   {"en-US", false}, {"en-DE", false},
      {"dsb-DE", false},     {"dex_XX", false}, {"d", false},     {"", false},
  };
  for (const auto& [name, german] : cases) EXPECT_EQ(language_name_is_german(name), german) << name;
}

}  // namespace
}  // namespace kvx::sys
