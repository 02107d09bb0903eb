#include "sys/src/errno_text.hpp"

#include <cstring>

#include <fmt/format.h>

namespace kvx::sys {

std::string errno_text(int errnum) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not be in buf.
  const char* text = strerror_r(errnum, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, errnum);
}

}  // namespace kvx::sys
