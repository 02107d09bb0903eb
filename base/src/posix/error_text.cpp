#include "base/src/error_text.hpp"

#include <cstring>

namespace kvx {

std::string errno_text(int errnum) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not be in buf.
  return strerror_r(errnum, buf, sizeof buf);
}

}  // namespace kvx
