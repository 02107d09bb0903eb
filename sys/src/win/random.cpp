// The secure random source on Windows: the system's preferred generator
// through BCrypt, which needs no algorithm handle of its own.
#include "sys/src/random.hpp"

#include <algorithm>
#include <atomic>

#include <windows.h>

// After windows.h, whose types it uses.
#include <bcrypt.h>

namespace kvx::sys {
namespace {

std::atomic<RandomSource> installed_source{nullptr};

Status system_random(std::span<std::uint8_t> out) {
  // One call takes at most a ULONG of bytes; a larger buffer is filled in
  // pieces.
  constexpr size_t kMaxPiece = 0x7FFFFFFF;
  for (size_t done = 0; done < out.size();) {
    const auto piece = static_cast<ULONG>(std::min(out.size() - done, kMaxPiece));
    const NTSTATUS status =
        BCryptGenRandom(nullptr, out.data() + done, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0)
      return failf("BCryptGenRandom failed (status 0x{:08X})", static_cast<ULONG>(status));
    done += piece;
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
