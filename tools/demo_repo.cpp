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
// Exit codes: 0 done, 1 failed (message on standard error), 2 wrong
// arguments.
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sodium.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/error.hpp"
#include "base/src/files.hpp"
#include "core/src/catalog.hpp"
#include "core/src/catalog_query.hpp"
#include "core/src/crypto.hpp"
#include "core/src/news.hpp"
#include "core/src/releases.hpp"
#include "core/src/validate.hpp"
#include "sys/src/spawn.hpp"

namespace {

namespace fs = std::filesystem;
using kvx::Error;
using kvx::Result;
using kvx::Status;
using Json = nlohmann::ordered_json;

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

// ---- Bundles ----------------------------------------------------------------

// One 512-byte ustar header of a regular file.
std::string tar_header(std::string_view name, uint64_t size) {
  std::string h(512, '\0');
  auto put = [&h](size_t offset, std::string_view text) {
    std::copy(text.begin(), text.end(), h.begin() + offset);
  };
  put(0, name);
  put(100, "0000644");                     // mode
  put(108, "0000000");                     // owner
  put(116, "0000000");                     // group
  put(124, fmt::format("{:011o}", size));  // size
  put(136, "00000000000");                 // modification time
  put(148, "        ");                    // checksum, counted as blanks
  h[156] = '0';                            // a regular file
  put(257, std::string_view("ustar\0"
                            "00",
                            8));
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  put(148, fmt::format("{:06o}", sum));
  h[154] = '\0';
  h[155] = ' ';
  return h;
}

Result<std::string> gzip(std::string_view data) {
  z_stream z{};
  // 15 + 16: a gzip wrapper with a zero time stamp.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return kvx::fail("cannot start the compression");
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return kvx::fail("cannot compress a bundle");
  return out;
}

Status pack_folder(const fs::path& folder, const fs::path& archive) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (!entry.is_regular_file())
      return kvx::failf("{} is not a plain file", entry.path().string());
    files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::string tar;
  for (const fs::path& file : files) {
    const std::string name = file.filename().string();
    if (name.size() >= 100) return kvx::failf("{}: the name is too long for a bundle", name);
    std::string bytes = KVX_TRY(kvx::read_file(file));
    tar += tar_header(name, bytes.size());
    tar += bytes;
    tar.append((512 - bytes.size() % 512) % 512, '\0');
  }
  tar.append(1024, '\0');
  return kvx::write_file_atomic(archive, KVX_TRY(gzip(tar)));
}

Status pack_bundles(const fs::path& root) {
  std::vector<fs::path> folders;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_directory() && entry.path().parent_path().filename() == "docker")
      folders.push_back(entry.path());
  for (const fs::path& folder : folders) {
    fs::path archive = folder;
    archive += ".tar.gz";
    KVX_TRY(kvx::with_context(pack_folder(folder, archive), "cannot pack " + folder.string()));
  }
  return {};
}

// ---- Windows Installer packages -------------------------------------------------

Status build_installers(const fs::path& root) {
  std::vector<fs::path> sources;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file() && entry.path().extension() == ".wxs")
      sources.push_back(entry.path());
  std::sort(sources.begin(), sources.end());
  for (const fs::path& source : sources) {
    fs::path package = source;
    package.replace_extension(".msi");
    // wixl finds the files a source names relative to the source itself.
    auto run = kvx::sys::run_captured(
        "wixl", {"--arch", "x64", "--output", package.string(), source.string()});
    if (!run) return kvx::fail(run.error().context("cannot build " + package.string()));
    if (run->exit_code != 0 || !fs::is_regular_file(package))
      return kvx::failf("cannot build {}: wixl ended with {}: {}", package.string(), run->exit_code,
                        run->output);
  }
  return {};
}

// ---- JSON files ---------------------------------------------------------------

Status fill_digests(Json& value, const fs::path& root) {
  if (value.is_array()) {
    for (Json& item : value) KVX_TRY(fill_digests(item, root));
    return {};
  }
  if (!value.is_object()) return {};
  Json filled = Json::object();
  for (auto& [key, member] : value.items()) {
    if (key != "$file") {
      KVX_TRY(fill_digests(member, root));
      filled[key] = std::move(member);
      continue;
    }
    if (!member.is_string()) return kvx::fail("\"$file\" must name a file");
    const fs::path file = root / member.get<std::string>();
    auto digest = KVX_TRY(kvx::sha256_file(file));
    filled["size"] = digest.size;
    filled["sha256"] = digest.sha256;
  }
  value = std::move(filled);
  return {};
}

