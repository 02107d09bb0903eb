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
