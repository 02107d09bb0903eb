// Cryptographic services of the program: Base64, secure random values and
// protected secrets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/error.hpp"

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

}  // namespace kvx
