// The check of a release-signing public key before it is trusted.
#pragma once

#include "base/src/error.hpp"
#include "core/src/crypto.hpp"

namespace kvx {

// Whether the 32 bytes are an Ed25519 public key the verifier can use: the
// canonical encoding of a curve point of the main subgroup, not of small
// order. Error: "not a valid Ed25519 curve point". Keys that fail here could
// never verify a signature strictly (verify_signature) or come from no real
// signing key.
Status check_public_key(const PublicKey& key);

}  // namespace kvx
