// The secure random source on Linux: getrandom(2) from the kernel's pool.
#include <cerrno>

#include <sys/random.h>

#include "sys/src/random_system.hpp"

namespace kvx::sys::detail {

Status system_random(std::span<std::uint8_t> out) {
  size_t done = 0;
  // getrandom may return fewer bytes than asked for (large requests, or a
  // signal arriving); keep asking until the buffer is full.
  while (done < out.size()) {
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace kvx::sys::detail
