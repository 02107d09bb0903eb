// Lock files on Windows: a byte-range lock over the whole file (LockFileEx)
// on a handle of our own. Like flock on Linux, the lock belongs to the open
// handle, so a second open in this same process sees it as held.
#include "sys/src/lock.hpp"

#include <utility>

#include <windows.h>

#include "base/src/path_text.hpp"
#include "sys/src/win/lock_file.hpp"
#include "sys/src/win/wide.hpp"

namespace kvx::sys {

namespace win {

HANDLE open_lock_file(const std::filesystem::path& path, bool create) {
  // Others may read, write and remove the file while it is locked: the lock
  // is what keeps them out, not the file's sharing. The handle is not
  // inherited, or a started program would keep the lock after this process.
  return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

DWORD lock_whole_file(HANDLE file) {
  OVERLAPPED at{};
  if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                 &at))
    return ERROR_SUCCESS;
  return GetLastError();
}

}  // namespace win

Result<std::optional<FileLock>> FileLock::try_acquire(const std::filesystem::path& path) {
  HANDLE file = win::open_lock_file(path, true);
  if (file == INVALID_HANDLE_VALUE)
    return fail(win::last_error().context(
        fmt::format("cannot open the lock file '{}'", path_to_utf8(path))));
  const DWORD rc = win::lock_whole_file(file);
  if (rc != ERROR_SUCCESS) {
    CloseHandle(file);
    if (rc == ERROR_LOCK_VIOLATION) return std::optional<FileLock>();
    return fail(win::windows_error(rc).context(
        fmt::format("cannot lock the file '{}'", path_to_utf8(path))));
  }
  return std::optional<FileLock>(FileLock(path, reinterpret_cast<std::intptr_t>(file)));
}

FileLock::FileLock(FileLock&& other) noexcept
    : path_(std::move(other.path_)), file_(std::exchange(other.file_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    file_ = std::exchange(other.file_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  release();
}

void FileLock::release() {
  // Unlocked first: closing the handle releases the lock too, but the
  // system may do that a little later, and a waiting process would find
  // the file still locked.
  HANDLE file = reinterpret_cast<HANDLE>(file_);
  if (file != INVALID_HANDLE_VALUE) {
    OVERLAPPED at{};
    UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &at);
    CloseHandle(file);
  }
  file_ = -1;
}

}  // namespace kvx::sys
