// Checks for names, relative paths and server addresses that come from
// outside the program: file names and paths from the update repository, and
// HTTP addresses the user types. A name or path that passes cannot leave the
// folder it is joined to and can be held by Windows, so repository data is
// refused the same way on every system the program is built for.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/src/error.hpp"

namespace kvx {

// A single file name: 1 to 200 bytes; not "." or ".."; no control character
// (U+0000 to U+001F, U+007F to U+009F), none of < > : " / \ | ? *, and no
// byte sequence that is not UTF-8; not ending with a space or a dot; its stem
// (the part before the first dot) not a reserved device name (CON, PRN, AUX,
// NUL, COM1 to COM9, LPT1 to LPT9, in any case).
// Errors, the first rule that fails: "name is empty or too long",
// "'.' and '..' are not file names",
// "name contains characters that are not allowed on Windows",
// "names must not end with a space or a dot", "'<name>' is a reserved name on
// Windows".
Status validate_file_name(std::string_view name);

// A relative path with "/" between its pieces: 1 to 400 bytes, no leading
// "/", no backslash, and every piece (empty ones included) a valid file name.
// Errors: "path is empty or too long", "path must be relative and use forward
// slashes", or the first failing piece's error from validate_file_name.
Status validate_relative_path(std::string_view path);

// The folder followed by each "/"-separated piece of `relative` as one
// component. Checks nothing: callers validate `relative` first.
std::filesystem::path join_relative_path(const std::filesystem::path& folder,
                                         std::string_view relative);

// An address typed by the user, trimmed of white space at both ends: starts
// with "https://" or "http://" (in lower case) followed by something, at most
// 300 bytes, no white space or control character inside. The address itself
// is not changed: callers trim it before use.
// Error (any rule): "the address must start with http:// or https://".
Status check_http_address(std::string_view address);

}  // namespace kvx
