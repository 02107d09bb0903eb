// Exclusive locks on files, to let one process at a time do a job.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/src/error.hpp"

namespace kvx::sys {

// A held lock. The lock belongs to this open file: another open of the same
// file, in this process or another, cannot take it until this object goes
// (or the process ends). The file itself stays.
class FileLock {
 public:
  // Opens the file, creating it when missing, and takes the lock without
  // waiting. None when someone else holds it; an error when the file cannot
  // be opened or locked for another reason.
  static Result<std::optional<FileLock>> try_acquire(const std::filesystem::path& path);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  const std::filesystem::path& path() const { return path_; }

 private:
  FileLock(std::filesystem::path path, std::intptr_t file) : path_(std::move(path)), file_(file) {}
  void release();

  std::filesystem::path path_;
  // The open file that holds the lock: a descriptor on Linux, a HANDLE on
  // Windows; -1 (INVALID_HANDLE_VALUE there) when none.
  std::intptr_t file_ = -1;
};

}  // namespace kvx::sys
