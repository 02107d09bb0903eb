/*
 * Seals bytes with a key kept in the user's configuration folder and opens them again. The first
 * protect_bytes creates the key file and later calls reuse it, while unprotect_bytes only reads
 * it. The tests swap the folder, the key file or the random source and check that each failure is
 * an error that leaves the files as they were. The last one has several threads race to create the
 * key.
 */
#include "sys/src/protect.hpp"

#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sys/src/folders.hpp"
#include "sys/src/random.hpp"
#include "testing/temp_dir.hpp"

namespace kvx::sys {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

std::vector<std::uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

// The mask keeps the permission bits and drops the file type that st_mode also carries.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Each test gets its own user configuration folder, so its own key.
class Protection : public ::testing::Test {
 protected:
  fs::path key_file() const { return config_.path() / "kvx-launcher" / "protect.key"; }
  void use_other_user() { other_user_.emplace("XDG_CONFIG_HOME", other_config_.path().string()); }

  // The folders come before env_, whose initializer reads config_. other_user_ is last, so it is
  // destroyed first and its override ends before that of env_.
  TempDir config_, other_config_;
  ScopedEnv env_{"XDG_CONFIG_HOME", config_.path().string()};
  std::optional<ScopedEnv> other_user_;
};

TEST_F(Protection, RoundTripCreatesAPrivateKeyFileOnce) {
  EXPECT_EQ(protect_key_path(), key_file());
  auto data = bytes("token-\xc3\xa4-123");
  auto a = protect_bytes(data);
  ASSERT_TRUE(a.has_value()) << a.error().message();
  EXPECT_EQ(mode_of(key_file()), 0600u);
  EXPECT_EQ(mode_of(key_file().parent_path()), 0700u);
  EXPECT_EQ(fs::file_size(key_file()), 32u);
  std::string key = testing::read_file(key_file());

  auto b = protect_bytes(data);
  ASSERT_TRUE(b.has_value());
  // A fresh nonce each time; the data itself never shows.
  EXPECT_NE(*a, *b);
  // Sealing adds 40 bytes, so these 12 bytes become 52.
  EXPECT_EQ(a->size(), 24 + 16 + data.size());
  EXPECT_EQ(std::search(a->begin(), a->end(), data.begin(), data.end()), a->end());
  EXPECT_EQ(testing::read_file(key_file()), key);

  EXPECT_EQ(unprotect_bytes(*a).value(), data);
  EXPECT_EQ(unprotect_bytes(*b).value(), data);
  // Empty input is valid too and opens to an empty vector.
  EXPECT_EQ(unprotect_bytes(protect_bytes({}).value()).value(), std::vector<std::uint8_t>());
  // Only the key file and no leftover temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(key_file().parent_path()), {}), 1);
}

TEST_F(Protection, AnotherUsersKeyOrDamagedDataDoesNotOpen) {
  auto sealed = protect_bytes(bytes("secret")).value();

  auto damaged = sealed;
  damaged.back() ^= 1;
  // 39 bytes are one less than the 40 that even empty input seals to, so this can't be complete.
  std::vector<std::uint8_t> short_data(sealed.begin(), sealed.begin() + 39);
  for (const auto& data : {damaged, short_data}) {
    auto r = unprotect_bytes(data);
    ASSERT_FALSE(r.has_value());
    // rfind with position 0 tests for a prefix; the reason after it may vary.
    EXPECT_EQ(r.error().message().rfind("CryptUnprotectData failed: ", 0), 0u)
        << r.error().message();
  }

  use_other_user();
  auto r = unprotect_bytes(sealed);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message().rfind("CryptUnprotectData failed: there is no key file", 0), 0u)
      << r.error().message();
  // Reading never makes a key.
  EXPECT_FALSE(fs::exists(other_config_.path() / "kvx-launcher"));

  // Gives the second user a key of their own, so the same data now fails for the wrong key and not
  // for a missing one.
  ASSERT_TRUE(protect_bytes(bytes("x")).has_value());
  r = unprotect_bytes(sealed);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "CryptUnprotectData failed: the data was protected with another key, or is damaged");
}

