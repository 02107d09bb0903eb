// The client of the update repository: its address, the release-signing
// keys this build trusts, and the one HTTP agent. Every repository file the
// program trusts is read through fetch_signed, which accepts a file only
// together with a signature that one of the keys verifies. Beside it: the
// unsigned reads of icons and screenshots, the addresses of release files,
// and the download counter, posted on a thread of its own.
//
// A Repo is read-only once opened and may be shared between threads; its
// reads block the calling thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/error.hpp"
#include "core/src/catalog.hpp"
#include "core/src/counter_url.hpp"
#include "core/src/crypto.hpp"
#include "core/src/http.hpp"
#include "core/src/news.hpp"
#include "core/src/releases.hpp"
#include "core/src/version.hpp"
#include "launcher/src/foundation/config.hpp"
#include "launcher/src/net/net.hpp"

namespace kvx {

struct Repo {
  // The repository address without trailing '/'.
  std::string base;
  // Never empty.
  std::vector<PublicKey> keys;
  HttpAgent agent;
  // The waits and time limits of every read; the program's own outside tests.
  NetTimings timings;
};

// Decodes the configured key texts in order: each trimmed, blank ones
// skipped. The first bad one ends it: "public key '<text>' is not valid
// base64" (over the decoder's error), "public key '<text>' must be 32 bytes",
// or "invalid public key: <reason>".
Result<std::vector<PublicKey>> parse_public_keys(const std::vector<std::string>& texts);

// The repository of the build configuration. No usable key is the error
// kNoSigningKeyText.
Result<Repo> open_repo(const BuildConfig& config, const NetTimings& timings = {});

inline constexpr std::string_view kNoSigningKeyText =
    "This build of KVX Launcher has no signing key configured.\n"
    "Add the public key from KVX Control to config/launcher.toml and rebuild.";

// A repository file with the content of its signature file.
struct SignedFile {
  std::string bytes;
  std::string signature;
};

// Reads "<path>" and "<path>.sig" (both with "?t=<Unix milliseconds>", so no
// cache on the way answers) and accepts them when the signature verifies. A
// failed check is given one more pass with both files read again after a
// pause; failing again is "<path> is not signed by Tarnwick" over the
// verifier's error. Read errors (see fetch_with_retries) end it at once.
Result<SignedFile> fetch_signed(const Repo& repo, std::string_view path);

struct FetchedCatalog {
  Catalog catalog;
  SignedFile raw;  // for the cache
};
// "catalog.json", read, parsed and validated.
Result<FetchedCatalog> fetch_catalog(const Repo& repo);

struct FetchedNews {
  NewsFeed feed;
  SignedFile raw;  // for the cache
};
// "news.json"; none when the repository has no news (the feed or its
// signature answers 404).
Result<std::optional<FetchedNews>> fetch_news(const Repo& repo);

// "apps/<id>/releases.json", parsed and validated; an index of another app is
// "release index belongs to '<its id>', expected '<app_id>'". A NotFound
// passes through.
Result<ReleaseIndex> fetch_releases(const Repo& repo, std::string_view app_id);

// An app icon at its repository path, unsigned, at most 4 MiB.
Result<std::string> fetch_icon(const Repo& repo, std::string_view path);

// A screenshot at its repository path, accepted only with the size and
// SHA-256 of its signed record: else "<file> is damaged – please try again".
Result<std::string> fetch_media(const Repo& repo, std::string_view path, const MediaFile& media);

// base + "/apps/<app_id>/<version>/<file_name>".
std::string release_file_url(const Repo& repo, std::string_view app_id, const Version& version,
                             std::string_view file_name);

// ---- Download counter ---------------------------------------------------------

// Whether the user allows the download counter. Set at start-up from the
// settings and again whenever the window applies them.
extern std::atomic<bool> statistics_allowed;
// Counter posts started and not yet finished. Start-up waits, briefly, for it
// to reach 0 before the process ends.
extern std::atomic<size_t> in_flight_posts;

// Tells the maker's server, when statistics are allowed, that an app was
// downloaded or installed through the launcher: one POST to the counter
// address on a thread "kvx-stats" of its own. Nothing is waited for and no
// failure reaches the caller.
void report_download(const Repo& repo, CounterEvent event, std::string_view app_id,
                     const Version& version);

// The body of the posting thread: posts once within `timeout`, logs an
// unreachable counter or a status outside 200–299 at Info, and takes the post
// off in_flight_posts.
void post_download_counter(const HttpAgent& agent, const std::string& url,
                           std::chrono::milliseconds timeout);

}  // namespace kvx
