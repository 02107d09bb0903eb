// Signatures made by another implementation, the openssl command line of
// the Linux system, verify with the program's check.
#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>

#include "core/src/crypto.hpp"
#include "testing/temp_dir.hpp"

extern char** environ;

namespace kvx {
namespace {

using testing::TempDir;

// A trusted key that signed nothing here, tried before the right one.
PublicKey other_key() {
  std::array<std::uint8_t, 32> seed;
  seed.fill(1);
  PublicKey key{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
  crypto_sign_seed_keypair(key.data(), secret.data(), seed.data());
  return key;
}

// Runs a program with a fixed argument vector (no shell) and gives its exit
// code, or -1 when it could not run or ended by a signal.
int run_program(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Signatures made by another implementation (the openssl command line) verify.
TEST(SignatureCheck, SignaturesOfAnIndependentSignerVerify) {
  TempDir dir;
  const std::string key_pem = (dir / "key.pem").string();
  const std::string pub_der = (dir / "pub.der").string();
  ASSERT_EQ(run_program({"openssl", "genpkey", "-algorithm", "ed25519", "-out", key_pem}), 0);
  ASSERT_EQ(run_program(
                {"openssl", "pkey", "-in", key_pem, "-pubout", "-outform", "DER", "-out", pub_der}),
            0);
  // The DER form of an Ed25519 public key ends with its 32 raw bytes.
  const std::string der = testing::read_file(pub_der);
  ASSERT_EQ(der.size(), 44u);
  PublicKey key{};
  std::copy(der.end() - 32, der.end(), key.begin());
  const std::vector<PublicKey> keys = {other_key(), key};

  std::string binary;
  for (int i = 0; i < 70'000; ++i) binary += static_cast<char>((i * 7919) >> 3);
  int n = 0;
  for (const std::string& data :
       {std::string("x"), std::string("{\r\n\"apps\": []\r\n}\n"), binary}) {
    const std::string in = (dir / fmt::format("data{}", n)).string();
    const std::string out = (dir / fmt::format("data{}.sig", n)).string();
    ++n;
    testing::write_file(in, data);
    ASSERT_EQ(run_program({"openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key_pem, "-in", in,
                           "-out", out}),
              0);
    const std::string raw = testing::read_file(out);
    ASSERT_EQ(raw.size(), 64u);
    const std::string sig_file =
        base64_encode(std::vector<std::uint8_t>(raw.begin(), raw.end())) + "\n";
    EXPECT_TRUE(verify_signature(keys, data, sig_file)) << data.size();
    std::string changed = data;
    changed.back() ^= 0x20;
    const Status refused = verify_signature(keys, changed, sig_file);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "signature does not match any trusted Tarnwick key");
  }
}

}  // namespace
}  // namespace kvx
