#include "core/src/crypto_keys.hpp"

#include <sodium.h>

namespace kvx {

Status check_public_key(const PublicKey& key) {
  // libsodium picks its implementations once; safe to call from any thread.
  static const int init = sodium_init();
  (void)init;
  if (crypto_core_ed25519_is_valid_point(key.data()) != 1)
    return fail("not a valid Ed25519 curve point");
  return {};
}

}  // namespace kvx
