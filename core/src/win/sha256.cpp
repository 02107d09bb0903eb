// SHA-256 through the system's BCrypt, so the Windows build needs no
// cryptographic library for it.
#include "core/src/sha256.hpp"

#include <algorithm>

#include <windows.h>

// After windows.h, whose types it uses.
#include <bcrypt.h>

namespace kvx::detail {
namespace {

// The algorithm's provider is opened once and shared: BCrypt lets hashes of
// several threads use one provider at the same time.
BCRYPT_ALG_HANDLE sha256_provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0)
      return BCRYPT_ALG_HANDLE{};
    return h;
  }();
  return provider;
}

}  // namespace

struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ready = false;
  State() {
    const BCRYPT_ALG_HANDLE provider = sha256_provider();
    // Without a buffer of its own, BCrypt keeps the hash object itself.
    ready = provider && BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0) >= 0;
  }
  ~State() {
    if (hash) BCryptDestroyHash(hash);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}

Sha256::~Sha256() = default;

Status Sha256::update(std::span<const std::uint8_t> bytes) {
  // One call takes at most a ULONG of bytes.
  constexpr size_t kMaxPiece = 0x40000000;
  for (size_t done = 0; state_->ready && done < bytes.size();) {
    const auto piece = static_cast<ULONG>(std::min(bytes.size() - done, kMaxPiece));
    if (BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes.data() + done), piece, 0) < 0)
      state_->ready = false;
    done += piece;
  }
  if (!state_->ready) return fail("SHA-256 is not available");
  return {};
}

Result<Sha256::Digest> Sha256::finish() {
  Digest out{};
  const bool done = state_->ready && BCryptFinishHash(state_->hash, out.data(),
                                                      static_cast<ULONG>(out.size()), 0) >= 0;
  state_->ready = false;
  if (!done) return fail("SHA-256 is not available");
  return out;
}

}  // namespace kvx::detail
