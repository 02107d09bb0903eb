#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "base/src/output_file.hpp"

namespace kvx::detail {

// The C runtime's descriptor over the wide path: errno as on Linux.
int open_for_writing(const std::filesystem::path& path, bool append) {
  const int flags =
      _O_WRONLY | _O_BINARY | _O_NOINHERIT | (append ? _O_APPEND : _O_CREAT | _O_TRUNC);
  return ::_wopen(path.c_str(), flags, _S_IREAD | _S_IWRITE);
}

}  // namespace kvx::detail
