// The system's wording of an errno value, for error messages of the OS layer.
#pragma once

#include <string>

namespace kvx::sys {

// "Permission denied (os error 13)": the same wording the rest of the program
// uses for system errors.
std::string errno_text(int errnum);

}  // namespace kvx::sys
