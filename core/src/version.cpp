/*
 * Turns version texts into a Version, writes one back as text and puts versions in order. The
 * strict reader cuts the text at its separators and hands the pieces to small checkers; the
 * lenient reader tries the strict one first and falls back to picking out runs of digits. Ordering
 * is layered: the three numbers, then the pre-release, then the build metadata, with equality
 * derived from that same order.
 */
#include "core/src/version.hpp"

#include <charconv>

#include <fmt/format.h>

#include "base/src/utf8.hpp"

namespace kvx {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Writes `out` only on success: "0" passes, while "", "01" and "1a" are refused.
bool parse_number(std::string_view s, uint64_t& out) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (!is_digit(c)) return false;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, because unsigned overflow would wrap silently. With v =
    // 1844674407370955161 a next digit 5 still fits (the 64-bit maximum), but 6 lowers the bound
    // to 1844674407370955160 and is refused.
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

bool all_digits(std::string_view s) {
  for (char c : s)
    if (!is_digit(c)) return false;
  return true;
}

// Dot-separated, non-empty identifiers; numeric ones without leading zeros
// when `numeric_rule` is set (pre-release), any when not (build).
bool valid_identifiers(std::string_view s, bool numeric_rule) {
  if (s.empty()) return false;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    std::string_view id = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    // Catches a leading, doubled or trailing dot: for "a." the last piece starts at the end of the
    // text and is empty.
    if (id.empty()) return false;
    for (char c : id)
      if (!is_ident_char(c)) return false;
    if (numeric_rule && id.size() > 1 && id[0] == '0' && all_digits(id)) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Numbers are compared as text, so their length is not bound by 64 bits: "9" sorts below "10" by
// length. A numeric identifier sorts below one with a letter or hyphen.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) {
    // No leading zeros, so the longer number is the larger one.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_dotted(std::string_view a, std::string_view b) {
  size_t ia = 0, ib = 0;
  while (true) {
    // The end is past size(), not at it, since each step moves one beyond the separator. For
    // "alpha" and "alpha.1" both indexes become 6: beyond 5 but within 7, so the shorter list
    // sorts lower.
    bool enda = ia > a.size(), endb = ib > b.size();
    if (enda || endb)
      return !enda   ? std::strong_ordering::greater
             : !endb ? std::strong_ordering::less
                     : std::strong_ordering::equal;
    size_t da = a.find('.', ia), db = b.find('.', ib);
    if (da == std::string_view::npos) da = a.size();
    if (db == std::string_view::npos) db = b.size();
    auto c = compare_identifiers(a.substr(ia, da - ia), b.substr(ib, db - ib));
    if (c != 0) return c;
    ia = da + 1;
    ib = db + 1;
  }
}

}  // namespace

std::string Version::to_string() const {
  std::string s = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

std::optional<Version> parse_version(std::string_view text) {
  Version v;
  std::string_view core = text;
  // The build part is cut off first because it may contain hyphens: in "1.0.0+a-b" the hyphen must
  // not start a pre-release.
  size_t plus = core.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) return std::nullopt;
    core = core.substr(0, plus);
  }
  size_t hyphen = core.find('-');
  if (hyphen != std::string_view::npos) {
    v.pre = std::string(core.substr(hyphen + 1));
    if (!valid_identifiers(v.pre, true)) return std::nullopt;
    core = core.substr(0, hyphen);
  }
  size_t d1 = core.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  size_t d2 = core.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  if (!parse_number(core.substr(0, d1), v.major) ||
      !parse_number(core.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
      !parse_number(core.substr(d2 + 1), v.patch))
    return std::nullopt;
  return v;
}

std::strong_ordering compare_precedence(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre.empty() || b.pre.empty()) {
    if (a.pre.empty() && b.pre.empty()) return std::strong_ordering::equal;
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  return compare_dotted(a.pre, b.pre);
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = compare_precedence(a, b); c != 0) return c;
  // False sorts below true, so 1.0.0 comes before 1.0.0+1.
  if (a.build.empty() || b.build.empty()) return !a.build.empty() <=> !b.build.empty();
  return compare_dotted(a.build, b.build);
}

bool operator==(const Version& a, const Version& b) {
  return (a <=> b) == 0;
}

std::optional<Version> parse_version_lenient(std::string_view text) {
  std::string_view s = trim_unicode(text);
  while (!s.empty() && (s.front() == 'v' || s.front() == 'V')) s.remove_prefix(1);
  // Only this path keeps a pre-release or build part. "1.2-beta" fails here and becomes 1.2.0
  // below.
  if (auto v = parse_version(s)) return v;

  // One to three runs of digits, each ended by one character that is not a
  // digit; an empty run ends the list.
  uint64_t numbers[3] = {0, 0, 0};
  size_t found = 0;
  size_t pos = 0;
  for (int piece = 0; piece < 3; ++piece) {
    size_t end = pos;
    while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
    if (end == pos) break;
    uint64_t n = 0;
    auto [p, ec] = std::from_chars(s.data() + pos, s.data() + end, n);
    // A run too large for 64 bits is left out but still counts as a piece.
    if (ec == std::errc() && p == s.data() + end) numbers[found++] = n;
    if (end >= s.size()) break;
    pos = end;
    decode_utf8(s, pos);
  }
  if (found == 0) return std::nullopt;
  Version v;
  v.major = numbers[0];
  v.minor = numbers[1];
  v.patch = numbers[2];
  return v;
}

}  // namespace kvx
