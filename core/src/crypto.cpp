#include "core/src/crypto.hpp"

#include <algorithm>
#include <new>

#include <sodium.h>

#include "base/src/files.hpp"
#include "base/src/path_text.hpp"
#include "base/src/utf8.hpp"
#include "core/src/sha256.hpp"
#include "sys/src/protect.hpp"
#include "sys/src/random.hpp"

namespace kvx {
namespace {

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// libsodium picks its implementations once; safe to call from any thread.
void init_sodium() {
  static const int rc = sodium_init();
  (void)rc;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

// Block size of sha256_file: large enough for full read and hashing speed,
// small enough to keep memory bounded whatever the file's size.
constexpr size_t kHashBlock = 262'144;

}  // namespace

// ---------------------------------------------------------------------------
// Base64

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  const size_t size = sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out(size, '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(size - 1);  // the terminating NUL
  return out;
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  size_t len = 0;
  const char* end = text.data();
  int rc = sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                             sodium_base64_VARIANT_ORIGINAL);
  // The decoder stops at the first character it cannot use and still reports
  // success, so the end it reached must be the end of the text.
  const size_t stopped = static_cast<size_t>(end - text.data());
  if (stopped < text.size())
    return failf("invalid Base64: unexpected character at offset {}", stopped);
  if (rc != 0) return fail("invalid Base64: wrong padding or length");
  out.resize(len);
  return out;
}

// ---------------------------------------------------------------------------
// Secure random values

Result<std::vector<std::uint8_t>> secure_random_bytes(std::size_t n) {
  if (n == 0) return std::vector<std::uint8_t>();
  std::vector<std::uint8_t> out(n);
  if (auto r = sys::fill_random(out); !r)
    return failf("no secure random source: {}", r.error().chain_text());
  return out;
}

// ---------------------------------------------------------------------------
// Protected secrets

Result<std::vector<std::uint8_t>> protect_bytes(std::span<const std::uint8_t> data) {
  return sys::protect_bytes(data);
}

Result<std::vector<std::uint8_t>> unprotect_bytes(std::span<const std::uint8_t> data) {
  return sys::unprotect_bytes(data);
}

Result<std::string> protect_secret(std::string_view secret) {
  if (secret.empty()) return std::string();
  auto sealed = KVX_TRY(protect_bytes(as_bytes(secret)));
  return "dpapi:" + base64_encode(sealed);
}

std::optional<std::string> unprotect_secret(std::string_view stored) {
  if (stored.empty()) return std::nullopt;
  const size_t colon = stored.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // The Base64 part is decoded before the prefix is looked at.
  auto decoded = base64_decode(stored.substr(colon + 1));
  if (!decoded) return std::nullopt;

  const std::string_view prefix = stored.substr(0, colon);
  std::vector<std::uint8_t> bytes;
  if (prefix == "dpapi") {
    auto plain = unprotect_bytes(*decoded);
    if (!plain) return std::nullopt;
    bytes = std::move(*plain);
  } else if (prefix == "plain") {
    bytes = std::move(*decoded);
  } else {
    return std::nullopt;
  }

  std::string text(bytes.begin(), bytes.end());
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

// ---------------------------------------------------------------------------
// Signatures and digests

Status verify_signature(std::span<const PublicKey> keys, std::span<const std::uint8_t> data,
                        std::span<const std::uint8_t> signature) {
  // Nothing verifies without a key, whatever the signature holds.
  if (keys.empty()) return fail("no trusted signing key configured");
  const std::string_view text(reinterpret_cast<const char*>(signature.data()), signature.size());
  if (!is_valid_utf8(text)) return fail("signature is not text");
  auto decoded = base64_decode(trim_unicode(text));
  if (!decoded) return fail("signature is not valid base64");
  if (decoded->size() != crypto_sign_BYTES) return fail("signature must be 64 bytes");

  // libsodium's verifier is the strict form: it refuses a non-canonical S,
  // an R or key of small order and a non-canonical key, and compares the
  // recomputed R with the given bytes exactly. So a signature cannot be
  // altered into another valid one, and a degenerate key verifies nothing.
  init_sodium();
  for (const PublicKey& key : keys)
    if (crypto_sign_verify_detached(decoded->data(), data.data(), data.size(), key.data()) == 0)
      return {};
  return fail("signature does not match any trusted Tarnwick key");
}

std::string key_fingerprint(const PublicKey& key) {
  const std::string hex = sha256_hex(key);
  return fmt::format("{}:{}:{}:{}", hex.substr(0, 4), hex.substr(4, 4), hex.substr(8, 4),
                     hex.substr(12, 4));
}

std::vector<std::string> key_fingerprints(std::span<const PublicKey> keys) {
  std::vector<std::string> out;
  out.reserve(keys.size());
  for (const PublicKey& key : keys) out.push_back(key_fingerprint(key));
  return out;
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  // SHA-256 of bytes in memory fails only when memory runs out, which the
  // program does not survive anyway.
  detail::Sha256 hash;
  if (!hash.update(bytes)) throw std::bad_alloc();
  auto digest = hash.finish();
  if (!digest) throw std::bad_alloc();
  return to_hex(*digest);
}

Result<FileDigest> sha256_file(const std::filesystem::path& path) {
  detail::Sha256 hash;
  std::uint64_t size = 0;
  KVX_TRY(read_file_blocks(path, kHashBlock, [&](std::string_view block) {
    size += block.size();
    return hash.update(as_bytes(block));
  }));
  const auto digest = KVX_TRY(hash.finish());
  return FileDigest{to_hex(digest), size};
}

Status verify_download(const std::filesystem::path& path, std::string_view expected_sha256,
                       std::uint64_t expected_size) {
  const FileDigest actual = KVX_TRY(sha256_file(path));
  if (actual.size != expected_size)
    return fail(Error::typed(IntegrityError{fmt::format(
        "{} has {} bytes, expected {}", path_to_utf8(path), actual.size, expected_size)}));
  if (actual.sha256 != expected_sha256)
    return fail(
        Error::typed(IntegrityError{fmt::format("{} has a wrong SHA-256", path_to_utf8(path))}));
  return {};
}

bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

Result<SigningKey> generate_signing_key() {
  // secure_random_bytes words its failure as "no secure random source: ...".
  std::vector<std::uint8_t> seed = KVX_TRY(secure_random_bytes(32));
  SigningKey key;
  std::copy(seed.begin(), seed.end(), key.seed.begin());
  sodium_memzero(seed.data(), seed.size());

  init_sodium();
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
  crypto_sign_seed_keypair(key.public_key.data(), secret.data(), key.seed.data());
  sodium_memzero(secret.data(), secret.size());
  return key;
}

std::string public_key_base64(const PublicKey& key) {
  return base64_encode(key);
}

}  // namespace kvx
