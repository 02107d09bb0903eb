// A file that whole lines are appended to by several processes at once, such
// as a log file that every face of the program writes: each write lands at
// the file's end as it is then, so lines of different processes never
// overwrite each other.
#pragma once

#include <filesystem>
#include <string_view>
#include <utility>

#include "base/src/error.hpp"

namespace kvx {

class AppendFile {
 public:
  // Opens the file for appending, creating it with the permission bits
  // `mode` before the umask (Windows has none: a new file gets its folder's
  // access). Other processes may read, append to, rename and remove the
  // file while it is open. The folder must exist.
  // Error: the system's error alone.
  static Result<AppendFile> open(const std::filesystem::path& path, unsigned mode = 0666);
  // The process's standard error, left open when the object goes.
  static AppendFile standard_error();

  // No file: writes go nowhere.
  AppendFile() = default;
  AppendFile(AppendFile&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), owned_(other.owned_) {}
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

  bool is_open() const { return fd_ >= 0; }

  // Writes the bytes as they are (no line-end translation), in one call
  // where the system takes them whole; an interrupted or partial write is
  // continued, and any other failure drops the rest: a log line that cannot
  // be written is no reason to stop.
  void write(std::string_view bytes) const;

 private:
  AppendFile(int fd, bool owned) : fd_(fd), owned_(owned) {}
  void close();
  int fd_ = -1;
  bool owned_ = true;
};

}  // namespace kvx
