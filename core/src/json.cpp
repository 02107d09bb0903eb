/*
 * Reads JSON in one forward pass with a byte cursor, pos_, and builds no tree: the caller pulls
 * out each value with the reader for the type it wants. Readers look at the first byte through
 * peek_value, which skips whitespace, and reject a wrong type before consuming it. begin_object,
 * begin_record and begin_array enter a nesting level that next_key or next_element leaves at the
 * closing bracket, so those loops must run until they return false. Errors go out through fail and
 * fail_at, which do not return; the code after a check relies on that.
 */
#include "core/src/json.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>

#include "base/src/utf8.hpp"

namespace kvx::json {
namespace {

// Bytes that end the fast scan of a string: the quote, the backslash,
// control characters and the start of every multi-byte UTF-8 sequence.
constexpr std::array<bool, 256> make_string_stops() {
  std::array<bool, 256> t{};
  for (int i = 0; i < 0x20; ++i) t[i] = true;
  for (int i = 0x80; i < 0x100; ++i) t[i] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}
// Must be indexed with unsigned bytes: a signed char from 0x80 up would be negative and point
// before the table.
constexpr std::array<bool, 256> kStringStop = make_string_stops();

// Where the plain run of a string that starts at `i` ends: the first byte
// kStringStop names, or `n`. Eight bytes are tested at once. The word tests
// below mark every such byte, and none before the first of them, so on a
// little-endian machine the lowest mark is the place.
size_t plain_run_end(const unsigned char* p, size_t i, size_t n) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHigh = 0x8080808080808080;
  if constexpr (std::endian::native == std::endian::little) {
    // Only whole words are loaded, so nothing past `n` is read. The byte loop below takes the last
    // few bytes, and the entire run on a big-endian machine.
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, p + i, sizeof w);
      // The XOR turns a matching byte into 0. Further down, x - 1 with ~x sets the high bit for
      // it: 0x22 ^ 0x22 is 0, 0 - 1 is 0xFF, and ~0 keeps the bit.
      const uint64_t quote = w ^ (kOnes * '"');
      const uint64_t backslash = w ^ (kOnes * '\\');
      // A byte that drops below zero borrows from the next higher one, so a space right after a
      // control character may be marked as well. Such a mark lies above the real one and does not
      // change the lowest.
      const uint64_t control = (w - kOnes * 0x20) & ~w;  // a byte below 0x20
      const uint64_t stops =
          (w | control | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash)) & kHigh;
      // A mark is the top bit of its byte: a stop in the third byte sets bit 23, and 23 / 8 gives
      // offset 2.
      if (stops) return i + static_cast<size_t>(std::countr_zero(stops) / 8);
      i += 8;
    }
  }
  while (i < n && !kStringStop[p[i]]) ++i;
  return i;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

