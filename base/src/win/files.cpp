// The whole-file writes on Windows. Paths reach the system only as wide
// strings (std::filesystem::path::c_str() is wchar_t here), so every name
// the user's folders may hold works, whatever the code page.
#include "base/src/files.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "base/src/path_text.hpp"
#include "base/src/win/wide.hpp"

namespace kvx {
namespace {

// A path in messages: UTF-8, as every text of the program, from the wide
// form the system gave or took.
std::string text_of(const std::filesystem::path& path) {
  return path_to_utf8(path);
}

Error windows_error(DWORD code) {
  return win::file_error(code);
}

Error last_error() {
  return windows_error(GetLastError());
}

Error last_error(std::string context) {
  return last_error().context(std::move(context));
}

// std::filesystem reports some failures with POSIX numbers and others with
// Windows ones.
Error error_of(const std::error_code& ec) {
  const std::error_condition condition = ec.default_error_condition();
  if (condition.category() == std::generic_category()) return os_error(condition.value());
  return windows_error(static_cast<DWORD>(ec.value()));
}

bool is_folder(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A handle closed when it goes.
struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  explicit Handle(HANDLE handle) : h(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  bool valid() const { return h != INVALID_HANDLE_VALUE; }
  HANDLE release() { return std::exchange(h, INVALID_HANDLE_VALUE); }
};

Status write_all(HANDLE h, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(left, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(h, p, chunk, &written, nullptr)) return fail(last_error());
    if (written == 0) return fail("failed to write whole buffer");
    p += written;
    left -= written;
  }
  return {};
}

// Creates a temporary file of its own beside `path`, named with the process
// id and a counter; CREATE_NEW refuses a stale file or a planted link of the
// same name, and then the next number is tried. Others may read it and
// rename over it only once it is complete, which the rename does.
Result<HANDLE> create_temporary(const std::filesystem::path& path, std::filesystem::path& temp) {
  static std::atomic<unsigned long> counter{0};
  const std::wstring base = path.filename().wstring();
  for (int attempt = 0;; ++attempt) {
    temp = path;
    temp.replace_filename(base + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
                          std::to_wstring(counter.fetch_add(1, std::memory_order_relaxed)) +
                          L".tmp");
    HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                           nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) return h;
    const DWORD err = GetLastError();
    if ((err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) && attempt < 100) continue;
    return fail(windows_error(err).context(fmt::format("cannot write {}", text_of(temp))));
  }
}

// Flushes and closes the temporary file that `fill` wrote.
Status finish_temporary(HANDLE h, Status filled) {
  if (filled && !FlushFileBuffers(h)) filled = fail(last_error());
  CloseHandle(h);
  return filled;
}

// Renames the complete temporary file onto the target, replacing it in one
// step and writing the change through to the disk. Another process that
// has the target open without letting it be replaced (a virus scanner, an
// indexer) only delays this: such a refusal is tried again for a moment.
Status rename_onto(const std::filesystem::path& temp, const std::filesystem::path& target,
                   const std::string& message) {
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(temp.c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return {};
    const DWORD err = GetLastError();
    // A folder cannot be replaced by a file: said as POSIX says it.
    if (is_folder(target)) return fail(os_error(message, EISDIR));
    if ((err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION) && attempt < 200) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    return fail(windows_error(err).context(message));
  }
}

// The one way the program replaces a file whole: a temporary file of its own
// beside the target, filled by `fill`, flushed, and renamed onto the target
// with the rename written through, so that after a crash the name holds
// either the old or the whole new content.
Status replace_atomically(const std::filesystem::path& path,
                          const std::function<Status(HANDLE)>& fill) {
  std::filesystem::path temp;
  HANDLE h = KVX_TRY(create_temporary(path, temp));
  // Every temporary name is used once only, so a failed write removes its
  // file; nothing would ever reuse or clean it up otherwise.
  if (Status filled = finish_temporary(h, fill(h)); !filled) {
    DeleteFileW(temp.c_str());
    return filled;
  }
  if (Status renamed = rename_onto(temp, path, fmt::format("cannot replace {}", text_of(path)));
      !renamed) {
    DeleteFileW(temp.c_str());
    return renamed;
  }
  return {};
}

// Opens a file for reading, letting others read, write, rename and replace
// it meanwhile (a reader must never block an atomic replace). A folder is
// refused as POSIX refuses reading one.
Result<HANDLE> open_for_reading(const std::filesystem::path& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) return h;
  const DWORD err = GetLastError();
  if (is_folder(path)) return fail(os_error(EISDIR));
  return fail(windows_error(err));
}

Status copy_all(HANDLE in, HANDLE out, const std::filesystem::path& source) {
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(in, buf, sizeof buf, &n, nullptr))
      return fail(last_error(fmt::format("cannot read {}", text_of(source))));
    if (n == 0) return {};
    KVX_TRY(write_all(out, std::string_view(buf, n)));
  }
}

// The folder's path as the system resolved it when it was opened.
Result<std::filesystem::path> final_path(HANDLE h) {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return fail(last_error());
    if (n < buf.size()) {
      buf.resize(n);
      return std::filesystem::path(buf);
    }
    buf.resize(n + 1);
  }
}

