#include "sys/src/lock.hpp"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kvx::sys {

Result<std::optional<FileLock>> FileLock::try_acquire(const std::filesystem::path& path) {
  // O_CLOEXEC: a started program must not inherit the descriptor, or the
  // lock would outlive this process.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0)
    return fail(os_error(fmt::format("cannot open the lock file '{}'", path.string()), errno));
  // flock, not fcntl: its lock belongs to the open file, so a second open in
  // this same process sees the lock as held.
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::optional<FileLock>();
    return fail(os_error(fmt::format("cannot lock the file '{}'", path.string()), err));
  }
  return std::optional<FileLock>(FileLock(path, fd));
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
  // Closing the only descriptor of the open file releases its lock.
  if (file_ >= 0) ::close(static_cast<int>(file_));
  file_ = -1;
}

}  // namespace kvx::sys
