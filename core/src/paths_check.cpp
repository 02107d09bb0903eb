#include "core/src/paths_check.hpp"

#include <array>

#include "base/src/path_text.hpp"
#include "base/src/utf8.hpp"

namespace kvx {
namespace {

bool is_control(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

// Windows refuses these anywhere in a name; '/' and '\' also separate
// folders, so a name holding one would name a different file.
bool is_forbidden_printable(char32_t cp) {
  switch (cp) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '/':
    case '\\':
    case '|':
    case '?':
    case '*':
      return true;
    default:
      return false;
  }
}

// Whether every character may stand in a name. A byte sequence that is not
// UTF-8 cannot become a Windows name either, so it counts as not allowed.
bool has_only_allowed_characters(std::string_view name) {
  for (size_t pos = 0; pos < name.size();) {
    // ASCII needs no decoding.
    if (const auto byte = static_cast<unsigned char>(name[pos]); byte < 0x80) {
      if (is_control(byte) || is_forbidden_printable(byte)) return false;
      ++pos;
      continue;
    }
    if (utf8_sequence_length(name, pos) == 0) return false;
    char32_t cp = decode_utf8(name, pos);
    if (is_control(cp) || is_forbidden_printable(cp)) return false;
  }
  return true;
}

// Device names that Windows opens instead of a file, whatever the extension.
bool is_reserved_stem(std::string_view stem) {
  static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  // Every reserved stem has three or four letters.
  if (stem.size() != 3 && stem.size() != 4) return false;
  const std::string upper = [&] {
    std::string s(stem);
    for (char& c : s)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
  }();
  for (std::string_view r : kPlain)
    if (upper == r) return true;
  if (upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")))
    return upper[3] >= '1' && upper[3] <= '9';
  return false;
}

}  // namespace

Status validate_file_name(std::string_view name) {
  if (name.empty() || name.size() > 200) return fail("name is empty or too long");
  if (name == "." || name == "..") return fail("'.' and '..' are not file names");
  if (!has_only_allowed_characters(name))
    return fail("name contains characters that are not allowed on Windows");
  if (name.back() == ' ' || name.back() == '.')
    return fail("names must not end with a space or a dot");
  // A name that starts with a dot has an empty stem, which is never reserved.
  if (is_reserved_stem(name.substr(0, name.find('.'))))
    return failf("'{}' is a reserved name on Windows", name);
  return {};
}

Status validate_relative_path(std::string_view path) {
  if (path.empty() || path.size() > 400) return fail("path is empty or too long");
  if (path.front() == '/' || path.find('\\') != std::string_view::npos)
    return fail("path must be relative and use forward slashes");
  // Every piece, empty ones included, must be a name: this refuses "..",
  // doubled and trailing slashes, and drive letters through their colon.
  for (size_t start = 0;;) {
    size_t slash = path.find('/', start);
    KVX_TRY(validate_file_name(path.substr(start, slash - start)));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return {};
}

std::filesystem::path join_relative_path(const std::filesystem::path& folder,
                                         std::string_view relative) {
  std::filesystem::path out = folder;
  for (size_t start = 0;;) {
    size_t slash = relative.find('/', start);
    out /= path_from_utf8(relative.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

Status check_http_address(std::string_view address) {
  const std::string_view text = trim_unicode(address);
  bool ok = false;
  for (std::string_view scheme : {std::string_view("https://"), std::string_view("http://")})
    if (text.size() > scheme.size() && text.starts_with(scheme)) ok = true;
  if (text.size() > 300) ok = false;
  for (size_t pos = 0; ok && pos < text.size();) {
    if (utf8_sequence_length(text, pos) == 0) {
      ok = false;
      break;
    }
    char32_t cp = decode_utf8(text, pos);
    if (is_control(cp) || is_unicode_white_space(cp)) ok = false;
  }
  if (!ok) return fail("the address must start with http:// or https://");
  return {};
}

}  // namespace kvx
