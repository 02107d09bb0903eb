/*
 * Passes one descriptor through opening, writing and closing, with -1 in fd_ standing for closed
 * or moved from. Both factories go through the private open and differ only in its append flag.
 * The destructor drops the result of closing, so a caller that must know of a late failure calls
 * close() first.
 */
#include "base/src/output_file.hpp"

#include <cerrno>

#include <unistd.h>

namespace kvx {

Result<OutputFile> OutputFile::create(const std::filesystem::path& path) {
  return open(path, false);
}

Result<OutputFile> OutputFile::append_to(const std::filesystem::path& path) {
  return open(path, true);
}

Result<OutputFile> OutputFile::open(const std::filesystem::path& path, bool append) {
  const int fd = detail::open_for_writing(path, append);
  if (fd < 0) return fail(os_error("cannot open " + path.string(), errno));
  return OutputFile(path, fd);
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status OutputFile::write(std::string_view bytes) {
  if (fd_ < 0) return fail(os_error("cannot write " + path_.string(), EBADF));
  while (!bytes.empty()) {
    const auto n = ::write(fd_, bytes.data(), static_cast<unsigned>(bytes.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error("cannot write " + path_.string(), errno));
    }
    // After a partial write only the rest remains: 10 bytes with 4 taken leave 6 for the next
    // round.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status OutputFile::close() {
  if (fd_ < 0) return {};
  // fd_ is cleared before the outcome is known, so the destructor cannot close a number that may
  // by then belong to another file.
  const int rc = ::close(std::exchange(fd_, -1));
  if (rc != 0 && errno != EINTR) return fail(os_error("cannot write " + path_.string(), errno));
  return {};
}

}  // namespace kvx
