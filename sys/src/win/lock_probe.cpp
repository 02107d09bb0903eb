#include "sys/src/lock_probe.hpp"

#include <windows.h>

#include "sys/src/win/lock_file.hpp"

namespace kvx::sys {

bool lock_is_held(const std::filesystem::path& path) {
  // A new handle of its own, so that this process's own locks count as held
  // too; never creates the file.
  HANDLE file = win::open_lock_file(path, false);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool held = win::lock_whole_file(file) == ERROR_LOCK_VIOLATION;
  // Closing the probe's handle releases a lock it took.
  CloseHandle(file);
  return held;
}

}  // namespace kvx::sys
