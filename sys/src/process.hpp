// The running program.
#pragma once

#include <filesystem>

#include <tl/expected.hpp>

namespace kvx::sys {

// The full path of the running executable (resolved, no symbolic links);
// empty when the system cannot tell.
std::filesystem::path current_exe_path();

}  // namespace kvx::sys
