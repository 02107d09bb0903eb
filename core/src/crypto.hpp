// Cryptographic services of the program: Base64, secure random values,
// protected secrets, and the signatures and digests that everything taken
// from the update repository must pass before it is trusted.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/error.hpp"

namespace kvx {

// ---------------------------------------------------------------------------
// Base64: the standard alphabet (A-Z a-z 0-9 + /) with "=" padding.

std::string base64_encode(std::span<const std::uint8_t> bytes);

// Strict: every character from the alphabet, the exact "=" padding, no bits
// left over in the last character, nothing before or after (not even white
// space).
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// ---------------------------------------------------------------------------
// Secure random values.

// n bytes from the system's secure random source; n = 0 gives no bytes
// without asking the system. A failing source is the error
// "no secure random source: {}", which callers pass on: nothing may stand in
// for these bytes.
Result<std::vector<std::uint8_t>> secure_random_bytes(std::size_t n);

// ---------------------------------------------------------------------------
// Protected secrets: secrets kept between runs (such as an access token in
// the settings) are stored enciphered for the current user.
//
// Stored form (ASCII): the empty text (no secret), "dpapi:" followed by the
// Base64 of the protected bytes, or "plain:" followed by the Base64 of the
// secret itself. The program only writes the first two.

// Enciphers the secret's bytes for the current user.
// Errors: "CryptProtectData failed: {}".
Result<std::vector<std::uint8_t>> protect_bytes(std::span<const std::uint8_t> data);
// Deciphers bytes protected for the current user.
// Errors: "CryptUnprotectData failed: {}".
Result<std::vector<std::uint8_t>> unprotect_bytes(std::span<const std::uint8_t> data);

// The stored form of a secret: the empty text for the empty secret, else
// "dpapi:" and Base64. A secret that cannot be protected is an error, never
// an empty or plain text, so a caller cannot lose or expose it unknowingly.
Result<std::string> protect_secret(std::string_view secret);

// The secret of a stored form; none for the empty text, any other form, or
// any step that fails (another user's or a damaged text, bytes that are not
// UTF-8). Never an error: an unreadable secret counts as no secret.
std::optional<std::string> unprotect_secret(std::string_view stored);

// ---------------------------------------------------------------------------
// Signatures and digests: a repository file is trusted only with a detached
// Ed25519 signature from a trusted release-signing key; a downloaded file
// only when its size and SHA-256 match its signed record.

// An Ed25519 public key: the 32-byte compressed point.
using PublicKey = std::array<std::uint8_t, 32>;

// A new Ed25519 key pair: the 32-byte secret seed it was derived from and its
// public key.
struct SigningKey {
  std::array<std::uint8_t, 32> seed{};
  PublicKey public_key{};
};

// Checks the content of a signature file (Base64 of a 64-byte signature, with
// white space allowed around it) against the exact signed bytes. The keys are
// tried in order; the first that verifies gives success. Verification is
// strict: a non-canonical S, and an R or key of small order, never verify.
// Errors, in the order checked: "no trusted signing key configured",
// "signature is not text", "signature is not valid base64",
// "signature must be 64 bytes",
// "signature does not match any trusted Tarnwick key".
Status verify_signature(std::span<const PublicKey> keys, std::span<const std::uint8_t> data,
                        std::span<const std::uint8_t> signature);
inline Status verify_signature(std::span<const PublicKey> keys, std::string_view data,
                               std::string_view signature) {
  return verify_signature(
      keys, {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()},
      {reinterpret_cast<const std::uint8_t*>(signature.data()), signature.size()});
}

// The short form of a key shown to the user: the first 16 hexadecimal digits
// of the SHA-256 of its bytes, in four groups of four joined by ":".
std::string key_fingerprint(const PublicKey& key);
std::vector<std::string> key_fingerprints(std::span<const PublicKey> keys);

// SHA-256 as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::span<const std::uint8_t> bytes);
inline std::string sha256_hex(std::string_view bytes) {
  return sha256_hex({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

struct FileDigest {
  std::string sha256;
  std::uint64_t size = 0;
};

// The SHA-256 and size of a file, read once in blocks of 256 KiB, so memory
// stays bounded whatever the file's size.
// Errors: "cannot open <path>" with the system's error as cause; a failed
// read gives the system's error alone.
Result<FileDigest> sha256_file(const std::filesystem::path& path);

// Whether a downloaded file is the one its signed record describes. The size
// is compared first, then the digest text exactly (an upper-case expected
// digest never matches). A mismatch is an IntegrityError:
// "<path> has <n> bytes, expected <m>" or "<path> has a wrong SHA-256";
// errors of sha256_file pass unchanged.
Status verify_download(const std::filesystem::path& path, std::string_view expected_sha256,
                       std::uint64_t expected_size);

// True for exactly 64 characters of 0-9 and a-f.
bool is_sha256_hex(std::string_view text);

// A new key pair from 32 bytes of the secure random source.
// Error: "no secure random source: {}"; no key is made from anything else.
Result<SigningKey> generate_signing_key();

// The 32 key bytes in standard Base64 with padding (44 characters).
std::string public_key_base64(const PublicKey& key);

}  // namespace kvx
