// What every Windows file of the OS layer needs: the UTF-8 <-> UTF-16
// conversions and the system's words for an error code, which base/ has
// for its own Windows files.
#pragma once

#include "base/src/win/wide.hpp"

namespace kvx::sys::win {

using kvx::win::last_error;
using kvx::win::utf8;
using kvx::win::wide;
using kvx::win::windows_error;

}  // namespace kvx::sys::win
