// SHA-256 through OpenSSL's libcrypto, which uses the processor's SHA
// instructions where there are any.
#include "core/src/sha256.hpp"

#include <openssl/evp.h>

namespace kvx::detail {

struct Sha256::State {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Must stay below ctx, which it reads during initialisation; a null ctx gives false instead of
  // reaching EVP_DigestInit_ex.
  bool ready = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}

Sha256::~Sha256() = default;

Status Sha256::update(std::span<const std::uint8_t> bytes) {
  if (!state_->ready || EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size()) != 1) {
    // One failed update spoils the hash for good, so finish cannot return a digest of partial
    // input.
    state_->ready = false;
    return fail("SHA-256 is not available");
  }
  return {};
}

Result<Sha256::Digest> Sha256::finish() {
  Digest out{};
  unsigned int len = 0;
  const bool done =
      state_->ready && EVP_DigestFinal_ex(state_->ctx, out.data(), &len) == 1 && len == out.size();
  // Cleared on success too: a finalised context must not be used again without a new init.
  state_->ready = false;
  if (!done) return fail("SHA-256 is not available");
  return out;
}

}  // namespace kvx::detail
