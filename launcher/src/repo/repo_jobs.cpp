#include "launcher/src/repo/repo_jobs.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/src/files.hpp"
#include "base/src/path_text.hpp"
#include "base/src/utf8.hpp"
#include "core/src/catalog_query.hpp"
#include "core/src/crypto.hpp"
#include "core/src/logger.hpp"
#include "core/src/paths_check.hpp"
#include "core/src/tar_reader.hpp"
#include "core/src/texts.hpp"
#include "core/src/validate.hpp"
#include "launcher/src/engine/engine.hpp"
#include "launcher/src/net/net.hpp"
#include "launcher/src/net/repo.hpp"
#include "sys/src/lock.hpp"
#include "ui/src/markdown.hpp"

namespace kvx {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "kvx_launcher::worker";

// The most of one bundle entry reserved ahead while it is read.
constexpr uint64_t kEntryReserveLimit = 52'428'800;  // 50 MiB

// How long a cached pair waits for another process that writes it.
constexpr auto kPairLockWait = std::chrono::seconds(5);
constexpr auto kPairLockStep = std::chrono::milliseconds(20);

// ---- Cached signed pairs --------------------------------------------------
//
// A cached file and its signature are two files, and no rename replaces two
// files at once. So that nobody ever finds a file beside a signature of
// another version, every reader and writer of a pair holds its lock (a mutex
// for the threads of this process, a lock file for other processes), and a
// writer first removes the old signature: a crash between the two writes
// leaves a file without a signature, which is simply no cached copy.

class PairLock {
 public:
  // Holds the pair of `file` as far as it can within kPairLockWait; see
  // held().
  explicit PairLock(const fs::path& file) : threads_(mutex()) {
    fs::path lock_path = file;
    lock_path += ".lock";
    std::error_code ec;
    fs::create_directories(lock_path.parent_path(), ec);
    const auto deadline = std::chrono::steady_clock::now() + kPairLockWait;
    for (;;) {
      auto taken = sys::FileLock::try_acquire(lock_path);
      if (!taken) return;
      if (*taken) {
        file_.emplace(std::move(**taken));
        return;
      }
      if (std::chrono::steady_clock::now() >= deadline) return;
      std::this_thread::sleep_for(kPairLockStep);
    }
  }
  // Whether another process is kept out too.
  bool held() const { return file_.has_value(); }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  std::unique_lock<std::mutex> threads_;
  std::optional<sys::FileLock> file_;
};

fs::path signature_file(const fs::path& file) {
  fs::path sig = file;
  sig += ".sig";
  return sig;
}

// Replaces the cached pair. Any failure leaves no pair that could pass as
// belonging together; failures are otherwise ignored.
void write_cached_pair(const fs::path& file, std::string_view bytes, std::string_view signature) {
  PairLock lock(file);
  if (!lock.held()) return;
  const fs::path sig = signature_file(file);
  std::error_code ec;
  fs::remove(sig, ec);
  if (ec) return;
  if (!write_file_atomic(file, bytes)) return;
  (void)write_file_atomic(sig, signature);
}

struct CachedPair {
  std::string bytes;
  std::string signature;
};

std::optional<CachedPair> read_cached_pair(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::nullopt;
  PairLock lock(file);
  auto bytes = read_file(file);
  if (!bytes) return std::nullopt;
  auto signature = read_file(signature_file(file));
  if (!signature) return std::nullopt;
  return CachedPair{std::move(*bytes), std::move(*signature)};
}

fs::path cached_catalog_file(const fs::path& data_dir) {
  return cache_dir(data_dir) / "catalog.json";
}
fs::path cached_news_file(const fs::path& data_dir) {
  return cache_dir(data_dir) / "news.json";
}

// Records an accepted revision and saves state.json when it changed; a
// failed save is logged by the save and otherwise ignored (the revision
// still holds for this process).
void record_revision(SharedState& state, const Paths& paths, uint64_t State::*field,
                     uint64_t revision) {
  auto guard = state.lock();
  if ((*guard).*field == revision) return;
  (*guard).*field = revision;
  (void)state.save(std::move(guard), paths);
}

// ---- Images ---------------------------------------------------------------

Result<ColorImage> decode_or_drop(std::string_view bytes, const fs::path& cache_file,
                                  ImageFit box) {
  auto image = load_color_image_fitted(
      {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, box);
  if (image) return std::move(*image);
  // A copy that cannot be shown is of no use and must not be taken again.
  std::error_code ec;
  fs::remove(cache_file, ec);
  return fail("unsupported image format");
}

// The text after the last '.' of a name; empty when there is none.
std::string_view extension_of(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

// ---- Bundles --------------------------------------------------------------

// An entry's name as the bundle's files are known: text (bytes that are not
// UTF-8 replaced), '/' between pieces, without leading "./".
std::string entry_name(std::string_view raw) {
  std::string name;
  name.reserve(raw.size());
  for (size_t pos = 0; pos < raw.size();) append_utf8(name, decode_utf8(raw, pos));
  std::replace(name.begin(), name.end(), '\\', '/');
  std::string_view rest = name;
  while (rest.starts_with("./")) rest.remove_prefix(2);
  return std::string(rest);
}

// Reads the current entry's content, at most `expected_size` + 1 bytes: a
// longer content is wrong in any case and need not be held.
Result<std::string> read_entry(TarGzReader& reader, uint64_t declared, uint64_t expected_size) {
  std::string content;
  content.reserve(size_t(std::min({declared, expected_size + 1, kEntryReserveLimit})));
  char buffer[65536];
  for (;;) {
    const size_t n = KVX_TRY(reader.read(buffer, sizeof buffer));
    if (n == 0) break;
    const uint64_t room = expected_size + 1 - content.size();
    content.append(buffer, size_t(std::min<uint64_t>(uint64_t(n), room)));
    if (content.size() > expected_size) break;
  }
  return content;
}

}  // namespace

fs::path cache_dir(const fs::path& data_dir) {
  return data_dir / "cache";
}

// ---- Catalog and news -----------------------------------------------------

std::uint64_t cached_catalog_size(const Paths& paths) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(cached_catalog_file(paths.dir), ec);
  return ec ? 0 : size;
}

std::optional<Catalog> load_cached_catalog(const Repo& repo, const Paths& paths) {
  auto pair = read_cached_pair(cached_catalog_file(paths.dir));
  if (!pair) return std::nullopt;
  if (!verify_signature(repo.keys, pair->bytes, pair->signature)) return std::nullopt;
  auto catalog = parse_catalog(pair->bytes);
  if (!catalog) return std::nullopt;
  return std::move(*catalog);
}

Result<CatalogLoad> fetch_catalog_job(const Repo& repo, const Paths& paths, SharedState& state) {
  auto load = [&]() -> Result<CatalogLoad> {
    auto fetched = fetch_catalog(repo);
    if (!fetched) {
      const Error& error = fetched.error();
      log_warn(kTarget, "catalog refresh failed: {}", error.chain_text());
      auto cached = load_cached_catalog(repo, paths);
      if (!cached) return fail(error);
      return CatalogLoad{std::move(*cached), error.chain_text(), DateTime::now(), true};
    }
    const uint64_t server = fetched->catalog.revision;
    const uint64_t known = state.lock()->catalog_revision;
    if (server < known) {
      log_warn(kTarget, "server catalog revision {} is older than {}", server, known);
      auto cached = load_cached_catalog(repo, paths);
      if (!cached) return fail(std::string(tr("The server returned an outdated catalog.")));
      return CatalogLoad{
          std::move(*cached),
          tr_fmt("The server returned an outdated catalog (revision {} < {}).", server, known),
          DateTime::now(), true};
    }
    write_cached_pair(cached_catalog_file(paths.dir), fetched->raw.bytes, fetched->raw.signature);
    record_revision(state, paths, &State::catalog_revision, server);
    return CatalogLoad{std::move(fetched->catalog), std::nullopt, DateTime::now(), false};
  };
  Result<CatalogLoad> result = load();
  if (result) reconcile_installed_apps(result->catalog.apps, state, paths);
  return result;
}

std::optional<NewsFeed> load_cached_news(const fs::path& data_dir, const Repo& repo) {
  auto pair = read_cached_pair(cached_news_file(data_dir));
  if (!pair) return std::nullopt;
  if (!verify_signature(repo.keys, pair->bytes, pair->signature)) return std::nullopt;
  auto feed = parse_news_feed(pair->bytes);
  if (!feed) return std::nullopt;
  return std::move(*feed);
}

Result<std::optional<NewsFeed>> fetch_news_job(const Repo& repo, const Paths& paths,
                                               SharedState& state) {
  auto fetched = fetch_news(repo);
  if (!fetched) {
    log_warn(kTarget, "news refresh failed: {}", fetched.error().chain_text());
    if (auto cached = load_cached_news(paths.dir, repo)) return std::optional<NewsFeed>(*cached);
    return fail(std::move(fetched).error());
  }
  if (!*fetched) return std::optional<NewsFeed>();
  auto& news = **fetched;
  const uint64_t server = news.feed.revision;
  const uint64_t known = state.lock()->news_revision;
  if (server < known) {
    log_warn(kTarget, "server news revision {} is older than {}", server, known);
    return load_cached_news(paths.dir, repo);
  }
  write_cached_pair(cached_news_file(paths.dir), news.raw.bytes, news.raw.signature);
  record_revision(state, paths, &State::news_revision, server);
  return std::optional<NewsFeed>(std::move(news.feed));
}

// ---- Screenshots and icons ------------------------------------------------

Result<ColorImage> fetch_screenshot_job(const Repo& repo, const fs::path& data_dir,
                                        std::string_view app_id, const MediaFile& shot,
                                        ImageFit bounds) {
  KVX_TRY(validate_screenshot(shot));
  const fs::path path =
      cache_dir(data_dir) / "media" / path_from_utf8(app_id) /
      path_from_utf8(shot.sha256.substr(0, 16) + "." + std::string(extension_of(shot.file)));
  std::optional<std::string> bytes;
  // The size and digest are checked on the file first, so a damaged copy of
  // any size is never read whole.
  if (verify_download(path, shot.sha256, shot.size)) {
    if (auto cached = read_file(path); cached && sha256_hex(*cached) == shot.sha256)
      bytes = std::move(*cached);
  }
  if (!bytes) {
    bytes = KVX_TRY(fetch_media(repo, media_path(app_id, shot.file), shot));
    (void)write_file_atomic(path, *bytes);  // without a copy it is fetched again next time
  }
  return decode_or_drop(*bytes, path, bounds);
}

Result<ColorImage> fetch_icon_job(const Repo& repo, const fs::path& data_dir,
                                  std::string_view icon_path) {
  const fs::path path = cache_dir(data_dir) / "icons" / path_from_utf8(sha256_hex(icon_path));
  std::optional<std::string> bytes;
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (!ec) {
    // No icon larger than a fetch may bring is kept; such a file is no copy.
    if (size <= kIconLimit) {
      if (auto cached = read_file(path)) bytes = std::move(*cached);
    } else {
      fs::remove(path, ec);
    }
  }
  if (!bytes) {
    bytes = KVX_TRY(fetch_icon(repo, icon_path));
    (void)write_file_atomic(path, *bytes);  // without a copy it is fetched again next time
  }
  return decode_or_drop(*bytes, path, ImageFit{kIconTextureSize, kIconTextureSize});
}

Result<ColorImage> fetch_markdown_picture_job(const Repo& repo, const std::string& address,
                                              std::uint64_t byte_limit, ImageFit bounds) {
  if (!is_web_address(address)) return failf("{} is not a web address", address);
  const std::string bytes =
      KVX_TRY(fetch_with_retries(repo.agent, address, kMarkdownPictureLimit, repo.timings));
  auto image = load_color_image_fitted(
      {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, bounds, byte_limit);
  if (!image) return fail("unsupported image format");
  return std::move(*image);
}

// ---- Documents ------------------------------------------------------------

std::optional<fs::path> document_cache_path(const fs::path& data_dir, std::string_view app_id,
                                            const AppDoc& doc) {
  if (!doc.file) return std::nullopt;
  return cache_dir(data_dir) / "docs" / path_from_utf8(app_id) / path_from_utf8(doc.id) /
         path_from_utf8(doc.file->sha256.substr(0, 16)) / path_from_utf8(doc.file->name);
}

Result<fs::path> fetch_document_job(const Repo& repo, const fs::path& data_dir,
                                    std::string_view app_id, const AppDoc& doc) {
  KVX_TRY(validate_document(doc));
  if (!doc.file) return failf("{} is a link, not a file", doc.title);
  const DocFile& file = *doc.file;
  const fs::path path = *document_cache_path(data_dir, app_id, doc);
  if (verify_download(path, file.sha256, file.size)) return path;

  // Older versions of the document and a damaged copy go together.
  std::error_code ec;
  fs::remove_all(cache_dir(data_dir) / "docs" / path_from_utf8(app_id) / path_from_utf8(doc.id),
                 ec);

  const std::string url = join_url(repo.base, document_path(app_id, doc.id, file.name));
  const std::atomic<bool> never_cancelled{false};
  KVX_TRY(download_resumable(
      repo.agent, url, path, file.size, never_cancelled, [](uint64_t) {}, repo.timings));
  if (auto checked = verify_download(path, file.sha256, file.size); !checked) {
    fs::remove(path, ec);
    return fail(std::move(checked).error().context(
        std::string(tr("the document is damaged – please try again"))));
  }
  return path;
}

// ---- Docker packages ------------------------------------------------------

fs::path package_cache_path(const Paths& paths, std::string_view app_id, const Version& version,
                            const DockerVariant& variant) {
  return join_relative_path(cache_dir(paths.dir) / "packages" / path_from_utf8(app_id) /
                                path_from_utf8(version.to_string()),
                            variant.bundle.path);
}

Result<std::vector<DownloadedFile>> fetch_package_files(const Repo& repo, const Paths& paths,
                                                        std::string_view app_id,
                                                        const Version& version,
                                                        const DockerVariant& variant) {
  KVX_TRY(validate_docker_variant(variant));
  const PackageFile& bundle = variant.bundle;
  const fs::path path = package_cache_path(paths, app_id, version, variant);
  if (!verify_download(path, bundle.sha256, bundle.size)) {
    std::error_code ec;
    fs::remove(path, ec);
    const std::string url = join_url(repo.base, docker_bundle_path(app_id, version, variant.id));
    const std::atomic<bool> never_cancelled{false};
    KVX_TRY(download_resumable(
        repo.agent, url, path, bundle.size, never_cancelled, [](uint64_t) {}, repo.timings));
    if (auto checked = verify_download(path, bundle.sha256, bundle.size); !checked) {
      fs::remove(path, ec);
      return fail(std::move(checked).error().context(
          std::string(tr("the download is damaged – please try again"))));
    }
  }

  // The name each file has inside the bundle; a later file of the same name
  // wins, as in the bundle itself.
  std::map<std::string, const PackageFile*> expected;
  for (const PackageFile& file : variant.files)
    expected[bundle_file_name(variant, file.path)] = &file;

  TarGzReader reader = KVX_TRY(TarGzReader::open_file(path));
  std::map<std::string, std::string> kept;
  for (;;) {
    const std::optional<TarEntryInfo> entry =
        KVX_TRY(with_context(reader.next(), "cannot read " + path_to_utf8(path)));
    if (!entry) break;
    // Only plain files count: folders, links (hard ones too) and devices are
    // skipped.
    if (entry->kind != TarEntryKind::File) continue;
    std::string name = entry_name(entry->path);
    auto it = expected.find(name);
    if (it == expected.end()) continue;
    const PackageFile& file = *it->second;
    std::string content = KVX_TRY(with_context(read_entry(reader, entry->size, file.size),
                                               "cannot read " + path_to_utf8(path)));
    if (content.size() != file.size || sha256_hex(content) != file.sha256)
      return failf("{} is damaged – please try again", name);
    kept[std::move(name)] = std::move(content);
  }

  for (const auto& [name, file] : expected)
    if (!kept.count(name)) return failf("{} is missing in the download", name);

  std::vector<DownloadedFile> out;
  out.reserve(variant.files.size());
  for (const PackageFile& file : variant.files)
    out.push_back({file.path, kept.at(bundle_file_name(variant, file.path))});
  return out;
}

}  // namespace kvx