void line_column(std::string_view input, size_t offset, size_t& line, size_t& column) {
  if (offset > input.size()) offset = input.size();
  line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (input[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  column = offset - line_start + 1;
}

std::string unknown_variant_message(std::string_view found,
                                    const std::vector<std::string_view>& accepted) {
  std::string msg = "unknown variant `" + std::string(found) + "`, expected ";
  if (accepted.empty()) return msg + "nothing";
  if (accepted.size() == 1) return msg + "`" + std::string(accepted[0]) + "`";
  if (accepted.size() == 2)
    return msg + "`" + std::string(accepted[0]) + "` or `" + std::string(accepted[1]) + "`";
  msg += "one of ";
  for (size_t i = 0; i < accepted.size(); ++i) {
    if (i) msg += ", ";
    msg += "`" + std::string(accepted[i]) + "`";
  }
  return msg;
}

// Consumes only whitespace. Afterwards pos_ is at the value's first byte, which callers save as
// the start for slices and error positions.
char Reader::peek_value() {
  skip_ws();
  if (pos_ >= in_.size()) fail("EOF while parsing a value");
  return in_[pos_];
}

// On false the value is still unread, so the caller can go on with the reader for the real type. A
// value that starts with n but is not null is an error, not false.
bool Reader::try_null() {
  if (peek_value() != 'n') return false;
  expect_literal("null");
  return true;
}

void Reader::expect_literal(std::string_view lit) {
  // substr shortens at the end of the input, so a cut-off literal also compares unequal: "nul"
  // fails as an early end, "nulx" as a wrong byte at its fourth place. What follows a complete
  // literal is left to the next read.
  if (in_.substr(pos_, lit.size()) != lit) {
    // Point at the first byte that differs.
    size_t i = 0;
    while (pos_ + i < in_.size() && i < lit.size() && in_[pos_ + i] == lit[i]) ++i;
    if (pos_ + i >= in_.size()) fail_at(pos_ + i, "EOF while parsing a value");
    fail_at(pos_ + i, "expected value");
  }
  pos_ += lit.size();
}

// Leaves pos_ behind the closing quote. Without escapes the result is a view of the input and
// scratch stays untouched; with one it is a view of scratch, good only until scratch changes.
// `escaped` tells which.
std::string_view Reader::scan_string(std::string& scratch, bool& escaped) {
  // pos_ is at the opening quote.
  ++pos_;
  const size_t start = pos_;
  const size_t n = in_.size();
  escaped = false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(in_.data());
  while (true) {
    const size_t run = pos_;
    pos_ = plain_run_end(p, pos_, n);
    // Once an escape has been seen, every later plain run must be copied too: in ab\ncd the "ab"
    // comes from the assign below, "cd" from here.
    if (escaped) scratch.append(in_.substr(run, pos_ - run));
    if (pos_ >= n) fail("EOF while parsing a string");
    unsigned char c = p[pos_];
    if (c == '"') {
      if (!escaped) {
        std::string_view v = in_.substr(start, pos_ - start);
        ++pos_;
        return v;
      }
      ++pos_;
      return scratch;
    }
    if (c >= 0x80) {
      // Length 0 stands for a malformed sequence. A good one is stepped over whole, so its later
      // bytes are not examined as starts of their own.
      size_t len = utf8_sequence_length(in_, pos_);
      if (len == 0) fail("invalid unicode code point");
      if (escaped) scratch.append(in_.substr(pos_, len));
      pos_ += len;
      continue;
    }
    if (c < 0x20) fail("control character (\\u0000-\\u001F) found while parsing a string");
    // A backslash: from here on the text is built in scratch.
    if (!escaped) {
      escaped = true;
      // Takes over everything since the opening quote, including multi-byte characters that were
      // stepped over without being copied.
      scratch.assign(in_.substr(start, pos_ - start));
    }
    ++pos_;
    if (pos_ >= n) fail("EOF while parsing a string");
    char e = in_[pos_++];
    switch (e) {
      case '"':
        scratch += '"';
        break;
      case '\\':
        scratch += '\\';
        break;
      case '/':
        scratch += '/';
        break;
      case 'b':
        scratch += '\b';
        break;
      case 'f':
        scratch += '\f';
        break;
      case 'n':
        scratch += '\n';
        break;
      case 'r':
        scratch += '\r';
        break;
      case 't':
        scratch += '\t';
        break;
      case 'u': {
        // Checks that four bytes remain before reading any, and moves pos_ only after all four
        // proved to be hex digits, so the error offset can name the exact bad one.
        auto read_hex4 = [&]() -> char32_t {
          if (pos_ + 4 > n) fail_at(n, "EOF while parsing a string");
          char32_t v = 0;
          for (int i = 0; i < 4; ++i) {
            int h = hex_value(in_[pos_ + i]);
            if (h < 0) fail_at(pos_ + i, "invalid escape");
            v = (v << 4) | static_cast<char32_t>(h);
          }
          pos_ += 4;
          return v;
        };
        char32_t cp = read_hex4();
        if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone trailing surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ + 2 > n || in_[pos_] != '\\' || in_[pos_ + 1] != 'u')
            fail("lone leading surrogate in hex escape");
          pos_ += 2;
          char32_t low = read_hex4();
          if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(scratch, cp);
        break;
      }
      default:
        // pos_ has already passed the escape letter, so one back points at it.
        fail_at(pos_ - 1, "invalid escape");
    }
  }
}

std::string Reader::read_string(std::string_view expected) {
  if (peek_value() != '"') type_error(expected);
  std::string scratch;
  bool escaped;
  std::string_view v = scan_string(scratch, escaped);
  if (escaped) return scratch;
  return std::string(v);
}

// The view may point into the input or into `scratch`, so both must outlive its use and `scratch`
// must not be reused before then.
std::string_view Reader::read_string_view(std::string& scratch, std::string_view expected) {
  if (peek_value() != '"') type_error(expected);
  bool escaped;
  return scan_string(scratch, escaped);
}

bool Reader::read_bool() {
  char c = peek_value();
  if (c == 't') {
    expect_literal("true");
    return true;
  }
  if (c == 'f') {
    expect_literal("false");
    return false;
  }
  type_error("a boolean");
}

// Checks the JSON number grammar and returns the digits as written, without converting them. The
// callers convert, each with its own range.
std::string_view Reader::number_text() {
  const size_t start = pos_;
  const size_t n = in_.size();
  if (pos_ < n && in_[pos_] == '-') ++pos_;
  if (pos_ >= n) fail("EOF while parsing a value");
  if (!is_digit(in_[pos_])) fail("invalid number");
  // A leading zero must stand alone: 0, -0 and 0.5 pass, 01 fails.
  if (in_[pos_] == '0') {
    ++pos_;
    if (pos_ < n && is_digit(in_[pos_])) fail("invalid number");
  } else {
    while (pos_ < n && is_digit(in_[pos_])) ++pos_;
  }
  if (pos_ < n && in_[pos_] == '.') {
    ++pos_;
    if (pos_ >= n || !is_digit(in_[pos_])) fail("invalid number");
    while (pos_ < n && is_digit(in_[pos_])) ++pos_;
  }
  if (pos_ < n && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < n && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
    if (pos_ >= n || !is_digit(in_[pos_])) fail("invalid number");
    while (pos_ < n && is_digit(in_[pos_])) ++pos_;
  }
  return in_.substr(start, pos_ - start);
}

void Reader::skip_number() {
  number_text();
}

uint64_t Reader::read_unsigned(uint64_t max, std::string_view expected) {
  char c = peek_value();
  if (c != '-' && !is_digit(c)) type_error(expected);
  const size_t start = pos_;
  std::string_view text = number_text();
  if (text.find_first_of(".eE") != std::string_view::npos) {
    // Back to the start, because type_error reads the number again to describe it. The form
    // decides, not the value: 1.0 and 1e3 are refused although they are whole.
    pos_ = start;
    type_error(expected);
  }
  bool negative = text[0] == '-';
  std::string_view digits = negative ? text.substr(1) : text;
  uint64_t v = 0;
  bool overflow = false;
  for (char d : digits) {
    uint64_t dv = static_cast<uint64_t>(d - '0');
    // Tests before multiplying, since v * 10 + dv would wrap around. With v = 1844674407370955161
    // a next digit 5 still fits and gives UINT64_MAX, while 6 is refused.
    if (v > (UINT64_MAX - dv) / 10) {
      overflow = true;
      break;
    }
    v = v * 10 + dv;
  }
  // -0 is accepted as 0; any other negative number is a value error rather than a type error.
  if (overflow || v > max || (negative && v != 0))
    value_error_at(start, fmt::format("integer `{}`", text), expected);
  return v;
}

int64_t Reader::read_signed(int64_t min, int64_t max, std::string_view expected) {
  char c = peek_value();
  if (c != '-' && !is_digit(c)) type_error(expected);
  const size_t start = pos_;
  std::string_view text = number_text();
  if (text.find_first_of(".eE") != std::string_view::npos) {
    pos_ = start;
    type_error(expected);
  }
  int64_t v = 0;
  // from_chars takes the minus sign itself and reports overflow of int64_t; the narrower min and
  // max are compared afterwards.
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size() || v < min || v > max)
    value_error_at(start, fmt::format("integer `{}`", text), expected);
  return v;
}

