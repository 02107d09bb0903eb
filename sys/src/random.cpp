#include "sys/src/random.hpp"

#include <atomic>
#include <cerrno>

#include <sys/random.h>

namespace kvx::sys {
namespace {

std::atomic<RandomSource> installed_source{nullptr};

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

}  // namespace

Status fill_random(std::span<std::uint8_t> out) {
  RandomSource source = installed_source.load();
  return source ? source(out) : system_random(out);
}

RandomSource set_random_source_for_testing(RandomSource source) {
  return installed_source.exchange(source);
}

}  // namespace kvx::sys
