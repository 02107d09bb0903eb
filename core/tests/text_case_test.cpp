#include "core/src/text_case.hpp"

#include <gtest/gtest.h>

namespace kvx {
namespace {

TEST(TextCase, LowerCaseOfTextsAndOfSingleCharacters) {
  struct Case {
    std::string text, lower;
  } cases[] = {
      {"Plain ASCII 42", "plain ascii 42"},
      {"ÄPFEL Straße", "äpfel straße"},
      {"İ", "i\u0307"},  // one character becomes two
      {"ΟΔΟΣ", "οδος"},  // a final sigma in a word
      {"ẞ", "ß"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(unicode_lower(c.text), c.lower) << c.text;

  std::string out;
  for (char32_t cp : {U'A', U'z', U'Σ', U'İ', U'-'}) append_lower(out, cp);
  EXPECT_EQ(out, "azσi\u0307-");
}

TEST(TextCase, UpperCaseOfTexts) {
  struct Case {
    std::string text, upper;
  } cases[] = {
      {"Install 2 apps", "INSTALL 2 APPS"},
      {"Schließen", "SCHLIESSEN"},  // one character becomes two
      {"über – éclair…", "ÜBER – ÉCLAIR…"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(unicode_upper(c.text), c.upper) << c.text;
}

}  // namespace
}  // namespace kvx

namespace kvx {
namespace {

// The in-place search gives what lowering the whole text and searching does.
TEST(ContainsLowered, AgreesWithTheFullLowerCase) {
  const struct {
    std::string text, query;
    bool hit;
  } cases[] = {
      {"Photo Editor", "editor", true},
      {"Photo Editor", "ditr", false},
      {"Photo Editor", "", true},
      {"abc", "abcd", false},
      {"Straße und Weg", "straße", true},
      {"STRAẞE", "straße", true},  // capital sharp s lowers to ß
      {"STRASSE", "straße", false},
      {"İstanbul", "i\xCC\x87stanbul", true},  // İ lowers to i + U+0307
      {"İstanbul", "istanbul", false},
      {"Über Äpfel", "äpfel", true},
      {"ΟΔΟΣ", "οδος", true},  // final sigma
      {"ΟΔΟΣ", "οδοσ", false},
      {"\xFF broken Name", "name", true},
      {"KELVIN \u212A", "kelvin k", true},  // the Kelvin sign lowers to k
      {"plain", "\xC3\xA4", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(contains_lowered(c.text, c.query), c.hit) << c.text << " / " << c.query;
    EXPECT_EQ(contains_lowered(c.text, c.query),
              unicode_lower(c.text).find(c.query) != std::string::npos)
        << c.text << " / " << c.query;
  }
}

}  // namespace
}  // namespace kvx
