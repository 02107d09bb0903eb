/*
 * Turns a copy of a source folder into a signed repository, changing the copy in place.
 * build_repository drives the helpers above it, and the folder on disk is what they share: each
 * step reads what the earlier ones wrote. Archives and installers come first because JSON files
 * may ask for their digests. JSON is then rewritten and checked, and signed last, since any later
 * change to a file would break its signature. Errors travel up as Status or Result, and the first
 * one ends the run with the output left as it stands.
 */
#include "tools/demo_repository.hpp"

#include <sodium.h>
#include <zlib.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/files.hpp"
#include "base/src/path_text.hpp"
#include "core/src/catalog.hpp"
#include "core/src/crypto.hpp"
#include "core/src/news.hpp"
#include "core/src/paths_check.hpp"
#include "core/src/releases.hpp"
#include "core/src/validate.hpp"

namespace kvx::tools {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// ---- Bundles ----------------------------------------------------------------

// One 512-byte ustar header of a regular file.
std::string tar_header(std::string_view name, uint64_t size) {
  // Zero-filled, so a text shorter than its field ends in NUL and unset fields stay empty.
  std::string h(512, '\0');
  auto put = [&h](size_t offset, std::string_view text) {
    std::copy(text.begin(), text.end(), h.begin() + offset);
  };
  put(0, name);
  put(100, "0000644");                     // mode
  put(108, "0000000");                     // owner
  put(116, "0000000");                     // group
  // Sizes are octal text of eleven digits: 1000 bytes give "00000001750".
  put(124, fmt::format("{:011o}", size));  // size
  put(136, "00000000000");                 // modification time
  put(148, "        ");                    // checksum, counted as blanks
  h[156] = '0';                            // a regular file
  // The explicit length 8 carries the NUL inside the text, where a plain C string would end. The
  // literal is split so that the zeros after \0 are not read as part of the escape.
  put(257, std::string_view("ustar\0"
                            "00",
                            8));
  // Summed as unsigned char, so bytes above 127, as in UTF-8 names, count as positive. The largest
  // possible sum, 512 * 255 = 130560, is 377000 in octal and fits the six digits.
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  put(148, fmt::format("{:06o}", sum));
  h[154] = '\0';
  h[155] = ' ';
  return h;
}

// Compresses the whole text in one call and gives it as a complete gzip file in memory.
Result<std::string> gzip(std::string_view data) {
  z_stream z{};
  // 15 + 16: a gzip wrapper with a zero time stamp.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return fail("cannot start the compression");
  // deflateBound gives room for the worst case, so a single deflate call with Z_FINISH can end the
  // stream.
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  // total_out is read before deflateEnd, and rc is judged only after it, so the stream is released
  // on failure too.
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return fail("cannot compress a bundle");
  return out;
}

// Packs a flat folder: a subfolder or other special entry stops the run instead of being left out
// silently.
Status pack_folder(const fs::path& folder, const fs::path& archive) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (!entry.is_regular_file())
      return failf("{} is not a plain file", path_to_utf8(entry.path()));
    files.push_back(entry.path());
  }
  // Directory iteration has no fixed order; without the sort, equal folders could give different
  // archive bytes.
  std::sort(files.begin(), files.end());
  std::string tar;
  for (const fs::path& file : files) {
    const std::string name = path_to_utf8(file.filename());
    // The header's name field has 100 bytes; at most 99 are used, which leaves one for the closing
    // NUL.
    if (name.size() >= 100) return failf("{}: the name is too long for a bundle", name);
    std::string bytes = KVX_TRY(read_file(file));
    tar += tar_header(name, bytes.size());
    tar += bytes;
    // Contents are padded to whole 512-byte blocks: 1000 bytes get 24 zeros. The outer remainder
    // keeps a size such as 1024 from getting a full extra block.
    tar.append((512 - bytes.size() % 512) % 512, '\0');
  }
  // Two zero blocks mark the end of a tar archive.
  tar.append(1024, '\0');
  return write_file_atomic(archive, KVX_TRY(gzip(tar)));
}

