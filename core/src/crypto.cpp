#include "core/src/crypto.hpp"

#include <sodium.h>

#include "core/src/utf8.hpp"
#include "sys/src/protect.hpp"
#include "sys/src/random.hpp"

namespace kvx {
namespace {

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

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

}  // namespace kvx