HANDLE folder_handle(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// Opens a folder and keeps it from being renamed, removed or replaced while
// it is held (no FILE_SHARE_DELETE): the name that was checked stays the
// folder that is written into. With `no_follow`, a link or junction at the
// name is opened itself rather than followed.
Result<HANDLE> open_folder(const std::filesystem::path& path, bool no_follow) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (no_follow ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  HANDLE h =
      CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(last_error());
  return h;
}

}  // namespace

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                         unsigned /*mode*/) {
  // Windows has no permission bits: a new file gets the access of its
  // folder, which for the program's folders is the user's alone.
  std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(error_of(ec));
  }
  return replace_atomically(path, [&](HANDLE h) { return write_all(h, bytes); });
}

Status copy_file_atomic(const std::filesystem::path& source, const std::filesystem::path& path,
                        std::optional<unsigned> /*mode*/) {
  // The permission bits have no Windows counterpart; a program is a program
  // by its name (.exe), which the copy keeps.
  auto opened = open_for_reading(source);
  if (!opened) return fail(opened.error().context(fmt::format("cannot read {}", text_of(source))));
  Handle in(*opened);
  return replace_atomically(path, [&](HANDLE out) { return copy_all(in.h, out, source); });
}

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::_close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OpenFolder::~OpenFolder() {
  if (fd_ >= 0) ::_close(fd_);
}

Result<OpenFolder> open_folder_beneath(const std::filesystem::path& root,
                                       std::string_view relative) {
  // Windows has no openat(): each piece is opened by its full path below
  // the folder opened before it, and every opened folder stays held so
  // that it cannot be swapped for a link while the walk goes on. A piece
  // that is a link or junction is refused, not followed.
  std::vector<std::unique_ptr<Handle>> held;
  auto opened = open_folder(root.empty() ? std::filesystem::path(L".") : root, false);
  if (!opened) return fail(opened.error());
  held.push_back(std::make_unique<Handle>(*opened));

  std::filesystem::path walked = root;
  while (!relative.empty()) {
    const size_t slash = relative.find('/');
    const std::string piece(relative.substr(0, slash));
    relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
    walked /= path_from_utf8(piece);
    const std::filesystem::path above = KVX_TRY(final_path(held.back()->h));
    const std::filesystem::path next = above / path_from_utf8(piece);
    if (!CreateDirectoryW(next.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      return fail(last_error());
    auto child = open_folder(next, true);
    if (!child) return fail(child.error());
    held.push_back(std::make_unique<Handle>(*child));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(held.back()->h, &info)) return fail(last_error());
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
      return failf("{} is a symbolic link", text_of(walked));
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return fail(os_error(ENOTDIR));
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(held.back()->h), _O_RDONLY);
  if (fd < 0) return fail(os_error(errno));
  held.back()->release();
  return OpenFolder(fd);
}

Status write_file_in(const OpenFolder& folder, std::string_view name, std::string_view bytes,
                     unsigned /*mode*/) {
  static std::atomic<unsigned long> counter{0};
  const std::filesystem::path where = KVX_TRY(final_path(folder_handle(folder.fd_)));
  const std::string target(name);
  std::string temp;
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int attempt = 0;; ++attempt) {
    temp = fmt::format("{}.{}-{}.tmp", target, GetCurrentProcessId(),
                       counter.fetch_add(1, std::memory_order_relaxed));
    h = CreateFileW((where / path_from_utf8(temp)).c_str(), GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) break;
    const DWORD err = GetLastError();
    if ((err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) && attempt < 100) continue;
    return fail(windows_error(err).context(fmt::format("cannot write {}", temp)));
  }
  const std::filesystem::path temp_path = where / path_from_utf8(temp);
  if (Status filled = finish_temporary(h, write_all(h, bytes)); !filled) {
    DeleteFileW(temp_path.c_str());
    return filled;
  }
  // MoveFileEx replaces a link at the target name; it never writes through
  // one.
  if (Status renamed = rename_onto(temp_path, where / path_from_utf8(target),
                                   fmt::format("cannot replace {}", target));
      !renamed) {
    DeleteFileW(temp_path.c_str());
    return renamed;
  }
  return {};
}

Result<std::string> read_file(const std::filesystem::path& path) {
  auto failure = [&](Error e) {
    return fail(std::move(e).context(fmt::format("cannot read {}", text_of(path))));
  };
  auto opened = open_for_reading(path);
  if (!opened) return failure(opened.error());
  Handle file(*opened);

  std::string content;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file.h, &size) && size.QuadPart > 0)
    content.reserve(static_cast<size_t>(size.QuadPart));
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.h, buf, sizeof buf, &n, nullptr)) return failure(last_error());
    if (n == 0) break;
    content.append(buf, n);
  }
  return content;
}

Status read_file_blocks(const std::filesystem::path& path, std::size_t block,
                        const std::function<Status(std::string_view)>& take) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    // Linux opens a folder and then cannot read it: the same answer here.
    if (is_folder(path)) return fail(os_error(EISDIR));
    return fail(windows_error(err).context(fmt::format("cannot open {}", text_of(path))));
  }
  Handle file(h);
  const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(block, 1u << 30));
  const auto buffer = std::make_unique_for_overwrite<char[]>(piece);
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.h, buffer.get(), piece, &n, nullptr)) return fail(last_error());
    if (n == 0) return {};
    KVX_TRY(take(std::string_view(buffer.get(), n)));
  }
}

}  // namespace kvx
