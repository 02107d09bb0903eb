// Data protection on Windows: the system's own protection for the current
// user (DPAPI). The system keeps the key with the user's logon secrets, so
// there is no key file of ours.
#include "sys/src/protect.hpp"

#include <windows.h>

// After windows.h, whose types it uses.
#include <dpapi.h>

#include "sys/src/win/wide.hpp"

namespace kvx::sys {
namespace {

// The system's output, wiped and freed when it goes: after unprotecting it
// holds the secret in clear.
class SystemBlob {
 public:
  SystemBlob() = default;
  SystemBlob(const SystemBlob&) = delete;
  SystemBlob& operator=(const SystemBlob&) = delete;
  ~SystemBlob() {
    if (blob.pbData) {
      SecureZeroMemory(blob.pbData, blob.cbData);
      LocalFree(blob.pbData);
    }
  }
  std::vector<std::uint8_t> bytes() const { return {blob.pbData, blob.pbData + blob.cbData}; }

  DATA_BLOB blob{0, nullptr};
};

// The system takes no more than a DWORD of bytes, and wants a buffer even
// for no data.
Result<DATA_BLOB> input_of(std::span<const std::uint8_t> data) {
  static BYTE none = 0;
  if (data.size() > MAXDWORD) return fail("the data is too large");
  return DATA_BLOB{static_cast<DWORD>(data.size()),
                   data.empty() ? &none : const_cast<BYTE*>(data.data())};
}

}  // namespace

std::optional<std::filesystem::path> protect_key_path() {
  return std::nullopt;
}

Result<std::vector<std::uint8_t>> protect_bytes(std::span<const std::uint8_t> data) {
  auto in = input_of(data);
  if (!in) return failf("CryptProtectData failed: {}", in.error().chain_text());
  SystemBlob out;
  // No prompt ever: the program may run without anyone at the screen.
  if (!CryptProtectData(&*in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                        &out.blob))
    return failf("CryptProtectData failed: {}", win::last_error().chain_text());
  return out.bytes();
}

Result<std::vector<std::uint8_t>> unprotect_bytes(std::span<const std::uint8_t> data) {
  auto in = input_of(data);
  if (!in) return failf("CryptUnprotectData failed: {}", in.error().chain_text());
  SystemBlob out;
  if (!CryptUnprotectData(&*in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out.blob))
    return failf("CryptUnprotectData failed: {}", win::last_error().chain_text());
  return out.bytes();
}

}  // namespace kvx::sys
