// SHA-256 as the system provides it (OpenSSL's libcrypto on Linux, BCrypt
// on Windows), one digest at a time. crypto.hpp's functions are built on it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "base/src/error.hpp"

namespace kvx::detail {

class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  // Error (of every call on a hash that could not be started):
  // "SHA-256 is not available".
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  Status update(std::span<const std::uint8_t> bytes);
  // The digest of everything given; the hash takes no more bytes after it.
  Result<Digest> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kvx::detail