// The folders are collected before any is packed, so no archive is added to the tree while it is
// being walked.
Status pack_bundles(const fs::path& root) {
  std::vector<fs::path> folders;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_directory() && entry.path().parent_path().filename() == "docker")
      folders.push_back(entry.path());
  for (const fs::path& folder : folders) {
    fs::path archive = folder;
    // Appended rather than set as an extension, so a folder "v1.2" gives "v1.2.tar.gz" and keeps
    // its ".2".
    archive += ".tar.gz";
    KVX_TRY(with_context(pack_folder(folder, archive), "cannot pack " + path_to_utf8(folder)));
  }
  return {};
}

// ---- Windows Installer packages -------------------------------------------------

Status build_installers(const fs::path& root, const RepositoryBuild& how) {
  std::vector<fs::path> sources;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file() && entry.path().extension() == ".wxs")
      sources.push_back(entry.path());
  std::sort(sources.begin(), sources.end());
  for (const fs::path& source : sources) {
    fs::path package = source;
    package.replace_extension(".msi");
    // Tested only once a source is found, so a repository without .wxs files needs no
    // build_installer.
    if (!how.build_installer)
      return failf("cannot build {}: no way to make installers", path_to_utf8(package));
    KVX_TRY(how.build_installer(source, package));
  }
  return {};
}

// ---- JSON files ---------------------------------------------------------------

Status fill_digests(Json& value, const fs::path& root) {
  // Walks arrays and objects to any depth; plain values are left as they are.
  if (value.is_array()) {
    for (Json& item : value) KVX_TRY(fill_digests(item, root));
    return {};
  }
  if (!value.is_object()) return {};
  // The object is rebuilt because one member becomes two. Json keeps insertion order, so {"url",
  // "$file"} becomes {"url", "size", "sha256"}.
  Json filled = Json::object();
  for (auto& [key, member] : value.items()) {
    if (key != "$file") {
      KVX_TRY(fill_digests(member, root));
      filled[key] = std::move(member);
      continue;
    }
    if (!member.is_string()) return fail("\"$file\" must name a file");
    // The path counts from the repository's root, not from the folder of the JSON file that holds
    // it.
    const fs::path file = join_relative_path(root, member.get<std::string>());
    auto digest = KVX_TRY(sha256_file(file));
    filled["size"] = digest.size;
    filled["sha256"] = digest.sha256;
  }
  // Members were moved out of the old object one by one, so it must be replaced before anyone
  // reads it again.
  value = std::move(filled);
  return {};
}

// All five lists count towards the wanted size, but only "apps" grows: with 3 apps, 2 packages and
// a wanted 10, five copies are added. A catalog already large enough gets none.
Status grow_catalog(Json& catalog, size_t wanted) {
  Json& apps = catalog["apps"];
  size_t total = 0;
  for (const char* list : {"apps", "packages", "android", "play", "upcoming"})
    if (catalog.contains(list)) total += catalog[list].size();
  // An app without "kind" counts as kind "app".
  auto templ = std::find_if(apps.begin(), apps.end(), [](const Json& app) {
    return !app.contains("kind") || app["kind"] == "app";
  });
  if (templ == apps.end()) return fail("the catalog has no app to copy");
  // The copies keep what the command line reads (no documents, screenshots
  // or long texts), so that the grown catalog stays far below the size
  // limit of a signed file.
  Json model = Json::object();
  // The model is a copy of its own, since adding to the list below can move its elements and leave
  // templ invalid.
  for (const char* key :
       {"id", "name", "kind", "summary", "summary_de", "category", "install", "tags", "channels"})
    if (templ->contains(key)) model[key] = (*templ)[key];
  for (size_t n = 1; total < wanted; ++n, ++total) {
    Json app = model;
    app["id"] = fmt::format("bulk-{}", n);
    app["name"] = fmt::format("Bulk App {}", n);
    // Otherwise the copies would all carry the first app's display name.
    if (app.contains("install")) app["install"]["display_name"] = app["name"];
    apps.push_back(std::move(app));
  }
  return {};
}

