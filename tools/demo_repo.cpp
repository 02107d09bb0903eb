// kvx-demo-repo: makes a signed update repository from a source folder (the
// demo's, or a maker's), signed with a key made for this run alone or with
// the maker's key file.
//
//   kvx-demo-repo SOURCE OUTPUT [--grow N] [--key FILE]
//
// OUTPUT must not exist yet (or be an empty folder). Steps:
//  1. SOURCE is copied to OUTPUT.
//  2. Every folder directly below a folder named "docker" is packed into a
//     gzip-compressed tar archive beside it ("docker/basic/" gives
//     "docker/basic.tar.gz"), its files at the top of the archive, in name
//     order, with fixed times and owners, so equal sources give equal bytes.
//  3. Every "<name>.wxs" file is built with wixl (from PATH) into the 64-bit
//     Windows Installer package "<name>.msi" beside it; the files it names
//     lie beside it too.
//  4. In every JSON file, an object member "$file": "<path>" (relative to
//     OUTPUT) is replaced by the members "size" and "sha256" of that file, so
//     the sources never carry digests that go stale when a file changes.
//  5. With --grow N, catalog.json's "apps" list gets copies of its first app
//     of kind "app" (ids "bulk-1", "bulk-2", ...; names, summaries, install
//     settings and releases only) until the catalog holds N apps, for the
//     benchmarks.
//  6. catalog.json, news.json and every apps/<id>/releases.json are read with the
//     launcher's own checks; a file that the launcher would refuse stops the
//     run.
//  7. Every JSON file gets its signature file ("<file>.sig", the Base64 of
//     the Ed25519 signature), made with the key of --key FILE (an Ed25519
//     private key in PEM form, as `openssl genpkey -algorithm ed25519`
//     writes it; an encrypted one asks for its pass phrase on the terminal),
//     else with a new key that is never written anywhere. The public key
//     (Base64) is printed on standard output for the launcher's
//     configuration.
//
// The steps are build_repository's (tools/demo_repository.hpp); this
// program adds the command line, the key file and wixl.
//
// Exit codes: 0 done, 1 failed (message on standard error), 2 wrong
// arguments.
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sodium.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/error.hpp"
#include "base/src/files.hpp"
#include "core/src/crypto.hpp"
#include "sys/src/spawn.hpp"
#include "tools/demo_repository.hpp"

namespace {

namespace fs = std::filesystem;
using kvx::Result;
using kvx::Status;

int usage() {
  std::fputs("usage: kvx-demo-repo SOURCE OUTPUT [--grow N] [--key FILE]\n", stderr);
  return 2;
}

// The 32-byte secret seed of an Ed25519 private key in PEM form.
Result<std::array<uint8_t, 32>> read_key_seed(const fs::path& file) {
  std::string pem = KVX_TRY(kvx::read_file(file));
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  OPENSSL_cleanse(pem.data(), pem.size());
  if (!key) return kvx::failf("{} holds no private key that can be read", file.string());
  std::array<uint8_t, 32> seed{};
  size_t length = seed.size();
  const bool ed25519 = EVP_PKEY_id(key) == EVP_PKEY_ED25519 &&
                       EVP_PKEY_get_raw_private_key(key, seed.data(), &length) == 1 &&
                       length == seed.size();
  EVP_PKEY_free(key);
  if (!ed25519) {
    OPENSSL_cleanse(seed.data(), seed.size());
    return kvx::failf("{} is not an Ed25519 private key", file.string());
  }
  return seed;
}

// Windows Installer packages are built by wixl (from PATH), which finds the
// files a source names relative to the source itself.
Status run_wixl(const fs::path& source, const fs::path& package) {
  auto run = kvx::sys::run_captured(
      "wixl", {"--arch", "x64", "--output", package.string(), source.string()});
  if (!run) return kvx::fail(run.error().context("cannot build " + package.string()));
  if (run->exit_code != 0 || !fs::is_regular_file(package))
    return kvx::failf("cannot build {}: wixl ended with {}: {}", package.string(), run->exit_code,
                      run->output);
  return {};
}

Status build(const fs::path& source, const fs::path& output, std::optional<size_t> grow,
             const std::optional<fs::path>& key_file) {
  // The key first: a wrong key file stops the run before anything is written.
  std::array<uint8_t, 32> seed{};
  if (key_file) {
    seed = KVX_TRY(read_key_seed(*key_file));
  } else {
    kvx::SigningKey made = KVX_TRY(kvx::generate_signing_key());
    seed = made.seed;
    sodium_memzero(made.seed.data(), made.seed.size());
  }
  struct Wipe {
    std::array<uint8_t, 32>& seed;
    ~Wipe() { sodium_memzero(seed.data(), seed.size()); }
  } wipe{seed};
  const std::string public_key = KVX_TRY(kvx::tools::build_repository(
      source, output, seed, {.grow = grow, .build_installer = run_wixl}));
  std::printf("%s\n", public_key.c_str());
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  std::optional<size_t> grow;
  std::optional<fs::path> key_file;
  for (int i = 3; i < argc; i += 2) {
    const std::string_view option = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string_view v = argv[i + 1];
    if (option == "--grow" && !grow) {
      size_t n = 0;
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      if (ec != std::errc() || end != v.data() + v.size()) return usage();
      grow = n;
    } else if (option == "--key" && !key_file && !v.empty()) {
      key_file = fs::path(v);
    } else {
      return usage();
    }
  }
  if (sodium_init() < 0) {
    std::fputs("kvx-demo-repo: cannot start libsodium\n", stderr);
    return 1;
  }
  try {
    if (auto st = build(argv[1], argv[2], grow, key_file); !st) {
      std::fprintf(stderr, "kvx-demo-repo: %s\n", st.error().chain_text().c_str());
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kvx-demo-repo: %s\n", e.what());
    return 1;
  }
  return 0;
}
