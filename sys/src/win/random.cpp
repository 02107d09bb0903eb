// The secure random source on Windows: the system's preferred generator
// through BCrypt, which needs no algorithm handle of its own.
#include <algorithm>

#include <windows.h>

// After windows.h, whose types it uses.
#include <bcrypt.h>

#include "sys/src/random_system.hpp"

namespace kvx::sys::detail {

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

}  // namespace kvx::sys::detail