// The launcher's own reading of the files it will fetch.
Status check_repository(const fs::path& root) {
  std::string bytes = KVX_TRY(read_file(root / "catalog.json"));
  KVX_TRY(parse_catalog(bytes));
  if (fs::exists(root / "news.json")) {
    std::string news = KVX_TRY(read_file(root / "news.json"));
    KVX_TRY(with_context(parse_news_feed(news), "news.json"));
  }
  for (const auto& entry : fs::directory_iterator(root / "apps")) {
    const fs::path file = entry.path() / "releases.json";
    // An app folder without a release index is allowed and passed over.
    if (!fs::exists(file)) continue;
    std::string text = KVX_TRY(read_file(file));
    auto index = parse_release_index(text);
    if (!index) return fail(std::move(index).error().context(path_to_utf8(file)));
    // The index must name the app whose folder it lies in, so a file copied to the wrong folder
    // stops the run.
    if (index->app_id != path_to_utf8(entry.path().filename()))
      return failf("{} belongs to '{}'", path_to_utf8(file), index->app_id);
  }
  return {};
}

// Sorted, so files are handled in the same order, and the first error is the same, on each run.
// Signature files end in ".sig" and are not matched.
Result<std::vector<fs::path>> json_files(const fs::path& root) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file() && entry.path().extension() == ".json") out.push_back(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}

// Signs the exact bytes given; even a changed line break in the file would make the signature
// fail.
std::string sign(const std::array<unsigned char, crypto_sign_SECRETKEYBYTES>& secret,
                 std::string_view bytes) {
  std::array<uint8_t, crypto_sign_BYTES> sig{};
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size(), secret.data());
  return base64_encode(sig);
}

}  // namespace

Result<std::string> build_repository(const fs::path& source, const fs::path& output,
                                     const std::array<std::uint8_t, 32>& seed,
                                     const RepositoryBuild& how) {
  // Negative only on failure; a repeated call gives 1, so a caller that has already started
  // libsodium is fine.
  if (sodium_init() < 0) return fail("cannot start libsodium");
  std::error_code ec;
  if (fs::exists(output) && !fs::is_empty(output, ec))
    return failf("{} exists and is not empty", path_to_utf8(output));
  fs::create_directories(output, ec);
  if (ec) return fail(Error(ec.message()).context("cannot create " + path_to_utf8(output)));
  fs::copy(source, output, fs::copy_options::recursive, ec);
  if (ec) return fail(Error(ec.message()).context("cannot copy " + path_to_utf8(source)));

  // Both steps must run before the digests are filled in, as "$file" may name an archive or
  // package made here.
  KVX_TRY(pack_bundles(output));
  KVX_TRY(build_installers(output, how));

  const std::vector<fs::path> files = KVX_TRY(json_files(output));
  for (const fs::path& file : files) {
    std::string text = KVX_TRY(read_file(file));
    // With exceptions turned off, bad JSON gives a discarded value, which is reported with the
    // file's name.
    Json doc = Json::parse(text, nullptr, false);
    if (doc.is_discarded()) return failf("{} is not JSON", path_to_utf8(file));
    KVX_TRY(with_context(fill_digests(doc, output), path_to_utf8(file)));
    if (how.grow && file == output / "catalog.json") KVX_TRY(grow_catalog(doc, *how.grow));
    // A grown repository is written without indentation, as a publishing
    // tool would write a large catalog.
    KVX_TRY(write_file_atomic(file, doc.dump(how.grow ? -1 : 2) + "\n"));
  }
  KVX_TRY(check_repository(output));

  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret{};
  crypto_sign_seed_keypair(public_key.data(), secret.data(), seed.data());
  // KVX_TRY returns from the lambda only, so the secret key is wiped below even when a file cannot
  // be read or written.
  Status signed_all = [&]() -> Status {
    for (const fs::path& file : files) {
      // Read back from disk, so the signature covers the bytes as they were stored.
      std::string bytes = KVX_TRY(read_file(file));
      fs::path sig = file;
      sig += ".sig";
      KVX_TRY(write_file_atomic(sig, sign(secret, bytes)));
    }
    return {};
  }();
  sodium_memzero(secret.data(), secret.size());
  KVX_TRY(std::move(signed_all));
  return base64_encode(public_key);
}

}  // namespace kvx::tools
