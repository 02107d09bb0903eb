#include "core/src/validate.hpp"

#include "core/src/utf8.hpp"

namespace kvx {

bool is_valid_id(std::string_view id) {
  if (id.size() < 2 || id.size() > 48) return false;
  if (id.front() == '-' || id.back() == '-') return false;
  if (id.find("--") != std::string_view::npos) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

namespace {

bool is_control(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

size_t count_chars(std::string_view s) {
  size_t n = 0;
  for (size_t pos = 0; pos < s.size(); ++n) decode_utf8(s, pos);
  return n;
}

}  // namespace

Status check_text(std::string_view text, std::string_view label, size_t minimum, size_t maximum) {
  bool bad_char = false;
  for (size_t pos = 0; pos < text.size();) {
    char32_t cp = decode_utf8(text, pos);
    if (is_control(cp) && cp != '\r' && cp != '\n') bad_char = true;
  }
  size_t n = count_chars(trim_unicode(text));
  if (bad_char || n < minimum || n > maximum) {
    if (minimum > 0) return failf("the {} must have {} to {} characters", label, minimum, maximum);
    return failf("the {} can have at most {} characters", label, maximum);
  }
  return {};
}

Status validate_https_link(std::string_view link) {
  if (link.size() < 8 || link.substr(0, 8) != "https://")
    return fail("links must start with https://");
  std::string_view rest = link.substr(8);
  size_t host_end = rest.find_first_of("/?#");
  bool ok = link.size() <= 500 && host_end != 0 && !rest.empty();
  for (size_t pos = 0; ok && pos < link.size();) {
    char32_t cp = decode_utf8(link, pos);
    if (is_control(cp) || is_unicode_white_space(cp)) ok = false;
  }
  if (!ok) return failf("'{}' is not a valid link", link);
  return {};
}

}  // namespace kvx
