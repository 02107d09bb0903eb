// What every Windows file of the OS layer needs: the system takes and gives
// texts as UTF-16, the program keeps them as UTF-8, and a failed call is
// reported with the system's own words.
#pragma once

#include <string>
#include <string_view>

#include <windows.h>

#include "base/src/error.hpp"

namespace kvx::sys::win {

// UTF-16 of a UTF-8 text; a malformed byte becomes U+FFFD.
std::wstring wide(std::string_view text);
// UTF-8 of a UTF-16 text; an unpaired surrogate becomes U+FFFD.
std::string utf8(std::wstring_view text);

// The system's words for an error code, as "<words> (os error <code>)".
Error windows_error(DWORD code);
// The same for GetLastError().
Error last_error();

}  // namespace kvx::sys::win
