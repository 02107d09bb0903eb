// Data protection for the current user: data enciphered here can be
// deciphered only with this user's key. The key is a random 32-byte secretbox
// key in a file only the user can read, kept apart from the program's data
// folder so that a copy of the data folder alone reveals nothing.
//
// Protected form: a 24-byte random nonce followed by the secretbox (MAC and
// cipher text) of the data.
//
// On Windows the system's own protection for the user (DPAPI) does this: the
// system keeps the key, there is no key file, and the protected form is the
// system's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "base/src/error.hpp"

namespace kvx::sys {

// Enciphers `data` with the user's key, creating the key on first use.
// Errors read "CryptProtectData failed: {cause}".
Result<std::vector<std::uint8_t>> protect_bytes(std::span<const std::uint8_t> data);

// Deciphers what protect_bytes made with the same key. Never creates a key.
// Errors (no key, another key, damaged data) read
// "CryptUnprotectData failed: {cause}".
Result<std::vector<std::uint8_t>> unprotect_bytes(std::span<const std::uint8_t> data);

// The user's key file: <roaming app data>/kvx-launcher/protect.key, 32 raw
// bytes, mode 0600 in a 0700 folder. None when the folder is unknown, and on
// Windows.
std::optional<std::filesystem::path> protect_key_path();

}  // namespace kvx::sys
