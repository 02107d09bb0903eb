#include "core/src/text_case.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include "base/src/utf8.hpp"
#include "core/src/unicode_tables.hpp"

namespace kvx {
namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char ascii_lower_char(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char ascii_upper_char(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr char32_t kCapitalSigma = 0x3A3;

// Appends the run of ASCII characters that starts at text[pos], each through
// `map`, and steps past it: most text is mostly ASCII.
template <char (*map)(char)>
void append_ascii_run(std::string& out, std::string_view text, size_t& pos) {
  size_t end = pos;
  while (end < text.size() && static_cast<unsigned char>(text[end]) < 0x80) ++end;
  const size_t start = out.size();
  out.append(text.data() + pos, end - pos);
  for (size_t i = start; i < out.size(); ++i) out[i] = map(out[i]);
  pos = end;
}

// Appends the full lower or upper case of a code point, without context.
// Surrogates (no character of their own) become U+FFFD and values above
// U+10FFFF nothing, so the text stays well-formed.
void append_mapped(std::string& out, char32_t cp, bool upper) {
  if (cp > 0x10FFFF) return;
  if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
  const unicode_data::Record& record = unicode_data::record_of(cp);
  if (record.flags & (upper ? unicode_data::kSpecialUpper : unicode_data::kSpecialLower)) {
    const unicode_data::Special& special = unicode_data::special_of(cp);
    out += upper ? special.upper : special.lower;
    return;
  }
  append_utf8(
      out, static_cast<char32_t>(static_cast<int32_t>(cp) + (upper ? record.upper : record.lower)));
}

// Whether the first character in one direction that is not case-ignorable
// is cased: Unicode's test around a capital sigma. `pos` is where the scan
// starts (the end of the sigma going forward, its start going back).
bool cased_letter_beside(std::string_view text, size_t pos, bool forward) {
  if (forward) {
    while (pos < text.size()) {
      const char32_t cp = decode_utf8_maximal_subpart(text, pos);
      if (!is_case_ignorable(cp)) return is_cased(cp);
    }
    return false;
  }
  while (pos > 0) {
    // The character that ends at pos starts at the last byte before pos
    // that is not a continuation byte, at most four bytes back. When the
    // bytes there are not one well-formed sequence, they are (the end of) a
    // malformed one, which reads as U+FFFD: neither cased nor ignorable.
    size_t start = pos - 1;
    while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    if (start + utf8_sequence_length(text, start) != pos) return false;
    size_t end = start;
    const char32_t cp = decode_utf8_maximal_subpart(text, end);
    if (!is_case_ignorable(cp)) return is_cased(cp);
    pos = start;
  }
  return false;
}

// Appends the full lower case of a text, final sigma included.
void append_lower_text(std::string& out, std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      append_ascii_run<ascii_lower_char>(out, text, pos);
      continue;
    }
    const size_t start = pos;
    const char32_t cp = decode_utf8_maximal_subpart(text, pos);
    if (cp == kCapitalSigma) {
      // Final sigma: after a cased letter and not before one, case-ignorable
      // characters (such as accents and apostrophes) skipped.
      const bool is_final =
          cased_letter_beside(text, start, false) && !cased_letter_beside(text, pos, true);
      out += is_final ? "\xCF\x82" : "\xCF\x83";  // ς, σ
      continue;
    }
    append_mapped(out, cp, false);
  }
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  if (is_ascii(text)) return ascii_lower(text);
  std::string out;
  out.reserve(text.size());
  append_lower_text(out, text);
  return out;
}

std::string unicode_upper(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      append_ascii_run<ascii_upper_char>(out, text, pos);
      continue;
    }
    append_mapped(out, decode_utf8_maximal_subpart(text, pos), true);
  }
  return out;
}

void append_lower(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += ascii_lower_char(static_cast<char>(cp));
    return;
  }
  append_mapped(out, cp, false);
}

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
  thread_local std::string lowered;
  lowered.clear();
  append_lower_text(lowered, text);
  return lowered.find(lowered_query) != std::string::npos;
}

}  // namespace kvx
