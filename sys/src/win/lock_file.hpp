// The open and the lock that FileLock and lock_is_held share on Windows.
#pragma once

#include <filesystem>

#include <windows.h>

namespace kvx::sys::win {

// The lock file opened for reading and writing, shared for read, write and
// delete, not inherited; created when missing only when `create` is set.
// INVALID_HANDLE_VALUE on failure (GetLastError says why).
HANDLE open_lock_file(const std::filesystem::path& path, bool create);

// An exclusive lock over the whole file without waiting: ERROR_SUCCESS,
// ERROR_LOCK_VIOLATION when another handle holds it, or another error.
DWORD lock_whole_file(HANDLE file);

}  // namespace kvx::sys::win
