/*
 * Appends through a bare descriptor, where owned_ decides whether closing reaches the system and
 * an fd_ of -1 makes writes do nothing.
 */
#include "base/src/append_file.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace kvx {

Result<AppendFile> AppendFile::open(const std::filesystem::path& path, unsigned mode) {
  // O_APPEND moves every write to the file's end in the same step.
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(os_error(errno));
  return AppendFile(fd, true);
}

AppendFile AppendFile::standard_error() {
  return AppendFile(STDERR_FILENO, false);
}

void AppendFile::close() {
  // Standard error is not owned: it is only forgotten here and stays usable for the rest of the
  // process.
  if (fd_ >= 0 && owned_) ::close(fd_);
  fd_ = -1;
}

void AppendFile::write(std::string_view bytes) const {
  if (fd_ < 0) return;
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    // Zero ends the loop too, since retrying without progress could spin forever.
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace kvx
