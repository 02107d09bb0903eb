#include "base/src/files.hpp"

#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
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

// Flushes and closes the temporary file that `fill` wrote.
Status finish_temporary(int fd, Status filled) {
  if (filled && ::fsync(fd) != 0) filled = fail(os_error(errno));
  if (!filled) {
    ::close(fd);
    return filled;
  }
  // Linux closes the descriptor even when close reports EINTR.
  if (::close(fd) != 0 && errno != EINTR) return fail(os_error(errno));
  return {};
}

// The one way the program replaces a file whole: a temporary file of its own
// beside the target, filled by `fill`, flushed, renamed onto the target and
// the folder flushed, so that after a crash the name holds either the old or
// the whole new content, and a completed replace is not lost.
Status replace_atomically(const std::filesystem::path& path, unsigned mode,
                          const std::function<Status(int fd)>& fill) {
  std::filesystem::path temp;
  int fd = KVX_TRY(create_temporary(path, mode, temp));

  // Every temporary name is used once only, so a failed write removes its
  // file; nothing would ever reuse or clean it up otherwise.
  if (Status filled = finish_temporary(fd, fill(fd)); !filled) {
    ::unlink(temp.c_str());
    return filled;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail(os_error(fmt::format("cannot replace {}", path.string()), err));
  }
  sync_folder(path.parent_path());
  return {};
}

// Copies everything that `in` still holds to `out`.
Status copy_all(int in, int out, const std::filesystem::path& source) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(fmt::format("cannot read {}", source.string()), errno));
    }
    if (n == 0) return {};
    KVX_TRY(write_all(out, std::string_view(buf, static_cast<size_t>(n))));
  }
}

}  // namespace

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(os_error(ec.value()));
  }
  return replace_atomically(path, mode, [&](int fd) { return write_all(fd, bytes); });
}

Status copy_file_atomic(const std::filesystem::path& source, const std::filesystem::path& path,
                        std::optional<unsigned> mode) {
  int in;
  do {
    in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  } while (in < 0 && errno == EINTR);
  if (in < 0) return fail(os_error(fmt::format("cannot read {}", source.string()), errno));
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    int err = errno;
    ::close(in);
    return fail(os_error(fmt::format("cannot read {}", source.string()), err));
  }
  const auto bits = static_cast<mode_t>(mode.value_or(st.st_mode & 07777));
  // Created private and given its bits once it is complete: the umask must
  // not take the execute bits of a program away.
  Status replaced = replace_atomically(path, 0600, [&](int out) -> Status {
    KVX_TRY(copy_all(in, out, source));
    if (::fchmod(out, bits) != 0) return fail(os_error(errno));
    return {};
  });
  ::close(in);
  return replaced;
}

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OpenFolder::~OpenFolder() {
  if (fd_ >= 0) ::close(fd_);
}

Result<OpenFolder> open_folder_beneath(const std::filesystem::path& root,
                                       std::string_view relative) {
  int fd;
  do {
    fd = ::open(root.empty() ? "." : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(os_error(errno));
  OpenFolder folder(fd);

  std::filesystem::path walked = root;
  while (!relative.empty()) {
    const size_t slash = relative.find('/');
    const std::string piece(relative.substr(0, slash));
    relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
    walked /= piece;
    if (::mkdirat(folder.fd_, piece.c_str(), 0777) != 0 && errno != EEXIST)
      return fail(os_error(errno));
    int next;
    do {
      next = ::openat(folder.fd_, piece.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (next < 0 && errno == EINTR);
    if (next < 0) {
      const int err = errno;
      struct stat st {};
      if (::fstatat(folder.fd_, piece.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode))
        return failf("{} is a symbolic link", walked.string());
      return fail(os_error(err));
    }
    folder = OpenFolder(next);
  }
  return folder;
}

Status write_file_in(const OpenFolder& folder, std::string_view name, std::string_view bytes,
                     unsigned mode) {
  static std::atomic<unsigned long> counter{0};
  const std::string target(name);
  std::string temp;
  int fd = -1;
  for (int attempt = 0;; ++attempt) {
    temp = fmt::format("{}.{}-{}.tmp", target, ::getpid(),
                       counter.fetch_add(1, std::memory_order_relaxed));
    fd = ::openat(folder.fd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  static_cast<mode_t>(mode));
    if (fd >= 0) break;
    const int err = errno;
    if (err == EINTR || (err == EEXIST && attempt < 100)) continue;
    return fail(os_error(fmt::format("cannot write {}", temp), err));
  }
  if (Status filled = finish_temporary(fd, write_all(fd, bytes)); !filled) {
    ::unlinkat(folder.fd_, temp.c_str(), 0);
    return filled;
  }
  if (::renameat(folder.fd_, temp.c_str(), folder.fd_, target.c_str()) != 0) {
    const int err = errno;
    ::unlinkat(folder.fd_, temp.c_str(), 0);
    return fail(os_error(fmt::format("cannot replace {}", target), err));
  }
  ::fsync(folder.fd_);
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

Status read_file_blocks(const std::filesystem::path& path, std::size_t block,
                        const std::function<Status(std::string_view)>& take) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(os_error(fmt::format("cannot open {}", path.string()), errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // The file is read once from start to end; telling the system so lets it
  // read ahead further.
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  const auto buffer = std::make_unique_for_overwrite<char[]>(block);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.get(), block);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    if (n == 0) return {};
    KVX_TRY(take(std::string_view(buffer.get(), static_cast<size_t>(n))));
  }
}

}  // namespace kvx
