#include "base/src/files.hpp"

#include <atomic>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvx {
namespace {

// Writes all of `bytes`, repeating interrupted and partial writes.
Status write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    if (n == 0) return fail("failed to write whole buffer");
    p += n;
    left -= static_cast<size_t>(n);
  }
  return {};
}

// Makes the rename itself durable. A folder that cannot be synced only
// weakens the guarantee after a power cut, so failures are not reported.
void sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Creates a temporary file of its own beside `path`. The name carries the
// process id and a counter, so concurrent writers of the same target (threads
// or processes) never share one; O_EXCL also refuses a stale file of the same
// name or a planted link, in which case the next number is tried.
Result<int> create_temporary(const std::filesystem::path& path, unsigned mode,
                             std::filesystem::path& temp) {
  static std::atomic<unsigned long> counter{0};
  std::string base = path.filename().string();
  for (int attempt = 0;; ++attempt) {
    temp = path;
    temp.replace_filename(fmt::format("{}.{}-{}.tmp", base, ::getpid(),
                                      counter.fetch_add(1, std::memory_order_relaxed)));
    int fd =
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd >= 0) return fd;
    int err = errno;
    if (err == EINTR || (err == EEXIST && attempt < 100)) continue;
    return fail(os_error(fmt::format("cannot write {}", temp.string()), err));
  }
}

// Writes, flushes and closes the temporary file.
Status fill_temporary(int fd, std::string_view bytes) {
  Status written = write_all(fd, bytes);
  if (written && ::fsync(fd) != 0) written = fail(os_error(errno));
  if (!written) {
    ::close(fd);
    return written;
  }
  // Linux closes the descriptor even when close reports EINTR.
  if (::close(fd) != 0 && errno != EINTR) return fail(os_error(errno));
  return {};
}

}  // namespace

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(os_error(ec.value()));
  }

  std::filesystem::path temp;
  int fd = KVX_TRY(create_temporary(path, mode, temp));

  // Every temporary name is used once only, so a failed write removes its
  // file; nothing would ever reuse or clean it up otherwise.
  if (Status filled = fill_temporary(fd, bytes); !filled) {
    ::unlink(temp.c_str());
    return filled;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail(os_error(fmt::format("cannot replace {}", path.string()), err));
  }
  sync_folder(folder);
  return {};
}

Result<std::string> read_file(const std::filesystem::path& path) {
  auto failure = [&](int err) {
    return fail(os_error(fmt::format("cannot read {}", path.string()), err));
  };
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failure(errno);

  std::string content;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    content.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return failure(err);
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

}  // namespace kvx