double Reader::read_double(std::string_view expected) {
  char c = peek_value();
  if (c != '-' && !is_digit(c)) type_error(expected);
  const size_t start = pos_;
  std::string_view text = number_text();
  double v = 0;
  // Whole numbers are accepted too. from_chars ignores the C locale, so the decimal mark is a
  // point everywhere.
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // Underflow to zero is fine; overflow is not.
    bool tiny = text.find_first_of("eE") != std::string_view::npos &&
                text.find("e-") != std::string_view::npos;
    if (!tiny) fail_at(start, "number out of range");
    v = 0;
  } else if (ec != std::errc() || ptr != text.data() + text.size()) {
    fail_at(start, "invalid number");
  }
  return v;
}

void Reader::begin_object(std::string_view expected) {
  if (peek_value() != '{') type_error(expected);
  // The matching leave() is in next_key, at the closing brace. The caller starts with `first` set
  // to true and must read or skip one value after each key.
  enter();
  ++pos_;
}

void Reader::begin_record(std::string_view name) {
  if (peek_value() != '{') type_error("struct " + std::string(name));
  enter();
  ++pos_;
}

// On true pos_ is just behind the colon. `key` may be a view of `scratch`, so it has to be used
// before `scratch` is handed to another read.
bool Reader::next_key(bool& first, std::string_view& key, std::string& scratch) {
  skip_ws();
  if (pos_ >= in_.size()) fail("EOF while parsing an object");
  char c = in_[pos_];
  if (c == '}') {
    ++pos_;
    leave();
    return false;
  }
  if (first) {
    first = false;
  } else {
    if (c != ',') fail("expected `,` or `}`");
    ++pos_;
    skip_ws();
    if (pos_ >= in_.size()) fail("EOF while parsing an object");
    c = in_[pos_];
    // Caught here so that {"a":1,} gets its own message instead of the one about a key that is not
    // a string.
    if (c == '}') fail("trailing comma");
  }
  if (c != '"') fail("key must be a string");
  bool escaped;
  key = scan_string(scratch, escaped);
  skip_ws();
  if (pos_ >= in_.size()) fail("EOF while parsing an object");
  if (in_[pos_] != ':') fail("expected `:`");
  ++pos_;
  return true;
}

