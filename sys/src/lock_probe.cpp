#include "sys/src/lock_probe.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kvx::sys {

bool lock_is_held(const std::filesystem::path& path) {
  // The same kind of lock as FileLock (flock), taken on a new open of the
  // file, so that this process's own locks count as held too.
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  bool held = rc != 0 && errno == EWOULDBLOCK;
  // Closing the probe's only descriptor releases a lock it took.
  ::close(fd);
  return held;
}

}  // namespace kvx::sys
