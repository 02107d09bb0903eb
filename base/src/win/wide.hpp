// Texts at the Windows boundary: the system takes and gives texts as UTF-16,
// the program keeps them as UTF-8, and a failed call is reported with the
// system's own words. Only Windows files include this (base/src/win/ and
// the OS layer's sys/src/win/).
#pragma once

#include <string>
#include <string_view>

#include <windows.h>

#include "base/src/error.hpp"

namespace kvx::win {

// UTF-16 of a UTF-8 text; a malformed byte becomes U+FFFD.
std::wstring wide(std::string_view text);
// UTF-8 of a UTF-16 text; an unpaired surrogate becomes U+FFFD.
std::string utf8(std::wstring_view text);

// The system's words for an error code, as "<words> (os error <code>)".
Error windows_error(DWORD code);
// The same for GetLastError().
Error last_error();

// The error of a file call: where the cause has a POSIX counterpart (no such
// file, access denied, ...) it is reported with the errno words and number
// that the Linux build gives ("No such file or directory (os error 2)"), so
// that a message reads alike on both builds; any other cause as
// windows_error.
Error file_error(DWORD code);

}  // namespace kvx::win
