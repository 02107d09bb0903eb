// Letter case and letters-and-digits from the generated Unicode tables: the
// cases where a simple table lookup would go wrong.
#include "core/src/unicode_tables.hpp"

#include <gtest/gtest.h>

#include "base/src/utf8.hpp"
#include "core/src/text_case.hpp"

namespace kvx {
namespace {

TEST(UnicodeCase, TextsWithContextRulesAndMappingsOfSeveralCharacters) {
  struct Case {
    std::string text, lower, upper;
  } cases[] = {
      // Capital sigma: final after a cased letter unless one follows;
      // case-ignorable characters (accents, apostrophes) are looked through.
      {"ΟΔΟΣ ΚΑΙ", "οδος και", "ΟΔΟΣ ΚΑΙ"},
      {"ΑΣΑ", "ασα", "ΑΣΑ"},
      {"Σ", "σ", "Σ"},
      {"1Σ", "1σ", "1Σ"},
      {"ΑΣ.", "ας.", "ΑΣ."},
      {"ΑΣ\u0301", "ας\u0301", "ΑΣ\u0301"},
      {"Α'Σ", "α'ς", "Α'Σ"},
      {"ΑΣ'Α", "ασ'α", "ΑΣ'Α"},
      {"ΑΣΣ", "ασς", "ΑΣΣ"},
      {"Α\xFFΣ", "α\uFFFDσ", "Α\uFFFDΣ"},  // a bad byte is no letter
      {"ΑΣ\xFF", "ας\uFFFD", "ΑΣ\uFFFD"},
      {"σ ς", "σ ς", "Σ Σ"},
      // Several characters from one.
      {"İ", "i\u0307", "İ"},
      {"Straße ẞ", "straße ß", "STRASSE ẞ"},
      {"ﬁ ﬃ", "ﬁ ﬃ", "FI FFI"},
      {"ŉ", "ŉ", "ʼN"},
      {"\u0390", "\u0390", "\u0399\u0308\u0301"},
      // Greek with ypogegrammeni: the capital takes a separate iota.
      {"ᾳ ᾼ ᾀ", "ᾳ ᾳ ᾀ", "ΑΙ ΑΙ ἈΙ"},
      {"\u0345", "\u0345", "Ι"},
      // One-to-one mappings away from the usual places.
      {"\u212A", "k", "\u212A"},  // Kelvin sign
      {"ǅ", "ǆ", "Ǆ"},            // a title-case letter
      {"µ", "µ", "Μ"},            // micro sign
      // Beyond the BMP.
      {"𐐀𐐨", "𐐨𐐨", "𐐀𐐀"},                    // Deseret
      {"𞤀𞤢", "𞤢𞤢", "𞤀𞤀"},  // Adlam
      {"𝐀", "𝐀", "𝐀"},                       // a mathematical letter has no case
      // Malformed bytes: one U+FFFD per maximal subpart.
      {"A\xE2\x82"
       "B",
       "a\uFFFDb", "A\uFFFDB"},
      {"\xF0\x9F\x98", "\uFFFD", "\uFFFD"},
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD", "\uFFFD\uFFFD\uFFFD"},  // a surrogate
      {"\xC0\xAF", "\uFFFD\uFFFD", "\uFFFD\uFFFD"},
      {"Ä\x80", "ä\uFFFD", "Ä\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unicode_lower(c.text), c.lower) << c.text;
    EXPECT_EQ(unicode_upper(c.text), c.upper) << c.text;
  }
}

TEST(UnicodeCase, SingleCharactersLowerWithoutContext) {
  std::string out;
  for (char32_t cp : {U'Σ', U'İ', U'\u212A', U'𐐀'}) append_lower(out, cp);
  EXPECT_EQ(out, "σi\u0307k𐐨");
  // No character: a surrogate becomes U+FFFD, a value past U+10FFFF nothing.
  out.clear();
  for (char32_t cp : {char32_t{0xD800}, char32_t{0x110000}, char32_t{0xFFFFFFFF}})
    append_lower(out, cp);
  EXPECT_EQ(out, "\uFFFD");
  EXPECT_EQ(simple_lower(U'İ'), U'i');
  EXPECT_EQ(simple_upper(U'ß'), U'ß');
  EXPECT_EQ(simple_upper(U'ǆ'), U'Ǆ');
}

// The search of an ASCII query skips non-ASCII characters but these two,
// the only ones whose lower case holds ASCII letters.
TEST(UnicodeCase, OnlyTwoCharactersLowerToAscii) {
  std::vector<char32_t> found;
  for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
    std::string lower;
    append_lower(lower, cp);
    for (char c : lower)
      if (static_cast<unsigned char>(c) < 0x80) {
        found.push_back(cp);
        break;
      }
  }
  EXPECT_EQ(found, (std::vector<char32_t>{0x130, 0x212A}));
}

TEST(UnicodeCase, SearchInTextsWithFinalSigmaAndBadBytes) {
  const struct {
    std::string text, query;
    bool hit;
  } cases[] = {
      {"ΟΔΟΣ", "ς", true},
      {"ΟΔΟΣ", "σ", false},
      {"ΟΔΟΣ\u0301", "ς\u0301", true},
      {"Ä\xE2\x82Ö", "ä\uFFFDö", true},
      {"Ä\xE2\x82Ö", "ä\uFFFD\uFFFDö", false},
      {"ﬁle", "file", false},  // no folding: lower case only
  };
  for (const auto& c : cases)
    EXPECT_EQ(contains_lowered(c.text, c.query), c.hit) << c.text << " / " << c.query;
}

TEST(UnicodeProperties, LettersAndDigitsOfEveryCategory) {
  const struct {
    char32_t cp;
    bool alphanumeric;
  } cases[] = {
      {U'A', true},       // Lu
      {U'ß', true},       // Ll
      {U'ǅ', true},       // Lt
      {0x02B0, true},     // Lm
      {U'中', true},      // Lo
      {0x20000, true},    // Lo, in a range of UnicodeData.txt
      {0x0345, true},     // Mn, but Alphabetic
      {0x0903, true},     // Mc, Alphabetic
      {0x0301, false},    // Mn
      {U'7', true},       // Nd
      {0x0663, true},     // Nd, Arabic-Indic three
      {0x1D7CE, true},    // Nd, mathematical bold zero
      {0x216B, true},     // Nl, Roman numeral twelve
      {0x12400, true},    // Nl, cuneiform
      {U'²', true},       // No
      {U'½', true},       // No
      {0x2460, true},     // No, circled one
      {U'_', false},      // Pc
      {U'-', false},      // Pd
      {U'+', false},      // Sm
      {U'€', false},      // Sc
      {U'©', false},      // So
      {0x1F600, false},   // So, an emoji
      {0x3000, false},    // Zs
      {0x0009, false},    // Cc
      {0x200D, false},    // Cf
      {0xE000, false},    // Co
      {0x0378, false},    // Cn, unassigned
      {0xE0100, false},   // Mn, a variation selector
      {0x10FFFF, false},  // Cn
      {0x110000, false},  // no code point
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_alphanumeric(c.cp), c.alphanumeric) << std::hex << static_cast<uint32_t>(c.cp);
}

TEST(UnicodeProperties, CasedAndCaseIgnorable) {
  EXPECT_TRUE(is_cased(U'a'));
  EXPECT_TRUE(is_cased(0x2160));  // a Roman numeral
  EXPECT_TRUE(is_cased(0x02B0));  // a modifier letter, also case-ignorable
  EXPECT_FALSE(is_cased(U'中'));
  EXPECT_TRUE(is_case_ignorable(U'\''));
  EXPECT_TRUE(is_case_ignorable(0x0301));
  EXPECT_TRUE(is_case_ignorable(0xE0001));  // a language tag
  EXPECT_FALSE(is_case_ignorable(U'a'));
  EXPECT_FALSE(is_case_ignorable(0xFFFD));
}

}  // namespace
}  // namespace kvx
