// kvx-demo-repo signs with the maker's own key file as plain openssl makes
// it, and the signatures are those openssl makes and checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/src/crypto.hpp"
#include "testing/run_program.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_program;

const std::map<std::string, std::string> kEnv = {{"PATH", "/usr/bin:/bin"}};

testing::Outcome openssl(const std::vector<std::string>& args) {
  return run_program("/usr/bin/openssl", args, kEnv);
}

TEST(DemoRepoKey, SignsWithTheMakersOpensslKey) {
  testing::TempDir tmp;
  const fs::path key = tmp / "signing-key.pem";
  ASSERT_EQ(openssl({"genpkey", "-algorithm", "ed25519", "-out", key.string()}).code, 0);
  // The public key for public_keys, as the repository docs derive it.
  const fs::path der = tmp / "public.der";
  ASSERT_EQ(
      openssl({"pkey", "-in", key.string(), "-pubout", "-outform", "DER", "-out", der.string()})
          .code,
      0);
  const std::string der_bytes = read_file(der);
  ASSERT_EQ(der_bytes.size(), 44u);  // the 12-byte head, then the 32-byte key
  PublicKey expected{};
  std::copy(der_bytes.end() - 32, der_bytes.end(), expected.begin());

  const fs::path out = tmp / "repository";
  auto run = run_program(KVX_DEMO_REPO_PATH,
                         {KVX_DEMO_SOURCE_DIR, out.string(), "--key", key.string()}, kEnv);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, base64_encode(expected) + "\n");

  const std::string catalog = read_file(out / "catalog.json");
  const std::string sig = read_file(out / "catalog.json.sig");
  const PublicKey keys[] = {expected};
  EXPECT_TRUE(verify_signature(keys, catalog, sig));
  // openssl finds the same signature good.
  auto raw = base64_decode(sig);
  ASSERT_TRUE(raw);
  testing::write_file(tmp / "catalog.sig.bin", std::string(raw->begin(), raw->end()));
  auto checked =
      openssl({"pkeyutl", "-verify", "-inkey", key.string(), "-rawin", "-in",
               (out / "catalog.json").string(), "-sigfile", (tmp / "catalog.sig.bin").string()});
  EXPECT_EQ(checked.code, 0) << checked.out << checked.err;

  // Run again with the same key: the same public key, so a launcher built
  // with it takes every later publication.
  auto again =
      run_program(KVX_DEMO_REPO_PATH,
                  {KVX_DEMO_SOURCE_DIR, (tmp / "again").string(), "--key", key.string()}, kEnv);
  EXPECT_EQ(again.out, run.out);
}

TEST(DemoRepoKey, AKeyFileThatIsNoEd25519KeyStopsBeforeAnythingIsWritten) {
  testing::TempDir tmp;
  const fs::path rsa = tmp / "rsa.pem";
  ASSERT_EQ(openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-out",
                     rsa.string()})
                .code,
            0);
  testing::write_file(tmp / "garbage.pem", "not a key\n");
  struct Case {
    fs::path key;
    std::string message;
  };
  const Case cases[] = {
      {rsa, "is not an Ed25519 private key"},
      {tmp / "garbage.pem", "holds no private key that can be read"},
      {tmp / "missing.pem", "missing.pem"},
  };
  for (const auto& c : cases) {
    const fs::path out = tmp / ("out-" + c.key.stem().string());
    auto run = run_program(KVX_DEMO_REPO_PATH,
                           {KVX_DEMO_SOURCE_DIR, out.string(), "--key", c.key.string()}, kEnv);
    EXPECT_EQ(run.code, 1) << c.key;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "") << c.key;
    EXPECT_FALSE(fs::exists(out)) << c.key;
  }
  EXPECT_EQ(
      run_program(KVX_DEMO_REPO_PATH, {KVX_DEMO_SOURCE_DIR, (tmp / "x").string(), "--key"}, kEnv)
          .code,
      2);
}

}  // namespace
}  // namespace kvx
