// Whether someone holds the lock of a lock file, without taking it.
#pragma once

#include <filesystem>

namespace kvx::sys {

// True only when the file exists and another open of it (in this process
// or another) holds its lock. Never creates the file; a file that cannot be
// opened or tested counts as not held.
bool lock_is_held(const std::filesystem::path& path);

}  // namespace kvx::sys
