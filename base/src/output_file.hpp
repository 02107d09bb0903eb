// A file written piece by piece with plain system calls, so that every
// failure is seen at the write or close that meets it (a download's partial
// file): no buffer of the C library holds bytes back.
#pragma once

#include <filesystem>
#include <string_view>
#include <utility>

#include "base/src/error.hpp"

namespace kvx {

class OutputFile {
 public:
  // Empty and ready for the whole content, created when missing.
  static Result<OutputFile> create(const std::filesystem::path& path);
  // Ready for more at its end; the file must exist.
  static Result<OutputFile> append_to(const std::filesystem::path& path);

  OutputFile(OutputFile&& other) noexcept
      : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Writes all the bytes as they are (no line-end translation).
  // Error: "cannot write <path>" over the system's error.
  Status write(std::string_view bytes);
  // Closes the file; later closes do nothing.
  // Error: "cannot write <path>" over the system's error.
  Status close();

 private:
  OutputFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  static Result<OutputFile> open(const std::filesystem::path& path, bool append);
  std::filesystem::path path_;
  int fd_ = -1;
};

namespace detail {
// The platform's open of a file for writing (never inherited by started
// programs, binary): a descriptor, or -1 with errno set.
int open_for_writing(const std::filesystem::path& path, bool append);
}  // namespace detail

}  // namespace kvx
