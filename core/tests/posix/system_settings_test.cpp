// What the program takes from the Linux back end's settings: the display
// language from the locale variables, and secrets protected with the
// user's key file under XDG_CONFIG_HOME.
#include <filesystem>

#include <gtest/gtest.h>

#include "core/src/crypto.hpp"
#include "core/src/i18n.hpp"
#include "sys/src/random.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// Restores English after each test: the flag is process-wide.
class SystemLanguage : public ::testing::Test {
 protected:
  void TearDown() override { set_language(Language::English); }
};

TEST_F(SystemLanguage, AutoFollowsTheSystemLanguage) {
  ScopedEnv language("LANGUAGE", std::nullopt);
  ScopedEnv lc_messages("LC_MESSAGES", std::nullopt);
  ScopedEnv lang("LANG", std::nullopt);
  {
    ScopedEnv lc_all("LC_ALL", "de_AT.UTF-8");
    set_language(Language::Auto);
    EXPECT_TRUE(is_german());
  }
  {
    ScopedEnv lc_all("LC_ALL", "fr_FR.UTF-8");
    set_language(Language::Auto);
    EXPECT_FALSE(is_german());
  }
}

Status failing_source(std::span<std::uint8_t>) {
  return fail("unexpected situation");
}

class KeyFileSecret : public ::testing::Test {
 protected:
  TempDir config_;
  ScopedEnv env_{"XDG_CONFIG_HOME", config_.path().string()};
};

TEST_F(KeyFileSecret, AnotherUsersSecretCannotBeRead) {
  std::string stored = protect_secret("token").value();
  TempDir other;
  ScopedEnv other_user("XDG_CONFIG_HOME", other.path().string());
  EXPECT_EQ(unprotect_secret(stored), std::nullopt);
  // The other user's own secrets still work.
  EXPECT_EQ(unprotect_secret(protect_secret("mine").value()), "mine");
  EXPECT_EQ(unprotect_secret(stored), std::nullopt);
}

TEST_F(KeyFileSecret, AFailedProtectionIsAnErrorNeverAnEmptyOrPlainText) {
  // A key file that is not a key is never replaced, so protection fails.
  testing::write_file(config_.path() / "kvx-launcher" / "protect.key", "short");
  auto r = protect_secret("token");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message().rfind("CryptProtectData failed: ", 0), 0u) << r.error().message();

  fs::remove(config_.path() / "kvx-launcher" / "protect.key");
  sys::ScopedRandomSource failing(failing_source);
  r = protect_secret("token");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "CryptProtectData failed: no random key: unexpected situation");
}

}  // namespace
}  // namespace kvx
