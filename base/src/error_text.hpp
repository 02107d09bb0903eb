// The system's wording of an error number of the C library (errno), from
// the platform's own file (posix/, win/).
#pragma once

#include <string>

namespace kvx {

std::string errno_text(int errnum);

}  // namespace kvx
