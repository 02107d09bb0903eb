/*
 * Works out which program file a service's command line starts, as a normalised absolute path.
 */
#include "sys/src/services.hpp"

#include <algorithm>
#include <cctype>

#include "base/src/path_text.hpp"
#include "sys/src/environment.hpp"

namespace kvx::sys {
namespace {

namespace fs = std::filesystem;

// The casts matter: std::isspace is undefined for negative values, which a plain char above 0x7F
// can have.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<fs::path> service_program(std::string_view image_path) {
  std::string expanded = expand_environment_strings(image_path);
  std::string_view text = trim(expanded);
  std::string_view program;
  size_t close;
  // An opening quote with no partner falls through to the unquoted rules.
  if (!text.empty() && text[0] == '"' && (close = text.find('"', 1)) != std::string_view::npos) {
    program = text.substr(1, close - 1);
  } else {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    size_t exe = lower.find(".exe");
    size_t blank = text.find(' ');
    // The offset found in the lowered copy fits the original, and adding 4 keeps ".exe": C:\a
    // b\s.exe -k gives C:\a b\s.exe.
    program = exe != std::string::npos ? text.substr(0, exe + 4) : text.substr(0, blank);
  }
  program = trim(program);
  if (program.starts_with("\\??\\")) program.remove_prefix(4);
  const fs::path path = path_from_utf8(program);
  if (program.empty() || !path.is_absolute()) return std::nullopt;
  return path.lexically_normal();
}

}  // namespace kvx::sys
