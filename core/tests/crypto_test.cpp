#include "core/src/crypto.hpp"

#include <gtest/gtest.h>

#include "sys/src/random.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

std::vector<std::uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

Status failing_source(std::span<std::uint8_t>) {
  return fail("unexpected situation");
}

TEST(Base64, EncodesAndDecodesTheStandardForm) {
  struct Case {
    std::string_view plain, encoded;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foobar", "Zm9vYmFy"},
               {"\xff\xfe\xfd", "//79"},
               {"\xfb\xef", "++8="}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(bytes(c.plain)), c.encoded);
    auto decoded = base64_decode(c.encoded);
    ASSERT_TRUE(decoded.has_value()) << c.encoded << ": " << decoded.error().message();
    EXPECT_EQ(*decoded, bytes(c.plain)) << c.encoded;
  }
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(base64_decode(base64_encode(all)).value(), all);
}

TEST(Base64, DecodingIsStrict) {
  for (std::string_view text : {
           "Zg",        // padding missing
           "Zg=",       // padding short
           "Zm9vYg",    // padding missing after full groups
           "Zh==",      // bits left over in the last character
           "Zm9v=",     // padding where none belongs
           "Zm9v ",     // trailing space
           " Zm9v",     // leading space
           "Zm9v\n",    // line break
           "Zg==Zg==",  // text after the padding
           "Zm-v",      // URL-safe alphabet
           "Zm9v:",     // a colon
           "Z",         // a lone character
       }) {
    auto r = base64_decode(text);
    ASSERT_FALSE(r.has_value()) << '"' << text << '"';
    EXPECT_EQ(r.error().message().rfind("invalid Base64: ", 0), 0u);
  }
}

TEST(SecureRandomBytes, GivesTheRequestedFreshBytes) {
  EXPECT_EQ(secure_random_bytes(32).value().size(), 32u);
  EXPECT_NE(secure_random_bytes(32).value(), secure_random_bytes(32).value());
  // Zero bytes are given without asking the system, so even a failing
  // source does not matter.
  sys::ScopedRandomSource failing(failing_source);
  auto none = secure_random_bytes(0);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST(SecureRandomBytes, AFailingSourceIsAnErrorWithoutBytes) {
  sys::ScopedRandomSource failing(failing_source);
  auto r = secure_random_bytes(32);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "no secure random source: unexpected situation");
}

// Each test has its own user, with its own key.
class ProtectedSecret : public ::testing::Test {
 protected:
  TempDir config_;
  ScopedEnv env_{"XDG_CONFIG_HOME", config_.path().string()};
};

TEST_F(ProtectedSecret, RoundTripForTheSameUser) {
  for (std::string secret : {"ptr_0123456789abcdef", "s\xc3\xa4tze mit Umlaut", " padded \n"}) {
    auto stored = protect_secret(secret);
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
    EXPECT_EQ(stored->rfind("dpapi:", 0), 0u) << *stored;
    // The secret never shows in the stored form.
    EXPECT_EQ(stored->find(secret), std::string::npos);
    EXPECT_EQ(unprotect_secret(*stored), secret);
  }
  auto raw = protect_bytes(bytes("abc"));
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(unprotect_bytes(*raw).value(), bytes("abc"));
}

TEST_F(ProtectedSecret, EmptySecretIsTheEmptyTextAndMakesNoKey) {
  EXPECT_EQ(protect_secret("").value(), "");
  EXPECT_EQ(unprotect_secret(""), std::nullopt);
  EXPECT_TRUE(fs::is_empty(config_.path()));
}

TEST_F(ProtectedSecret, StoredFormsAreReadExactly) {
  std::string dpapi_data = protect_secret("abc").value().substr(6);
  struct Case {
    std::string stored;
    std::optional<std::string> secret;
  } cases[] = {
      {"plain:YWJj", "abc"},
      {"plain:", ""},
      {"plain:w6Q=", "\xc3\xa4"},
      {"dpapi:" + dpapi_data, "abc"},
      {"DPAPI:" + dpapi_data, std::nullopt},
      {"PLAIN:YWJj", std::nullopt},
      {"Plain:YWJj", std::nullopt},
      {"plai:YWJj", std::nullopt},
      {"plainx:YWJj", std::nullopt},
      {":YWJj", std::nullopt},
      {"dpapi:not base64!", std::nullopt},
      {"dpapi:", std::nullopt},       // valid Base64 of nothing: not protected data
      {"dpapi:YWJj", std::nullopt},   // valid Base64, not protected data
      {"plainYWJj", std::nullopt},    // no colon
      {"plain:YW:Jj", std::nullopt},  // split at the first colon
      {"plain:YWJj:", std::nullopt},
      {"plain: YWJj", std::nullopt},  // nothing is trimmed
      {" plain:YWJj", std::nullopt},
      {"plain:YWJj\n", std::nullopt},
      {"plain:YWI", std::nullopt},   // padding missing
      {"plain:/w==", std::nullopt},  // byte 0xff: not UTF-8
      {"plain:7aCA", std::nullopt},  // an encoded surrogate: not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(unprotect_secret(c.stored), c.secret) << c.stored;
}

}  // namespace
}  // namespace kvx
