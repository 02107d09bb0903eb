// Data protection through the system (DPAPI). That another user's or
// another machine's key does not open the data only real Windows can show:
// a Wine prefix has one user.
#include "sys/src/protect.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kvx::sys {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

TEST(WindowsProtection, RoundTripsAnyDataWithoutShowingIt) {
  // There is no key file: the system keeps the key.
  EXPECT_EQ(protect_key_path(), std::nullopt);
  std::vector<std::uint8_t> large(1 << 20);
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 7);
  for (const auto& data : {bytes("token-\xc3\xa4-123"), std::vector<std::uint8_t>(), large,
                           std::vector<std::uint8_t>(3, 0)}) {
    auto sealed = protect_bytes(data);
    ASSERT_TRUE(sealed.has_value()) << sealed.error().message();
    // The data never shows (where it is long enough not to occur by chance).
    if (data.size() >= 8) {
      EXPECT_EQ(std::search(sealed->begin(), sealed->end(), data.begin(), data.end()),
                sealed->end());
    }
    auto opened = unprotect_bytes(*sealed);
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    EXPECT_EQ(*opened, data);
  }
  // Each protection is salted anew.
  EXPECT_NE(protect_bytes(bytes("secret")).value(), protect_bytes(bytes("secret")).value());
}

TEST(WindowsProtection, TamperedOrForeignDataIsRefused) {
  const auto sealed = protect_bytes(bytes("a secret of some length")).value();
  std::vector<std::vector<std::uint8_t>> refused;
  // A flipped bit in the middle (the cipher text) and in the last byte (the
  // signature), a blob cut short, and data that never was protected.
  for (size_t at : {sealed.size() / 2, sealed.size() - 1}) {
    auto damaged = sealed;
    damaged[at] ^= 1;
    refused.push_back(damaged);
  }
  refused.emplace_back(sealed.begin(), sealed.begin() + sealed.size() / 2);
  refused.push_back(bytes("secret"));
  refused.emplace_back();
  for (const auto& data : refused) {
    auto r = unprotect_bytes(data);
    ASSERT_FALSE(r.has_value()) << data.size();
    EXPECT_EQ(r.error().message().rfind("CryptUnprotectData failed: ", 0), 0u)
        << r.error().message();
    EXPECT_NE(r.error().message().find("(os error "), std::string::npos) << r.error().message();
  }
  EXPECT_EQ(unprotect_bytes(sealed).value(), bytes("a secret of some length"));
}

}  // namespace
}  // namespace kvx::sys
