/*
 * Checks the choice of language, the names it is stored under, the pick between an English and a
 * German text, and the filling of "{}" places. The active language is a single flag for the whole
 * process, so the tests that switch it use the LanguageTest fixture. Names and placeholders do not
 * depend on the flag and are plain tests.
 */
#include "core/src/i18n.hpp"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

// Restores English after each test: the flag is process-wide.
class LanguageTest : public ::testing::Test {
 protected:
  // googletest calls this even after a failed assertion, so a test that stops while German is
  // active does not affect the next one.
  void TearDown() override { set_language(Language::English); }
};

TEST_F(LanguageTest, ExplicitChoicesSetTheFlag) {
  set_language(Language::German);
  EXPECT_TRUE(is_german());
  set_language(Language::English);
  EXPECT_FALSE(is_german());
}

TEST_F(LanguageTest, OnlyTheAutoLabelFollowsTheActiveLanguage) {
  set_language(Language::English);
  EXPECT_EQ(language_choice_label(Language::Auto), "Automatic (system language)");
  EXPECT_EQ(language_choice_label(Language::English), "English");
  EXPECT_EQ(language_choice_label(Language::German), "Deutsch");
  set_language(Language::German);
  EXPECT_EQ(language_choice_label(Language::Auto), "Automatisch (Systemsprache)");
  EXPECT_EQ(language_choice_label(Language::English), "English");
  EXPECT_EQ(language_choice_label(Language::German), "Deutsch");
}

TEST_F(LanguageTest, PickLocalizedTakesAGivenGermanTextEvenWhenEmpty) {
  set_language(Language::German);
  EXPECT_EQ(pick_localized("Install", "Installieren"), "Installieren");
  // An empty German text is a given one and wins; only a missing one falls back to English.
  EXPECT_EQ(pick_localized("Install", ""), "");
  EXPECT_EQ(pick_localized("Install", std::nullopt), "Install");
  // Texts pass untrimmed.
  EXPECT_EQ(pick_localized(" a ", " b "), " b ");
  set_language(Language::English);
  EXPECT_EQ(pick_localized("Install", ""), "Install");
  EXPECT_EQ(pick_localized("Install", "Installieren"), "Install");
}

TEST(LanguageName, StoredNamesRoundTripAndNothingElseParses) {
  for (Language l : {Language::Auto, Language::English, Language::German})
    EXPECT_EQ(parse_language(language_name(l)), l);
  EXPECT_EQ(language_name(Language::Auto), "Auto");
  EXPECT_EQ(language_name(Language::English), "English");
  EXPECT_EQ(language_name(Language::German), "German");
  // Stored names must match exactly, in case and without blanks. The label "Deutsch" is for
  // display and is not accepted as a name.
  for (const char* bad : {"", "auto", "GERMAN", "Deutsch", " German", "German "})
    EXPECT_EQ(parse_language(bad), std::nullopt) << bad;
}

TEST(FillPlaceholders, Cases) {
  struct Case {
    std::string text;
    std::vector<std::string> args;
    std::string want;
  };
  // Places without an argument stay as they are, and surplus arguments are ignored. Inserted text
  // is not searched again: "{}{}" with "{}" and "x" gives "{}x". Doubled braces are no escape, so
  // "{{}}" with "a" gives "{a}".
  const Case cases[] = {
      {"{} of {}", {"a", "b"}, "a of b"},
      {"{} of {}", {"a"}, "a of {}"},
      {"{} of {}", {"a", "b", "c"}, "a of b"},
      {"{{}}", {"a"}, "{a}"},
      {"", {"a", "b"}, ""},
      {"{}", {"{}"}, "{}"},
      {"{}{}", {"{}", "x"}, "{}x"},
      {"no places", {"a"}, "no places"},
      {"{0} and {name} and {", {"a"}, "{0} and {name} and {"},
      {"}{}{", {"a"}, "}a{"},
      {"{}", {}, "{}"},
      {"{}", {""}, ""},
      {"a{}b{}c{}", {"1", "2", "3"}, "a1b2c3"},
  };
  for (const Case& c : cases) EXPECT_EQ(fill_placeholders(c.text, c.args), c.want) << c.text;
}

TEST(FillPlaceholders, ArgumentsOfAnyTypeWithATextForm) {
  std::string name = "Editor";
  std::string_view version = "1.2.0";
  EXPECT_EQ(fill_placeholders("{} {} ({} of {})", name, version, 3, std::size_t{10}),
            "Editor 1.2.0 (3 of 10)");
  // Both ends of the 64-bit range must come out in full, and the std::uint8_t as the number 7, not
  // as a character.
  EXPECT_EQ(fill_placeholders("{}|{}|{}", std::numeric_limits<std::int64_t>::min(),
                              std::numeric_limits<std::uint64_t>::max(), std::uint8_t{7}),
            "-9223372036854775808|18446744073709551615|7");
  EXPECT_EQ(fill_placeholders("{} left", 1234567), "1234567 left");
  EXPECT_EQ(fill_placeholders("{} downloaded", "12.5 MB"), "12.5 MB downloaded");
  EXPECT_EQ(fill_placeholders("{} and {}", "only"), "only and {}");
  EXPECT_EQ(fill_placeholders("plain"), "plain");
  // A braced list has no type a template could deduce, so this calls the form that takes a list,
  // as the table above does.
  EXPECT_EQ(fill_placeholders("{}", {"from", "a list"}), "from");
}

}  // namespace
}  // namespace kvx
