// The session bus library is loaded on first use (sd_bus_library.cpp).
#pragma once

#include <string>

namespace kvx::sys {

// Why the session bus library could not be loaded ("cannot load
// libsystemd.so.0: ..."); empty while it could.
std::string session_bus_library_error();

}  // namespace kvx::sys
