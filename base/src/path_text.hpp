// Paths and the program's texts. Every text of the program is UTF-8; a path
// is the system's own form (bytes on Linux, UTF-16 on Windows). A path made
// from a text (a setting, a JSON field, the command line, a registry value)
// goes through path_from_utf8, and a path that becomes text (a message, a
// setting, a JSON field) through path_to_utf8: std::filesystem::path's own
// std::string constructor reads the bytes in the C library's code page on
// Windows, one byte a character, which turns every non-ASCII name into
// another one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kvx {

// The path that the UTF-8 text names. Never throws: on Windows a malformed
// byte becomes U+FFFD; on Linux the bytes are the path as they are.
std::filesystem::path path_from_utf8(std::string_view text);

// The path as UTF-8 text. Never throws: on Windows an unpaired surrogate
// of a name becomes U+FFFD; on Linux the path's bytes are given as they are.
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace kvx
