/*
 * Checks whether the locale settings ask for German, first with values passed straight to the
 * deciding function, then through the real environment variables.
 */
#include "sys/src/language.hpp"

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace kvx::sys {
namespace {

TEST(DisplayLanguage, FollowsTheLocaleVariablesInOrder) {
  // A nullptr is a variable that is not set. LC_ALL goes before LC_MESSAGES and that before LANG,
  // with an empty value passed over: "", de_DE.UTF-8, en_US.UTF-8 gives German. The first entry of
  // LANGUAGE decides, so "en:de" is not German even with a German LANG. "dex_XX" shows that a mere
  // prefix "de" is not enough.
  struct Case {
    const char *language, *lc_all, *lc_messages, *lang;
    bool german;
  } cases[] = {
      {nullptr, nullptr, nullptr, "de_AT.UTF-8", true},
      {nullptr, nullptr, nullptr, "de_CH@euro", true},
      {nullptr, nullptr, nullptr, "de", true},
      {nullptr, nullptr, nullptr, "fr_FR.UTF-8", false},
      {nullptr, nullptr, nullptr, "dex_XX", false},
      {nullptr, nullptr, nullptr, nullptr, false},
      {nullptr, "en_US.UTF-8", nullptr, "de_DE.UTF-8", false},
      {nullptr, "", "de_DE.UTF-8", "en_US.UTF-8", true},
      {"de:en", nullptr, nullptr, "en_US.UTF-8", true},
      {"en:de", nullptr, nullptr, "de_DE.UTF-8", false},
      // LANGUAGE does not count while the locale is C.
      {"de", nullptr, nullptr, "C", false},
      {"de", nullptr, nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(locale_names_german(c.language, c.lc_all, c.lc_messages, c.lang), c.german)
        << (c.language ? c.language : "-") << " " << (c.lc_all ? c.lc_all : "-") << " "
        << (c.lc_messages ? c.lc_messages : "-") << " " << (c.lang ? c.lang : "-");
  }
}

TEST(DisplayLanguage, ReadsTheEnvironment) {
  testing::ScopedEnv a("LANGUAGE", std::nullopt), b("LC_ALL", std::nullopt),
      c("LC_MESSAGES", std::nullopt), d("LANG", "de_AT.UTF-8");
  EXPECT_TRUE(display_language_is_german());
  // LANG is still de_AT.UTF-8, so the answer changes only because LC_ALL outranks it.
  testing::ScopedEnv e("LC_ALL", "fr_FR.UTF-8");
  EXPECT_FALSE(display_language_is_german());
}

}  // namespace
}  // namespace kvx::sys