void Reader::begin_array(std::string_view expected) {
  if (peek_value() != '[') type_error(expected);
  enter();
  ++pos_;
}

// True means that a value has to follow, not that one was seen: after "[,", or a comma at the end
// of the input, the value's own reader reports the error.
bool Reader::next_element(bool& first) {
  skip_ws();
  if (pos_ >= in_.size()) fail("EOF while parsing a list");
  char c = in_[pos_];
  if (c == ']') {
    ++pos_;
    leave();
    return false;
  }
  if (first) {
    first = false;
    return true;
  }
  if (c != ',') fail("expected `,` or `]`");
  ++pos_;
  skip_ws();
  if (pos_ < in_.size() && in_[pos_] == ']') fail("trailing comma");
  return true;
}

// Looks ahead from just behind an opening bracket without moving pos_. It counts the commas
// outside nested brackets and strings: 1,[2,3],"a,b"] has two, so the result is 3. An empty or
// unclosed list gives 0. Syntax is not checked, so the count is no proof that the list is valid.
size_t Reader::count_elements(size_t max) const {
  size_t depth = 0, commas = 0;
  bool any = false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(in_.data());
  const size_t n = in_.size();
  for (size_t i = pos_; i < n; ++i) {
    const char c = static_cast<char>(p[i]);
    switch (c) {
      case '"':
        // To the closing quote: the next quote after an even number of
        // backslashes.
        for (;;) {
          const void* quote = std::memchr(p + i + 1, '"', n - i - 1);
          if (!quote) return 0;
          i = static_cast<size_t>(static_cast<const unsigned char*>(quote) - p);
          size_t backslashes = 0;
          while (p[i - 1 - backslashes] == '\\') ++backslashes;
          // An odd number of backslashes escapes the quote, an even number only escapes each
          // other: \" goes on, \\" ends the string. Counting back stops at the latest at the
          // previous quote, so it cannot run off the front.
          if (backslashes % 2 == 0) break;
        }
        any = true;
        break;
      case '[':
      case '{':
        ++depth;
        any = true;
        break;
      case ']':
      case '}':
        if (depth == 0) return any ? std::min(commas + 1, max) : 0;
        --depth;
        break;
      case ',':
        // Reaching max commas already means at least max elements, so the rest of a long list need
        // not be scanned.
        if (depth == 0 && ++commas >= max) return max;
        break;
      case ' ':
      case '\n':
      case '\r':
      case '\t':
        break;
      default:
        any = true;
    }
  }
  return 0;
}

