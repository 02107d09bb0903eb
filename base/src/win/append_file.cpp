// Appending on Windows: a handle without FILE_WRITE_DATA but with
// FILE_APPEND_DATA writes every piece at the file's current end, as
// O_APPEND does. The handle is kept as a C runtime descriptor, like
// OpenFolder's, and written through the system's handle, so no text-mode
// translation touches the bytes.
#include "base/src/append_file.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "base/src/win/wide.hpp"

namespace kvx {

Result<AppendFile> AppendFile::open(const std::filesystem::path& path, unsigned /*mode*/) {
  // Others may append too, read, and rename or remove the file (another
  // start moving a large log aside while this one still writes).
  // FILE_READ_DATA lets the handle take the byte-range lock of write().
  HANDLE h = CreateFileW(path.c_str(), FILE_READ_DATA | FILE_APPEND_DATA | SYNCHRONIZE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    // Said as POSIX says it, as the other file functions do.
    std::error_code ec;
    if (err == ERROR_ACCESS_DENIED && std::filesystem::is_directory(path, ec))
      return fail(os_error(EISDIR));
    return fail(win::file_error(err));
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_APPEND);
  if (fd < 0) {
    CloseHandle(h);
    return fail(os_error(EMFILE));
  }
  return AppendFile(fd, true);
}

AppendFile AppendFile::standard_error() {
  return AppendFile(2, false);
}

void AppendFile::close() {
  if (fd_ >= 0 && owned_) ::_close(fd_);
  fd_ = -1;
}

void AppendFile::write(std::string_view bytes) const {
  if (fd_ < 0) return;
  // A program without a console has no standard error handle.
  // (-2 for a descriptor that has none.)
  const intptr_t raw = ::_get_osfhandle(fd_);
  if (raw == -1 || raw == -2 || raw == 0) return;
  const auto h = reinterpret_cast<HANDLE>(raw);
  // Writers of the file take turns through a lock on one byte far past any
  // end the file will reach: the system's own appending is whole per write
  // on NTFS, but not under every implementation of the API (Wine finds the
  // end and writes there in two steps). Standard error (a console or a
  // pipe) takes no lock and is written all the same.
  OVERLAPPED at{};
  at.Offset = 0xFFFFFFFE;
  at.OffsetHigh = 0x7FFFFFFF;
  const bool locked = LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at);
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(left, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(h, p, chunk, &written, nullptr) || written == 0) break;
    p += written;
    left -= written;
  }
  if (locked) UnlockFileEx(h, 0, 1, 0, &at);
}

}  // namespace kvx
