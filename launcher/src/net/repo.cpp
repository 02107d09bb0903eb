#include "launcher/src/net/repo.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <utility>

#include "base/src/strings.hpp"
#include "base/src/threads.hpp"
#include "base/src/utf8.hpp"
#include "core/src/catalog_query.hpp"
#include "core/src/crypto_keys.hpp"
#include "core/src/logger.hpp"
#include "core/src/validate.hpp"
#include "sys/src/threads.hpp"

namespace kvx {

std::atomic<bool> statistics_allowed{true};
std::atomic<size_t> in_flight_posts{0};

namespace {

constexpr std::string_view kRepoTarget = "kvx_launcher::repo";

int64_t unix_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The signature of the file at `url`, asked for with the file's time mark.
Result<std::string> fetch_signature(const Repo& repo, const std::string& url, int64_t t) {
  return fetch_with_retries(repo.agent, fmt::format("{}.sig?t={}", url, t), kSignatureLimit,
                            repo.timings);
}

// The signature's fetch and check for `file`: an error of the fetch is the
// outer one (it ends the read at once), a failed check the inner one (it
// earns a second pass).
Result<Status> fetch_and_check(const Repo& repo, const std::string& url, int64_t t,
                               SignedFile& file) {
  file.signature = KVX_TRY(fetch_signature(repo, url, t));
  return verify_signature(repo.keys, file.bytes, file.signature);
}

// Fetches and checks the signature of `file` on a thread of its own while
// `read` works on the bytes on this one, so that reading a large file hides
// behind the signature's round trip and its check; without a thread, `read`
// follows the check. The caller uses what `read` made only when the check
// passed: until then it is the parse of unverified bytes, which the reader
// takes as it takes any hostile text.
Result<Status> fetch_and_check_while_reading(const Repo& repo, const std::string& url, int64_t t,
                                             SignedFile& file,
                                             const std::function<void(const std::string&)>& read) {
  std::promise<Result<Status>> promise;
  std::future<Result<Status>> checked = promise.get_future();
  const bool started = sys::start_named_thread(
      "kvx-verify", [&repo, &url, t, &file, promise = std::move(promise)]() mutable {
        promise.set_value(fetch_and_check(repo, url, t, file));
      });
  if (!started) {
    Result<Status> outcome = fetch_and_check(repo, url, t, file);
    if (outcome) read(file.bytes);
    return outcome;
  }
  // The thread writes `file.signature` and reads the rest: this frame waits
  // for it whatever `read` does (a future that was taken has nothing left to
  // wait for). `read` only reads the bytes, which the thread does not touch.
  struct Join {
    std::future<Result<Status>>& checked;
    ~Join() {
      if (checked.valid()) checked.wait();
    }
  } join{checked};
  read(file.bytes);
  return checked.get();
}

// A signed read, in at most two passes as fetch_signed describes. `read`,
// when given, is handed the file's bytes of every pass as soon as they
// arrive.
Result<SignedFile> fetch_signed_reading(const Repo& repo, std::string_view path,
                                        const std::function<void(const std::string&)>& read) {
  const std::string url = join_url(repo.base, path);
  int64_t last_t = 0;
  for (int pass = 1;; ++pass) {
    // The program's end cuts the wait short; the pass then fails at once.
    if (pass == 2) (void)background_threads().sleep_for(repo.timings.signed_second_pass);
    // A new mark on every pass, even within the same millisecond, so the
    // second pass never asks for an address the first one did. The file and
    // its signature are asked for with the same mark.
    const int64_t t = std::max(unix_millis(), last_t + 1);
    last_t = t;
    SignedFile file;
    file.bytes = KVX_TRY(fetch_with_retries(repo.agent, fmt::format("{}?t={}", url, t),
                                            kSignedFileLimit, repo.timings));
    Status verified = KVX_TRY(read ? fetch_and_check_while_reading(repo, url, t, file, read)
                                   : fetch_and_check(repo, url, t, file));
    if (verified) return file;
    // A file and signature caught in the middle of an upload usually match
    // a moment later; a second failure is not chance.
    if (pass == 2)
      return fail(
          std::move(verified).error().context(fmt::format("{} is not signed by Tarnwick", path)));
  }
}

}  // namespace

Result<std::vector<PublicKey>> parse_public_keys(const std::vector<std::string>& texts) {
  std::vector<PublicKey> keys;
  for (const std::string& text : texts) {
    const std::string_view trimmed = trim_unicode(text);
    if (trimmed.empty()) continue;
    auto bytes = base64_decode(trimmed);
    if (!bytes)
      return fail(std::move(bytes).error().context(
          fmt::format("public key '{}' is not valid base64", trimmed)));
    if (bytes->size() != PublicKey{}.size()) return fail(key_length_error(trimmed));
    PublicKey key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    if (auto valid = check_public_key(key); !valid) return fail(invalid_key_error(valid.error()));
    keys.push_back(key);
  }
  return keys;
}

Result<Repo> open_repo(const BuildConfig& config, const NetTimings& timings) {
  std::vector<PublicKey> keys = KVX_TRY(parse_public_keys(config.public_keys));
  if (keys.empty()) return fail(std::string(kNoSigningKeyText));
  const std::string_view base = without_trailing_slashes(config.repository_url);
  return Repo{std::string(base), std::move(keys), build_http_agent(timings), timings};
}

Result<SignedFile> fetch_signed(const Repo& repo, std::string_view path) {
  return fetch_signed_reading(repo, path, {});
}

Result<FetchedCatalog> fetch_catalog(const Repo& repo) {
  // The catalog is the largest signed file: its parse runs while its
  // signature is fetched and checked, and the parse of a pass whose
  // signature fails is dropped.
  std::optional<Result<Catalog>> parsed;
  SignedFile raw =
      KVX_TRY(fetch_signed_reading(repo, "catalog.json", [&parsed](const std::string& bytes) {
        parsed = parse_catalog(bytes);
      }));
  Catalog catalog = KVX_TRY(std::move(*parsed));
  return FetchedCatalog{std::move(catalog), std::move(raw)};
}

Result<std::optional<FetchedNews>> fetch_news(const Repo& repo) {
  auto raw = fetch_signed(repo, "news.json");
  if (!raw) {
    if (is_not_found_error(raw.error())) return std::optional<FetchedNews>();
    return tl::unexpected(std::move(raw).error());
  }
  NewsFeed feed = KVX_TRY(parse_news_feed(raw->bytes));
  return std::optional<FetchedNews>(FetchedNews{std::move(feed), std::move(*raw)});
}

Result<ReleaseIndex> fetch_releases(const Repo& repo, std::string_view app_id) {
  SignedFile raw = KVX_TRY(fetch_signed(repo, releases_path(app_id)));
  ReleaseIndex index = KVX_TRY(parse_release_index(raw.bytes));
  if (index.app_id != app_id)
    return failf("release index belongs to '{}', expected '{}'", index.app_id, app_id);
  return index;
}

Result<std::string> fetch_icon(const Repo& repo, std::string_view path) {
  return fetch_with_retries(repo.agent, join_url(repo.base, path), kIconLimit, repo.timings);
}

Result<std::string> fetch_media(const Repo& repo, std::string_view path, const MediaFile& media) {
  // One byte more than promised is enough to tell a longer file.
  const size_t limit = media.size == 0 ? 2 : static_cast<size_t>(media.size) + 1;
  std::string bytes =
      KVX_TRY(fetch_with_retries(repo.agent, join_url(repo.base, path), limit, repo.timings));
  if (bytes.size() != media.size || sha256_hex(bytes) != media.sha256)
    return failf("{} is damaged – please try again", media.file);
  return bytes;
}

std::string release_file_url(const Repo& repo, std::string_view app_id, const Version& version,
                             std::string_view file_name) {
  return join_url(repo.base, release_file_path(app_id, version, file_name));
}

// ---- Download counter ---------------------------------------------------------

void post_download_counter(const HttpAgent& agent, const std::string& url,
                           std::chrono::milliseconds timeout) {
  auto status = request_once(agent, url, timeout);
  if (!status) {
    log_info(kRepoTarget, "the download counter is not reachable: {}", status.error().chain_text());
  } else if (*status < 200 || *status > 299) {
    log_info(kRepoTarget, "the download counter answered HTTP {}", *status);
  }
  in_flight_posts.fetch_sub(1);
}

void report_download(const Repo& repo, CounterEvent event, std::string_view app_id,
                     const Version& version) {
  if (!statistics_allowed.load()) return;
  std::string url =
      download_counter_url(repo.base, event, CounterSource::Launcher, app_id, version.to_string());
  HttpAgent agent = repo.agent;
  const std::chrono::milliseconds timeout = repo.timings.counter_post;
  in_flight_posts.fetch_add(1);
  const bool started = sys::start_named_thread(
      "kvx-stats", [agent = std::move(agent), url = std::move(url), timeout] {
        post_download_counter(agent, url, timeout);
      });
  // No thread, no post: nothing is counted and nothing is reported.
  if (!started) in_flight_posts.fetch_sub(1);
}

}  // namespace kvx
