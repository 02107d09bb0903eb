/*
 * Fills buffers with random bytes from the platform's generator unless a replacement source is
 * installed, held in one atomic pointer that both functions share.
 */
#include "sys/src/random.hpp"

#include <atomic>

#include "sys/src/random_system.hpp"

namespace kvx::sys {
namespace {

std::atomic<RandomSource> installed_source{nullptr};

}  // namespace

Status fill_random(std::span<std::uint8_t> out) {
  RandomSource source = installed_source.load();
  return source ? source(out) : detail::system_random(out);
}

RandomSource set_random_source_for_testing(RandomSource source) {
  return installed_source.exchange(source);
}

}  // namespace kvx::sys
