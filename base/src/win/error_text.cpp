#include "base/src/error_text.hpp"

#include <string.h>

namespace kvx {

std::string errno_text(int errnum) {
  char buf[256];
  // The C runtime of Windows words the same numbers as POSIX does, in its
  // own words ("No such file or directory"); unknown ones are "Unknown error".
  if (strerror_s(buf, sizeof buf, errnum) != 0) return "Unknown error";
  return buf;
}

}  // namespace kvx
