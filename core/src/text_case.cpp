#include "core/src/text_case.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "base/src/utf8.hpp"

namespace kvx {

std::string unicode_lower(std::string_view text) {
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return ascii_lower(text);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string unicode_upper(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

void append_lower(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp >= U'A' && cp <= U'Z' ? cp - U'A' + U'a' : cp);
    return;
  }
  icu::UnicodeString u(static_cast<UChar32>(cp));
  u.toLower(icu::Locale::getRoot());
  u.toUTF8String(out);
}

namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char ascii_lower_char(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

// An ASCII query in a text of any bytes, letter case ignored, in one pass
// without a copy. Only ASCII characters of the text can match an ASCII
// query, except İ (lowered to "i" and a combining dot) and the Kelvin sign
// (lowered to "k"): a text with either gives none, and the caller lowers
// the whole text instead.
static std::optional<bool> ascii_query_hit(std::string_view text, std::string_view query) {
  const char* const begin = text.data();
  const size_t n = text.size(), m = query.size();
  if (std::memchr(begin, 0xC4, n) || std::memchr(begin, 0xE2, n)) {
    if (text.find("\xC4\xB0") != std::string_view::npos ||
        text.find("\xE2\x84\xAA") != std::string_view::npos)
      return std::nullopt;
  }
  if (m > n) return false;
  // Candidates are the places of the query's first letter in either case,
  // found with memchr; only they are compared further.
  const char lower = query[0];
  const char upper = (lower >= 'a' && lower <= 'z') ? static_cast<char>(lower - 0x20) : lower;
  const size_t last = n - m;  // the last place a match can start
  auto next = [&](char c, size_t from) -> size_t {
    if (from > last) return n;
    const void* at = std::memchr(begin + from, c, last + 1 - from);
    return at ? static_cast<size_t>(static_cast<const char*>(at) - begin) : n;
  };
  size_t at_lower = next(lower, 0);
  size_t at_upper = upper == lower ? n : next(upper, 0);
  for (;;) {
    const size_t i = std::min(at_lower, at_upper);
    if (i >= n) return false;
    size_t j = 1;
    while (j < m && ascii_lower_char(begin[i + j]) == query[j]) ++j;
    if (j == m) return true;
    if (i == at_lower) at_lower = next(lower, i + 1);
    if (i == at_upper) at_upper = next(upper, i + 1);
  }
}

bool contains_lowered(std::string_view text, std::string_view lowered_query) {
  if (lowered_query.empty()) return true;
  if (is_ascii(lowered_query))
    if (auto hit = ascii_query_hit(text, lowered_query)) return *hit;
  // The final-sigma rule depends on context and malformed text is replaced
  // as a whole: those take the full mapping of the whole text.
  thread_local std::string lowered;
  lowered.clear();
  if (text.find("\xCE\xA3") != std::string_view::npos || !is_valid_utf8(text)) {
    lowered = unicode_lower(text);
  } else {
    for (size_t pos = 0; pos < text.size();) {
      const char c = text[pos];
      if (static_cast<unsigned char>(c) < 0x80) {
        lowered += ascii_lower_char(c);
        ++pos;
        continue;
      }
      const char32_t cp = decode_utf8(text, pos);
      // The one unconditional lower case of more than one character.
      if (cp == 0x130) {
        lowered += "i\xCC\x87";
        continue;
      }
      append_utf8(lowered, static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp))));
    }
  }
  return lowered.find(lowered_query) != std::string::npos;
}

}  // namespace kvx