TEST_F(Protection, ABadKeyFileIsAnErrorAndStaysAsItIs) {
  auto sealed = protect_bytes(bytes("secret")).value();
  // One byte short, one too long, and empty: an empty file must not count as a first use and be
  // filled with a new key.
  for (const std::string& content : {std::string(31, 'k'), std::string(33, 'k'), std::string()}) {
    testing::write_file(key_file(), content);
    auto p = protect_bytes(bytes("secret"));
    auto u = unprotect_bytes(sealed);
    ASSERT_FALSE(p.has_value());
    ASSERT_FALSE(u.has_value());
    EXPECT_EQ(p.error().message().rfind("CryptProtectData failed: the key file", 0), 0u)
        << p.error().message();
    EXPECT_NE(u.error().message().find(std::to_string(content.size()) + " bytes, not 32"),
              std::string::npos)
        << u.error().message();
    EXPECT_EQ(testing::read_file(key_file()), content);
  }

  // A folder in the key's place must be neither replaced nor removed.
  fs::remove(key_file());
  fs::create_directory(key_file());
  EXPECT_FALSE(protect_bytes(bytes("secret")).has_value());
  EXPECT_TRUE(fs::is_directory(key_file()));
}

TEST_F(Protection, NeverProtectsWithoutARandomKeyOrNonce) {
  auto failing_source = [](std::span<std::uint8_t>) -> Status {
    return fail("unexpected situation");
  };
  {
    // Confined to this block, so the call after it has a working source again and can create the
    // key.
    ScopedRandomSource failing(failing_source);
    auto r = protect_bytes(bytes("secret"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "CryptProtectData failed: no random key: unexpected situation");
    // Neither a key nor a half-written temporary file is left behind.
    EXPECT_TRUE(fs::is_empty(key_file().parent_path()));
  }
  ASSERT_TRUE(protect_bytes(bytes("secret")).has_value());
  // The key exists by now, so the nonce is the first thing that needs random bytes, and the
  // message changes with it.
  ScopedRandomSource failing(failing_source);
  auto r = protect_bytes(bytes("secret"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "CryptProtectData failed: no random nonce: unexpected situation");
}

TEST_F(Protection, NoConfigurationFolderIsAnError) {
  // The folder can come from either variable or from the home lookup, so all three have to be shut
  // off.
  ScopedEnv no_config("XDG_CONFIG_HOME", std::nullopt), no_home("HOME", std::nullopt);
  set_home_lookup_for_testing([]() -> std::optional<fs::path> { return std::nullopt; });
  auto p = protect_bytes(bytes("secret"));
  auto u = unprotect_bytes(std::vector<std::uint8_t>(64));
  // Reset before the assertions, because one that fails returns at once and would leave the
  // replaced lookup to later tests.
  set_home_lookup_for_testing(nullptr);
  ASSERT_FALSE(p.has_value());
  ASSERT_FALSE(u.has_value());
  EXPECT_EQ(p.error().message(),
            "CryptProtectData failed: the user's configuration folder is unknown");
  EXPECT_EQ(u.error().message(),
            "CryptUnprotectData failed: the user's configuration folder is unknown");
}

TEST_F(Protection, RacingFirstUsesAgreeOnOneKey) {
  for (int round = 0; round < 20; ++round) {
    // Every round starts without a key, so that the threads meet in its creation again.
    fs::remove_all(key_file().parent_path());
    constexpr int kThreads = 8;
    // Filled with errors at first, so a slot that no thread wrote would fail below. Each thread
    // writes only its own slot, which needs no lock.
    std::vector<Result<std::vector<std::uint8_t>>> sealed(kThreads, fail("not run"));
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        // The threads spin until all 8 have arrived, so that their first calls overlap as much as
        // possible.
        ready.fetch_add(1);
        while (ready.load() < kThreads) {
        }
        sealed[i] = protect_bytes(bytes("secret"));
      });
    }
    for (auto& t : threads) t.join();
    for (const auto& s : sealed) {
      ASSERT_TRUE(s.has_value()) << s.error().message();
      // Opening uses the key file that was left in the end; data sealed with the key of a thread
      // that lost the race would fail here.
      ASSERT_EQ(unprotect_bytes(*s).value(), bytes("secret")) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace kvx::sys
