// The units of work behind the window's fetch threads and the package
// dialog: the catalog, the news feed, screenshots, icons, documents and the
// files of a Docker package. Each job fetches through the Repo, checks what
// it got, keeps a copy in the data folder's cache and returns its result on
// the calling thread; none of them touches the window.
//
// The catalog and news jobs fall back to the last verified copy when the
// repository cannot be read, and never go back to a revision older than the
// one this installation has already accepted.
//
// Cache layout below the data folder:
//   cache/catalog.json, cache/catalog.json.sig   the last accepted catalog
//   cache/news.json, cache/news.json.sig         the last accepted news feed
//   cache/media/<app id>/<16 digest digits>.<ext> screenshots
//   cache/icons/<SHA-256 of the icon path>       icons
//   cache/docs/<app id>/<doc id>/<16 digest digits>/<file name>
//   cache/packages/<app id>/<version>/<variant id>.tar.gz
// Every copy is checked again before it is used (signature or digest; icons
// by decoding), and a failed cache write never fails the job.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/error.hpp"
#include "core/src/catalog.hpp"
#include "core/src/datetime.hpp"
#include "core/src/news.hpp"
#include "core/src/releases.hpp"
#include "core/src/version.hpp"
#include "launcher/src/foundation/paths.hpp"
#include "launcher/src/foundation/state.hpp"
#include "ui/src/images.hpp"

namespace kvx {

struct Repo;

// The catalog job's result.
struct CatalogLoad {
  Catalog catalog{};
  // Why an older copy is shown; set exactly when from_cache is.
  std::optional<std::string> warning{};
  DateTime checked_at{};  // when the job produced the result
  bool from_cache = false;
};

// One file of a Docker variant as the package job returns it: the path as
// the variant lists it, and its content.
struct DownloadedFile {
  std::string name{};
  std::string bytes{};

  friend bool operator==(const DownloadedFile&, const DownloadedFile&) = default;
};

// <data folder>/cache
std::filesystem::path cache_dir(const std::filesystem::path& data_dir);

// The repository's catalog, or the cached one when the repository cannot be
// read or serves a revision older than the accepted one. A fresh catalog is
// cached with its signature and its revision recorded in state.json; the
// installed records are reconciled with whatever catalog is returned.
// The error's chain is the failure text: the fetch error when no cached
// copy exists, or "The server returned an outdated catalog." (translated).
Result<CatalogLoad> fetch_catalog_job(const Repo& repo, const Paths& paths, SharedState& state);

// The cached catalog when its signature verifies against the repository's
// keys and it passes every check a fresh one must pass; none otherwise.
std::optional<Catalog> load_cached_catalog(const Repo& repo, const Paths& paths);

// The size in bytes of the catalog kept from the last fetch; 0 without one.
std::uint64_t cached_catalog_size(const Paths& paths);

// The repository's news feed; none when the repository has no news, or only
// an older feed and no cached copy. Falls back to the cached feed as the
// catalog job does, without marking it.
Result<std::optional<NewsFeed>> fetch_news_job(const Repo& repo, const Paths& paths,
                                               SharedState& state);

// The cached news feed, checked as load_cached_catalog checks the catalog.
std::optional<NewsFeed> load_cached_news(const std::filesystem::path& data_dir, const Repo& repo);

// A screenshot, from the cache when its digest is right, else from the
// repository; decoded and scaled down to fit `bounds` (the largest picture
// the window shows whole). Errors: the screenshot's check, the fetch's, and
// "unsupported image format" (the cached copy is then deleted).
Result<ColorImage> fetch_screenshot_job(const Repo& repo, const std::filesystem::path& data_dir,
                                        std::string_view app_id, const MediaFile& shot,
                                        ImageFit bounds = kDefaultPictureBounds);

// The largest icon kept, in pixels a side: twice the largest tile an icon
// is drawn in (68 points, the details dialog's header), so it stays sharp
// on a scaled or dense screen and holds little memory however large the
// file's picture is.
inline constexpr std::uint32_t kIconTextureSize = 2 * 68;

// An icon, from the cache when there is a copy, else from the repository;
// decoded and scaled down to at most kIconTextureSize a side. Icons carry no
// digest: a copy that does not decode is deleted ("unsupported image
// format"), so a later request fetches it again.
Result<ColorImage> fetch_icon_job(const Repo& repo, const std::filesystem::path& data_dir,
                                  std::string_view icon_path);

// The largest picture file a Markdown text may show, as for screenshots.
inline constexpr size_t kMarkdownPictureLimit = 10 * 1024 * 1024;

// A picture of a Markdown text (documents, news): only an http or https
// address is fetched, through the repository client's agent with its retries
// and time-outs, at most kMarkdownPictureLimit bytes, and decoded only when
// its pixels take at most `byte_limit` bytes (told from the header first);
// scaled down to fit `bounds` as screenshots are.
// Errors: the address, the fetch's, "unsupported image format".
Result<ColorImage> fetch_markdown_picture_job(const Repo& repo, const std::string& address,
                                              std::uint64_t byte_limit,
                                              ImageFit bounds = kDefaultPictureBounds);

// Where a document's file is cached; none for a document without a file.
std::optional<std::filesystem::path> document_cache_path(const std::filesystem::path& data_dir,
                                                         std::string_view app_id,
                                                         const AppDoc& doc);

// The verified local file of a document, downloaded when the cached copy is
// missing or fails its check. Errors: the document's check, "{} is a link,
// not a file", the download's, "the document is damaged – please try again"
// (translated) over the integrity error.
Result<std::filesystem::path> fetch_document_job(const Repo& repo,
                                                 const std::filesystem::path& data_dir,
                                                 std::string_view app_id, const AppDoc& doc);

// Where a variant's bundle is cached.
std::filesystem::path package_cache_path(const Paths& paths, std::string_view app_id,
                                         const Version& version, const DockerVariant& variant);

// The variant's files, in the variant's order, taken from its verified
// bundle (cached, else downloaded). Entries are matched by their name inside
// the bundle and never written anywhere. Errors: the variant's check, the
// download's, "the download is damaged – please try again" (translated),
// the archive's, "{} is damaged – please try again", "{} is missing in the
// download".
Result<std::vector<DownloadedFile>> fetch_package_files(const Repo& repo, const Paths& paths,
                                                        std::string_view app_id,
                                                        const Version& version,
                                                        const DockerVariant& variant);

}  // namespace kvx
