// The generated Unicode tables against the ICU library they replace: every
// code point, the final-sigma contexts and malformed bytes give the same
// answers. Kept only while ICU is still linked.
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uversion.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/src/utf8.hpp"
#include "core/src/text_case.hpp"
#include "core/src/unicode_tables.hpp"

namespace kvx {
namespace {

std::string icu_lower(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string icu_upper(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

void icu_append_lower(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp >= U'A' && cp <= U'Z' ? cp - U'A' + U'a' : cp);
    return;
  }
  icu::UnicodeString u(static_cast<UChar32>(cp));
  u.toLower(icu::Locale::getRoot());
  u.toUTF8String(out);
}

bool icu_is_alphanumeric(char32_t cp) {
  UChar32 c = static_cast<UChar32>(cp);
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string utf8(char32_t cp) {
  std::string s;
  append_utf8(s, cp);
  return s;
}

std::string hex(std::string_view s) {
  std::string out;
  for (char c : s) out += fmt::format("{:02X} ", static_cast<unsigned char>(c));
  return out;
}

// Counts and shows the first few differences of one comparison.
struct Differences {
  const char* what;
  int count = 0;
  void check(const std::string& mine, const std::string& icu, std::string_view input) {
    if (mine == icu) return;
    if (++count <= 10)
      ADD_FAILURE() << what << " of " << hex(input) << ": " << hex(mine) << "vs ICU " << hex(icu);
  }
  ~Differences() { EXPECT_EQ(count, 0) << what; }
};

TEST(IcuAgreement, SameUnicodeVersion) {
  UVersionInfo version;
  u_getUnicodeVersion(version);
  char text[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(version, text);
  std::printf("ICU %s, Unicode %s; tables: Unicode %s\n", U_ICU_VERSION, text,
              unicode_data::kVersion);
  EXPECT_EQ(std::string(text) + (std::count(text, text + std::strlen(text), '.') == 1 ? ".0" : ""),
            unicode_data::kVersion);
}

TEST(IcuAgreement, EveryCodePoint) {
  Differences lower{"lower"}, upper{"upper"}, appended{"append_lower"}, simple{"simple lower"},
      alnum{"is_alphanumeric"};
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    std::string mine, icu;
    append_lower(mine, cp);
    icu_append_lower(icu, cp);
    appended.check(mine, icu, utf8(cp));
    simple.check(utf8(simple_lower(cp)), utf8(static_cast<char32_t>(u_tolower(cp))), utf8(cp));
    alnum.check(is_alphanumeric(cp) ? "yes" : "no", icu_is_alphanumeric(cp) ? "yes" : "no",
                utf8(cp));
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;  // no UTF-8 form
    const std::string text = utf8(cp);
    lower.check(unicode_lower(text), icu_lower(text), text);
    upper.check(unicode_upper(text), icu_upper(text), text);
  }
  // Values that are no code point.
  for (char32_t cp : {0x110000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    std::string mine, icu;
    append_lower(mine, cp);
    icu_append_lower(icu, cp);
    appended.check(mine, icu, "beyond U+10FFFF");
  }
}

// Every code point before, after and between a capital sigma and cased
// letters, which tells whether ICU and the tables agree on Cased and
// Case_Ignorable wherever the final-sigma rule asks.
TEST(IcuAgreement, FinalSigmaContexts) {
  Differences sigma{"final sigma"};
  const std::string S = "\u03A3";
  for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const std::string x = utf8(cp);
    for (const std::string& text : {"A" + x + S, x + S, "A" + S + x, "A" + S + x + "b",
                                    "A" + x + x + S + x + "\u0301", S + x + S + " " + x + S}) {
      sigma.check(unicode_lower(text), icu_lower(text), text);
    }
  }
}

// Every sequence of up to four bytes from a set that reaches each branch of
// the decoder, on its own and around a sigma.
TEST(IcuAgreement, MalformedBytes) {
  Differences lower{"lower"}, upper{"upper"};
  const unsigned char bytes[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xA3,
                                 0xBF, 0xC0, 0xC1, 0xC2, 0xCE, 0xDF, 0xE0, 0xE1, 0xED,
                                 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  const size_t n = std::size(bytes);
  for (size_t length = 1; length <= 4; ++length) {
    size_t total = 1;
    for (size_t i = 0; i < length; ++i) total *= n;
    for (size_t k = 0; k < total; ++k) {
      std::string s;
      for (size_t i = 0, v = k; i < length; ++i, v /= n) s += static_cast<char>(bytes[v % n]);
      lower.check(unicode_lower(s), icu_lower(s), s);
      upper.check(unicode_upper(s), icu_upper(s), s);
      for (const std::string& text :
           {"A\u03A3" + s, "A" + s + "\u03A3", s + "\u03A3 ", "\u0391" + s + "\u03A3\u0301" + s})
        lower.check(unicode_lower(text), icu_lower(text), text);
    }
  }
}

// Random texts of characters and bytes that matter for case: cased and
// uncased letters, case-ignorable marks, sigmas, special mappings, bad bytes.
TEST(IcuAgreement, RandomTexts) {
  Differences lower{"lower"}, upper{"upper"}, search{"contains_lowered"};
  const std::vector<std::string> pieces = {
      "a",        "Z",      " ",          "'",          ".",          "\u03A3",
      "\u03A3",   "\u03A3", "\u03C3",     "\u0391",     "\u0301",     "\u0345",
      "\u00AD",   "\u02B0", "\u1F88",     "\u00DF",     "\uFB03",     "\u0130",
      "\u212A",   "\u2160", "\U00010400", "\U0001E900", "\U0001D400", "\U000E0001",
      "\u3000",   "\xFF",   "\x80",       "\xE2\x82",   "\xF0\x9F",   "\xED\xA0\x80",
      "\xC0\xAF", "\xCE",   "1",          "\u0663",     "\u00B2"};
  std::mt19937 random(28);
  for (int i = 0; i < 200000; ++i) {
    std::string text;
    const int length = 1 + static_cast<int>(random() % 12);
    for (int k = 0; k < length; ++k) text += pieces[random() % pieces.size()];
    const std::string icu = icu_lower(text);
    lower.check(unicode_lower(text), icu, text);
    upper.check(unicode_upper(text), icu_upper(text), text);
    const std::string query = icu_lower(pieces[random() % pieces.size()]);
    search.check(contains_lowered(text, query) ? "hit" : "miss",
                 icu.find(query) != std::string::npos ? "hit" : "miss", text + " / " + query);
  }
}

}  // namespace
}  // namespace kvx