// Checks the value in full, since it runs through the same readers, and returns its exact source
// text without the whitespace before it. Calls itself for each nested value, with enter() and
// leave() around every level.
std::string_view Reader::skip_value() {
  char c = peek_value();
  const size_t start = pos_;
  std::string scratch;
  switch (c) {
    case '"': {
      bool escaped;
      scan_string(scratch, escaped);
      break;
    }
    case '{': {
      begin_object("a map");
      bool first = true;
      std::string_view key;
      while (next_key(first, key, scratch)) skip_value();
      break;
    }
    case '[': {
      begin_array("a sequence");
      bool first = true;
      while (next_element(first)) skip_value();
      break;
    }
    case 't':
      expect_literal("true");
      break;
    case 'f':
      expect_literal("false");
      break;
    case 'n':
      expect_literal("null");
      break;
    default:
      if (c == '-' || is_digit(c)) {
        skip_number();
        break;
      }
      fail("expected value");
  }
  return in_.substr(start, pos_ - start);
}

// Names the next value for an error message and consumes only the whitespace before it. Maps and
// lists are named by their opening bracket alone; a broken string, literal or number raises its
// own error instead.
std::string Reader::describe_next() {
  char c = peek_value();
  const size_t start = pos_;
  std::string out;
  switch (c) {
    case '"': {
      std::string scratch;
      bool escaped;
      std::string_view v = scan_string(scratch, escaped);
      out = "string " + debug_quote(v);
      break;
    }
    case '{':
      out = "map";
      break;
    case '[':
      out = "sequence";
      break;
    case 't':
      expect_literal("true");
      out = "boolean `true`";
      break;
    case 'f':
      expect_literal("false");
      out = "boolean `false`";
      break;
    case 'n':
      expect_literal("null");
      out = "null";
      break;
    default:
      if (c == '-' || is_digit(c)) {
        std::string_view text = number_text();
        bool fractional = text.find_first_of(".eE") != std::string_view::npos;
        out = fmt::format("{} `{}`", fractional ? "floating point" : "integer", text);
        break;
      }
      fail("expected value");
  }
  // Puts the cursor back so that the error raised next points at the value's start, not behind it.
  pos_ = start;
  return out;
}

// For a 12 where read_bool wants a boolean the message is "invalid type: integer `12`, expected a
// boolean".
void Reader::type_error(std::string_view expected) {
  std::string found = describe_next();
  fail(fmt::format("invalid type: {}, expected {}", found, expected));
}

// Takes an offset because the value has been consumed by the time its range is checked, and pos_
// is already behind it.
void Reader::value_error_at(size_t offset, std::string_view found,
                            std::string_view expected) const {
  fail_at(offset, fmt::format("invalid value: {}, expected {}", found, expected));
}

void Codec<DateTime>::read(Reader& r, DateTime& out) {
  // Whitespace is skipped first so that `at` is the opening quote; read_string_view moves past the
  // text before it can be judged. `out` is assigned only after a successful parse.
  r.skip_ws();
  size_t at = r.position();
  std::string scratch;
  const std::string_view text =
      r.read_string_view(scratch, "an RFC 3339 formatted date and time string");
  auto t = parse_date_time(text);
  if (!t)
    r.fail_at(at, fmt::format("invalid date-time text {}: expected an RFC 3339 date and time "
                              "with an offset",
                              debug_quote(text)));
  out = *t;
}

void Codec<Version>::read(Reader& r, Version& out) {
  r.skip_ws();
  // Saved before the read for the same reason: a bad version is reported at its opening quote.
  size_t at = r.position();
  std::string scratch;
  const std::string_view text = r.read_string_view(scratch, "a version text");
  auto v = parse_version(text);
  if (!v)
    r.fail_at(at, fmt::format("invalid version text {}: expected a semantic version "
                              "major.minor.patch",
                              debug_quote(text)));
  out = std::move(*v);
}

Status validate(std::string_view bytes) {
  // The skipped text is dropped; only success or the error is of interest, and no value is kept.
  return read_document(bytes, [](Reader& r) { r.skip_value(); });
}

}  // namespace kvx::json
