/*
 * Opens a file for writing and returns the raw descriptor.
 */
#include <fcntl.h>

#include "base/src/output_file.hpp"

namespace kvx::detail {

int open_for_writing(const std::filesystem::path& path, bool append) {
  // Append mode omits O_CREAT, so a missing file fails.
  const int flags = O_WRONLY | O_CLOEXEC | (append ? O_APPEND : O_CREAT | O_TRUNC);
  return ::open(path.c_str(), flags, 0644);
}

}  // namespace kvx::detail
