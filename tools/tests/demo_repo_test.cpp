// kvx-demo-repo signs with the maker's own key file as plain openssl makes
// it, and the signatures are those openssl makes and checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "core/src/crypto.hpp"
#include "core/src/validate.hpp"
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

// The demo's Windows Installer package is built from its source, published
// with the size and SHA-256 of the very file, and registers itself under the
// name by which the launcher finds it among the "Installed apps".
TEST(DemoRepoInstaller, TheMsiAppIsListedWithItsBuiltPackage) {
  testing::TempDir tmp;
  const fs::path out = tmp / "repository";
  auto run = run_program(KVX_DEMO_REPO_PATH, {KVX_DEMO_SOURCE_DIR, out.string()}, kEnv);
  ASSERT_EQ(run.code, 0) << run.err;
  auto key_bytes = base64_decode(run.out.substr(0, run.out.find('\n')));
  ASSERT_TRUE(key_bytes && key_bytes->size() == 32);
  PublicKey key{};
  std::copy(key_bytes->begin(), key_bytes->end(), key.begin());
  const PublicKey keys[] = {key};
  auto signed_file = [&](const fs::path& file) {
    std::string bytes = read_file(file);
    EXPECT_TRUE(verify_signature(keys, bytes, read_file(file.string() + ".sig"))) << file;
    return bytes;
  };

  auto catalog = parse_catalog(signed_file(out / "catalog.json"));
  ASSERT_TRUE(catalog) << catalog.error().chain_text();
  auto app = std::find_if(catalog->apps.begin(), catalog->apps.end(),
                          [](const AppEntry& a) { return a.id == "demo-tasks"; });
  ASSERT_NE(app, catalog->apps.end());
  ASSERT_TRUE(app->channels.count(Channel::Stable));
  const std::optional<InstallerFile>& pointer = app->channels.at(Channel::Stable).installer;
  ASSERT_TRUE(pointer);
  EXPECT_EQ(pointer->kind, InstallerKind::Msi);

  auto releases = parse_release_index(signed_file(out / "apps/demo-tasks/releases.json"));
  ASSERT_TRUE(releases) << releases.error().chain_text();
  ASSERT_EQ(releases->releases.size(), 1u);
  EXPECT_EQ(releases->releases[0].installer, pointer);

  const fs::path package = out / "apps/demo-tasks/1.0.0" / pointer->file;
  EXPECT_EQ(package.extension(), ".msi");
  EXPECT_TRUE(verify_download(package, pointer->sha256, pointer->size))
      << pointer->size << " " << pointer->sha256;
  // A Windows Installer database is an OLE compound file.
  EXPECT_EQ(read_file(package).substr(0, 8), "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");

  auto properties = run_program("/usr/bin/msiinfo", {"export", package.string(), "Property"}, kEnv);
  ASSERT_EQ(properties.code, 0) << properties.err;
  EXPECT_NE(properties.out.find("ProductName\t" + app->install.display_name + "\r\n"),
            std::string::npos)
      << properties.out;
  EXPECT_NE(properties.out.find("ProductVersion\t1.0.0\r\n"), std::string::npos) << properties.out;
  // For the current user: no administrator is asked for.
  EXPECT_EQ(properties.out.find("ALLUSERS\t1"), std::string::npos) << properties.out;
  auto summary = run_program("/usr/bin/msiinfo", {"suminfo", package.string()}, kEnv);
  EXPECT_NE(summary.out.find("Template: x64;1033"), std::string::npos) << summary.out;
}

}  // namespace
}  // namespace kvx
