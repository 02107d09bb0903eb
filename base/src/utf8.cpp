#include "base/src/utf8.hpp"

namespace kvx {
namespace {

// The sequence that starts at s[i]: its length when it is well-formed, and
// otherwise the length of its maximal subpart (the longest start of a
// well-formed sequence there, at least one byte).
struct Sequence {
  size_t length;
  bool well_formed;
};

Sequence scan_sequence(std::string_view s, size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {1, true};
  // Continuation bytes after the lead, and the range of the first of them
  // (narrower after E0, ED, F0 and F4: no overlong forms, no surrogates,
  // nothing above U+10FFFF).
  size_t needed;
  unsigned char low = 0x80, high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    needed = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    needed = 2;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    needed = 3;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return {1, false};
  }
  size_t length = 1;
  for (; length <= needed && i + length < s.size(); ++length) {
    const unsigned char b = static_cast<unsigned char>(s[i + length]);
    if (b < low || b > high) break;
    low = 0x80;
    high = 0xBF;
  }
  return {length, length == needed + 1};
}

// Length of a well-formed sequence starting at s[i], or 0.
size_t sequence_length(std::string_view s, size_t i) {
  const Sequence seq = scan_sequence(s, i);
  return seq.well_formed ? seq.length : 0;
}

// The code point of the well-formed sequence of `len` bytes at s[pos].
char32_t code_point_at(std::string_view s, size_t pos, size_t len) {
  auto b = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[pos + k])); };
  switch (len) {
    case 1:
      return b(0);
    case 2:
      return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
      return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

// How far decode_utf8 steps from s[pos].
size_t char_step(std::string_view s, size_t pos) {
  const size_t len = sequence_length(s, pos);
  return len == 0 ? 1 : len;
}

}  // namespace

size_t utf8_sequence_length(std::string_view s, size_t pos) {
  return sequence_length(s, pos);
}

size_t utf8_char_count(std::string_view s) {
  size_t count = 0;
  for (size_t pos = 0; pos < s.size(); ++count) pos += char_step(s, pos);
  return count;
}

std::string_view utf8_first_chars(std::string_view s, size_t count) {
  size_t pos = 0;
  for (size_t n = 0; n < count && pos < s.size(); ++n) pos += char_step(s, pos);
  return s.substr(0, pos);
}

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t len = sequence_length(s, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

char32_t decode_utf8(std::string_view s, size_t& pos) {
  const Sequence seq = scan_sequence(s, pos);
  if (!seq.well_formed) {
    pos += 1;
    return 0xFFFD;
  }
  const char32_t cp = code_point_at(s, pos, seq.length);
  pos += seq.length;
  return cp;
}

char32_t decode_utf8_maximal_subpart(std::string_view s, size_t& pos) {
  const Sequence seq = scan_sequence(s, pos);
  const char32_t cp = seq.well_formed ? code_point_at(s, pos, seq.length) : 0xFFFD;
  pos += seq.length;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
    return;
  }
  // Built whole and appended once: text is lowered and upper-cased
  // character by character on the search path.
  char bytes[4];
  size_t n;
  if (cp < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
    n = 2;
  } else if (cp < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
    n = 3;
  } else {
    bytes[0] = static_cast<char>(0xF0 | (cp >> 18));
    n = 4;
  }
  for (size_t i = 1; i < n; ++i)
    bytes[i] = static_cast<char>(0x80 | ((cp >> (6 * (n - 1 - i))) & 0x3F));
  out.append(bytes, n);
}

bool is_unicode_white_space(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim_unicode(std::string_view s) {
  // From the front.
  size_t start = 0;
  while (start < s.size()) {
    size_t p = start;
    char32_t cp = decode_utf8(s, p);
    if (!is_unicode_white_space(cp)) break;
    start = p;
  }
  // From the back: step to the start of each trailing code point.
  size_t end = s.size();
  while (end > start) {
    size_t b = end - 1;
    while (b > start && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) --b;
    size_t p = b;
    char32_t cp = decode_utf8(s, p);
    if (p != end || !is_unicode_white_space(cp)) break;
    end = b;
  }
  return s.substr(start, end - start);
}

std::string trimmed(std::string_view s) {
  return std::string(trim_unicode(s));
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = next;
  }
  return lines;
}

std::string lossy_utf8(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  size_t pos = 0;
  while (pos < s.size()) append_utf8(out, decode_utf8(s, pos));
  return out;
}

}  // namespace kvx