Status grow_catalog(Json& catalog, size_t wanted) {
  Json& apps = catalog["apps"];
  size_t total = 0;
  for (const char* list : {"apps", "packages", "android", "play", "upcoming"})
    if (catalog.contains(list)) total += catalog[list].size();
  auto templ = std::find_if(apps.begin(), apps.end(), [](const Json& app) {
    return !app.contains("kind") || app["kind"] == "app";
  });
  if (templ == apps.end()) return kvx::fail("the catalog has no app to copy");
  // The copies keep what the command line reads (no documents, screenshots
  // or long texts), so that the grown catalog stays far below the size
  // limit of a signed file.
  Json model = Json::object();
  for (const char* key :
       {"id", "name", "kind", "summary", "summary_de", "category", "install", "tags", "channels"})
    if (templ->contains(key)) model[key] = (*templ)[key];
  for (size_t n = 1; total < wanted; ++n, ++total) {
    Json app = model;
    app["id"] = fmt::format("bulk-{}", n);
    app["name"] = fmt::format("Bulk App {}", n);
    if (app.contains("install")) app["install"]["display_name"] = app["name"];
    apps.push_back(std::move(app));
  }
  return {};
}

// The launcher's own reading of the files it will fetch.
Status check_repository(const fs::path& root) {
  std::string bytes = KVX_TRY(kvx::read_file(root / "catalog.json"));
  KVX_TRY(kvx::parse_catalog(bytes));
  if (fs::exists(root / "news.json")) {
    std::string news = KVX_TRY(kvx::read_file(root / "news.json"));
    KVX_TRY(kvx::with_context(kvx::parse_news_feed(news), "news.json"));
  }
  for (const auto& entry : fs::directory_iterator(root / "apps")) {
    const fs::path file = entry.path() / "releases.json";
    if (!fs::exists(file)) continue;
    std::string text = KVX_TRY(kvx::read_file(file));
    auto index = kvx::parse_release_index(text);
    if (!index) return kvx::fail(std::move(index).error().context(file.string()));
    if (index->app_id != entry.path().filename().string())
      return kvx::failf("{} belongs to '{}'", file.string(), index->app_id);
  }
  return {};
}

Result<std::vector<fs::path>> json_files(const fs::path& root) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file() && entry.path().extension() == ".json") out.push_back(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}

std::string sign(const std::array<unsigned char, crypto_sign_SECRETKEYBYTES>& secret,
                 std::string_view bytes) {
  std::array<uint8_t, crypto_sign_BYTES> sig{};
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size(), secret.data());
  return kvx::base64_encode(sig);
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

  std::error_code ec;
  if (fs::exists(output) && !fs::is_empty(output, ec))
    return kvx::failf("{} exists and is not empty", output.string());
  fs::create_directories(output, ec);
  if (ec) return kvx::fail(Error(ec.message()).context("cannot create " + output.string()));
  fs::copy(source, output, fs::copy_options::recursive, ec);
  if (ec) return kvx::fail(Error(ec.message()).context("cannot copy " + source.string()));

  KVX_TRY(pack_bundles(output));
  KVX_TRY(build_installers(output));

  const std::vector<fs::path> files = KVX_TRY(json_files(output));
  for (const fs::path& file : files) {
    std::string text = KVX_TRY(kvx::read_file(file));
    Json doc = Json::parse(text, nullptr, false);
    if (doc.is_discarded()) return kvx::failf("{} is not JSON", file.string());
    KVX_TRY(kvx::with_context(fill_digests(doc, output), file.string()));
    if (grow && file == output / "catalog.json") KVX_TRY(grow_catalog(doc, *grow));
    // A grown repository is written without indentation, as a publishing
    // tool would write a large catalog.
    KVX_TRY(kvx::write_file_atomic(file, doc.dump(grow ? -1 : 2) + "\n"));
  }
  KVX_TRY(check_repository(output));

  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret{};
  crypto_sign_seed_keypair(public_key.data(), secret.data(), seed.data());
  Status signed_all = [&]() -> Status {
    for (const fs::path& file : files) {
      std::string bytes = KVX_TRY(kvx::read_file(file));
      fs::path sig = file;
      sig += ".sig";
      KVX_TRY(kvx::write_file_atomic(sig, sign(secret, bytes)));
    }
    return {};
  }();
  sodium_memzero(secret.data(), secret.size());
  KVX_TRY(std::move(signed_all));
  std::printf("%s\n", kvx::base64_encode(public_key).c_str());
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
