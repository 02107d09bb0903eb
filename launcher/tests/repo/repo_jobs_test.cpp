// The repository jobs against the signed test repository on 127.0.0.1:
// the catalog and news with their cached copies and the revision rule,
// screenshots, icons, documents and Docker bundles with their caches.
#include "launcher/src/repo/repo_jobs.hpp"

#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/src/crypto.hpp"
#include "core/src/i18n.hpp"
#include "launcher/tests/engine/engine_fixture.hpp"
#include "testing/log_capture.hpp"
#include "testing/tar_archive.hpp"

namespace kvx {
namespace {

using testing::tar_gz;
using testing::TarEntry;

using namespace engine_testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::LogCapture;
using testing::read_file;
using testing::write_file;

// The timestamp can be varied so that two catalogs have the same revision but different bytes, and
// so different signatures.
std::string catalog_json(uint64_t revision,
                         const std::string& updated_at = "2026-12-01T09:00:00Z") {
  return fmt::format(R"({{ "format": 1, "revision": {}, "updated_at": "{}",
      "apps": [{{ "id": "tool", "name": "Tool", "install": {{ "executable": "tool.exe" }} }}] }})",
                     revision, updated_at);
}

std::string news_json(uint64_t revision) {
  return fmt::format(R"({{ "format": 1, "revision": {}, "updated_at": "2026-12-01T09:00:00Z",
      "posts": [{{ "id": "hello", "title": "Hello", "published_at": "2026-12-01T09:00:00Z" }}] }})",
                     revision);
}

std::string bytes_of(std::span<const std::uint8_t> data) {
  return std::string(reinterpret_cast<const char*>(data.data()), data.size());
}

class RepoJobs : public EngineFixture {
 protected:
  fs::path cache_ = cache_dir(paths_.dir);
  // The same repository behind an address where nothing listens.
  Repo offline_{"http://127.0.0.1:1", {server_.key().public_key}, build_http_agent(net_), net_};

  Result<CatalogLoad> catalog_job(const Repo& repo) {
    return fetch_catalog_job(repo, paths_, state_);
  }
  // Goes through the real job, so the cached pair, the state in memory and the state file are all
  // as after an accepted download.
  void accept_catalog(uint64_t revision) {
    server_.put_signed("catalog.json", catalog_json(revision));
    ASSERT_TRUE(catalog_job(repo_));
  }
  void set_known_revisions(uint64_t catalog, uint64_t news) {
    auto guard = state_.lock();
    guard->catalog_revision = catalog;
    guard->news_revision = news;
  }
};

// ---- Catalog --------------------------------------------------------------

TEST_F(RepoJobs, AFreshCatalogIsCachedRecordedAndReconciled) {
  // Written before the job runs, because the job compares the catalog with the entries while it
  // loads. The record checked at the end comes from this entry.
  write_entry(tool_entry("1.2.0"));
  const std::string bytes = catalog_json(7);
  server_.put_signed("catalog.json", bytes);
  auto load = catalog_job(repo_);
  ASSERT_TRUE(load) << load.error().chain_text();
  EXPECT_FALSE(load->from_cache);
  EXPECT_FALSE(load->warning);
  EXPECT_EQ(load->catalog.revision, 7u);
  EXPECT_LE(load->checked_at, DateTime::now());
  EXPECT_EQ(read_file(cache_ / "catalog.json"), bytes);
  // The signature is cached beside the catalog so that the copy can be verified again later. The
  // comparison relies on signing the same bytes twice giving the same result.
  EXPECT_EQ(read_file(cache_ / "catalog.json.sig"), server_.sign(bytes));
  // The revision must be raised both in the shared state and in the file, since a later start
  // knows only the file.
  EXPECT_EQ(state_.lock()->catalog_revision, 7u);
  EXPECT_EQ(saved().catalog_revision, 7u);
  // The installed app found among the "Installed apps" is recorded.
  ASSERT_TRUE(record("tool"));
  EXPECT_EQ(record("tool")->version, v("1.2.0"));
}

TEST_F(RepoJobs, AnUnreachableRepositoryFallsBackToTheCachedCatalog) {
  {
    // First start without network and without a cache.
    auto first = catalog_job(offline_);
    ASSERT_FALSE(first);
    EXPECT_THAT(first.error().chain_text(),
                HasSubstr("cannot reach http://127.0.0.1:1/catalog.json"));
  }
  accept_catalog(4);
  // Added after the catalog was accepted online, so the record expected below can come only from
  // the offline load.
  write_entry(tool_entry("1.0.0"));
  LogCapture log;
  auto load = catalog_job(offline_);
  ASSERT_TRUE(load) << load.error().chain_text();
  EXPECT_TRUE(load->from_cache);
  EXPECT_EQ(load->catalog.revision, 4u);
  ASSERT_TRUE(load->warning);
  // The requested address ends in a "?t=" parameter whose value is not fixed, so only the
  // beginning is compared.
  EXPECT_THAT(*load->warning,
              ::testing::StartsWith("cannot reach http://127.0.0.1:1/catalog.json?t="));
  EXPECT_TRUE(log.has("WARN [kvx_launcher::worker] catalog refresh failed: " + *load->warning));
  EXPECT_TRUE(record("tool")) << "a cached catalog is reconciled too";
}

TEST_F(RepoJobs, AnOlderSignedCatalogNeverReplacesTheAcceptedOne) {
  accept_catalog(12);
  const std::string accepted = read_file(cache_ / "catalog.json");
  // The signature is valid, so nothing but the revision, 11 after 12, speaks against this catalog.
  server_.put_signed("catalog.json", catalog_json(11));
  // The warning follows the language of the window, while the log line is expected in English both
  // times.
  for (Language language : {Language::English, Language::German}) {
    set_language(language);
    LogCapture log;
    auto load = catalog_job(repo_);
    ASSERT_TRUE(load) << load.error().chain_text();
    EXPECT_TRUE(load->from_cache);
    EXPECT_EQ(load->catalog.revision, 12u);
    EXPECT_EQ(load->warning,
              language == Language::German
                  ? "Der Server hat eine veraltete App-Liste geliefert (Revision 11 < 12)."
                  : "The server returned an outdated catalog (revision 11 < 12).");
    EXPECT_TRUE(log.has("WARN [kvx_launcher::worker] server catalog revision 11 is older than 12"));
  }
  EXPECT_EQ(read_file(cache_ / "catalog.json"), accepted);
  EXPECT_EQ(state_.lock()->catalog_revision, 12u);

  // Without a cached copy the older catalog is still refused.
  fs::remove_all(cache_);
  for (Language language : {Language::English, Language::German}) {
    set_language(language);
    auto load = catalog_job(repo_);
    ASSERT_FALSE(load);
    EXPECT_EQ(load.error().chain_text(), language == Language::German
                                             ? "Der Server hat eine veraltete App-Liste geliefert."
                                             : "The server returned an outdated catalog.");
  }
  // A refused catalog must not be written to the cache either, or a later offline start would show
  // it.
  EXPECT_FALSE(fs::exists(cache_ / "catalog.json"));
}

TEST_F(RepoJobs, TheSameRevisionIsAcceptedWithoutSavingItAgain) {
  accept_catalog(12);
  // The deleted file serves as a probe: if the job saved the state, the file would be back.
  fs::remove(state_path(paths_));
  // The revision is unchanged but the timestamp is a day later, so the bytes differ. The cache
  // must take the new bytes even though no new revision is recorded.
  const std::string republished = catalog_json(12, "2026-12-02T09:00:00Z");
  server_.put_signed("catalog.json", republished);
  auto load = catalog_job(repo_);
  ASSERT_TRUE(load) << load.error().chain_text();
  EXPECT_FALSE(load->from_cache);
  EXPECT_EQ(read_file(cache_ / "catalog.json"), republished);
  EXPECT_FALSE(fs::exists(state_path(paths_))) << "the revision did not change";
}

TEST_F(RepoJobs, AnEditedCachedCatalogIsRefused) {
  accept_catalog(5);
  ASSERT_TRUE(load_cached_catalog(repo_, paths_));
  std::string bytes = read_file(cache_ / "catalog.json");
  // The replacement has the same six characters including the quotes, so the file keeps its length
  // and stays valid JSON. Only the signature can reveal the edit.
  bytes.replace(bytes.find("\"Tool\""), 6, "\"Evil\"");
  write_file(cache_ / "catalog.json", bytes);
  EXPECT_FALSE(load_cached_catalog(repo_, paths_));
  // With the copy refused there is nothing to fall back on, so the network error itself comes out
  // instead of a warning.
  auto load = catalog_job(offline_);
  ASSERT_FALSE(load);
  EXPECT_THAT(load.error().chain_text(), HasSubstr("cannot reach"));

  // A copy signed by another key, or with its signature missing, is no copy.
  auto other = generate_signing_key();
  ASSERT_TRUE(other);
  // This signature does match the edited bytes, but its key is not among those the repository
  // accepts.
  write_file(cache_ / "catalog.json.sig", testing::RepoServer::sign_with(*other, bytes));
  EXPECT_FALSE(load_cached_catalog(repo_, paths_));
  fs::remove(cache_ / "catalog.json.sig");
  // The catalog has its accepted content again, which leaves the missing signature as the only
  // reason to refuse it.
  write_file(cache_ / "catalog.json", catalog_json(5));
  EXPECT_FALSE(load_cached_catalog(repo_, paths_));
}

TEST_F(RepoJobs, ReadersNeverSeeACatalogBesideASignatureOfAnother) {
  accept_catalog(5);
  // Catalog and signature are two files. A reader that got one from before a write and the other
  // from after it would find a signature that does not match, and would count as refused.
  std::atomic<bool> stop{false};
  std::atomic<int> refused{0};
  std::thread reader([&] {
    while (!stop)
      if (!load_cached_catalog(repo_, paths_)) ++refused;
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w)
    writers.emplace_back([&, w] {
      // Each writer publishes eight catalogs, told apart by day and minute, for example
      // 2026-12-02T09:07:00Z for the last of the second writer. All have revision 5, so none is
      // turned away as older. Results are ignored because the writers republish over each other
      // and a single job may fail.
      for (int i = 0; i < 8; ++i) {
        server_.put_signed("catalog.json",
                           catalog_json(5, fmt::format("2026-12-0{}T09:{:02}:00Z", w + 1, i)));
        (void)catalog_job(repo_);
      }
    });
  // The writers are joined before the reader is told to stop, so it keeps reading through all of
  // their writes.
  for (auto& t : writers) t.join();
  stop = true;
  reader.join();
  EXPECT_EQ(refused.load(), 0);
  EXPECT_TRUE(load_cached_catalog(repo_, paths_));
}

// ---- News -----------------------------------------------------------------

TEST_F(RepoJobs, NewsFollowTheSameRevisionRuleWithoutAWarning) {
  server_.put_signed("news.json", news_json(3));
  auto fresh = fetch_news_job(repo_, paths_, state_);
  // Two layers are checked: the job succeeded, and it holds a feed. Success without a feed is a
  // valid outcome of its own, as the end of this test shows.
  ASSERT_TRUE(fresh && *fresh);
  EXPECT_EQ((*fresh)->revision, 3u);
  EXPECT_EQ(saved().news_revision, 3u);
  const std::string cached = read_file(cache_ / "news.json");

  server_.put_signed("news.json", news_json(2));
  LogCapture log;
  auto older = fetch_news_job(repo_, paths_, state_);
  ASSERT_TRUE(older && *older);
  EXPECT_EQ((*older)->revision, 3u) << "the cached feed";
  EXPECT_TRUE(log.has("WARN [kvx_launcher::worker] server news revision 2 is older than 3"));
  EXPECT_EQ(read_file(cache_ / "news.json"), cached);

  auto offline = fetch_news_job(offline_, paths_, state_);
  ASSERT_TRUE(offline && *offline);
  EXPECT_EQ((*offline)->revision, 3u);

  // An older feed and no cached copy: nothing, never a failure.
  fs::remove_all(cache_);
  // The server still offers revision 2 while the state knows 3, so the feed is refused and no copy
  // can replace it. The result is success without a feed.
  auto nothing = fetch_news_job(repo_, paths_, state_);
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
  // An unreachable server without a cached copy remains an error, unlike an older feed.
  auto failed = fetch_news_job(offline_, paths_, state_);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().chain_text(), HasSubstr("cannot reach"));
}

TEST_F(RepoJobs, ARepositoryWithoutNewsLeavesTheCachedFeedAlone) {
  server_.put_signed("news.json", news_json(4));
  ASSERT_TRUE(fetch_news_job(repo_, paths_, state_));
  // Catalog and other files stay reachable; only the news are gone. This is treated as a
  // repository that has none, so the result is empty although a cached feed exists.
  server_.remove("news.json");
  server_.remove("news.json.sig");
  // If the job saved the state, this file would reappear, which the last check rules out.
  fs::remove(state_path(paths_));
  auto none = fetch_news_job(repo_, paths_, state_);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(read_file(cache_ / "news.json"), news_json(4));
  // The copy still verifies, and the known revision stays at 4, so an older feed that turns up
  // later can still be recognised.
  EXPECT_TRUE(load_cached_news(paths_.dir, repo_));
  EXPECT_EQ(state_.lock()->news_revision, 4u);
  EXPECT_FALSE(fs::exists(state_path(paths_)));
}

// ---- Screenshots and icons ------------------------------------------------

// A valid PNG (the built-in logo) and images that cannot be shown.
std::string logo() {
  return bytes_of(builtin_logo_png());
}

uint32_t crc32_of(std::string_view bytes) {
  // CRC-32 as PNG uses it, one bit at a time: all ones at the start, complemented at the end. The
  // term 0u - (crc & 1u) is all ones when the lowest bit is set and zero otherwise, which applies
  // the polynomial without a branch.
  uint32_t crc = 0xFFFFFFFF;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// The logo claiming 40000 × 40000 pixels (6.4 GB decoded), with a header
// that is otherwise correct.
std::string oversized_logo() {
  std::string png = logo();
  // PNG stores its numbers with the highest byte first, so the shifts are 24, 16, 8 and 0.
  auto put32 = [&](size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) png[at + i] = char(value >> (24 - 8 * i));
  };
  // Width and height stand at offsets 16 and 20, after the 8-byte signature and the length and
  // type of the first chunk.
  put32(16, 40000);
  put32(20, 40000);
  // The checksum covers the 4 type bytes from offset 12 and the 13 data bytes, 17 in all. It must
  // be computed after both sizes are set, or the file would be rejected for a wrong checksum and
  // not for its size.
  put32(29, crc32_of(std::string_view(png).substr(12, 17)));
  return png;
}

// Size and digest are taken from the given bytes, so the integrity check passes and a failure must
// have another cause.
MediaFile screenshot(const std::string& file, const std::string& bytes) {
  MediaFile shot;
  shot.file = file;
  shot.size = bytes.size();
  shot.sha256 = sha256_hex(bytes);
  return shot;
}

TEST_F(RepoJobs, AScreenshotIsFetchedOnceAndServedFromTheCache) {
  const std::string png = logo();
  const MediaFile shot = screenshot("main.png", png);
  server_.put("apps/tool/media/main.png", png);
  auto first = fetch_screenshot_job(repo_, paths_.dir, "tool", shot);
  ASSERT_TRUE(first) << first.error().chain_text();
  EXPECT_EQ(first->width, 256u);
  // The cached name is the first 16 hex digits of the content's digest plus the extension, so a
  // changed picture gets a new name.
  const fs::path cached = cache_ / "media" / "tool" / (shot.sha256.substr(0, 16) + ".png");
  EXPECT_EQ(read_file(cached), png);
  ASSERT_TRUE(fetch_screenshot_job(repo_, paths_.dir, "tool", shot));
  EXPECT_EQ(server_.count("apps/tool/media/main.png"), 1u);

  // A damaged copy is fetched again.
  write_file(cached, png.substr(0, 100));
  // The digest is compared again on each use, so the truncated copy is noticed and replaced within
  // the same call.
  ASSERT_TRUE(fetch_screenshot_job(repo_, paths_.dir, "tool", shot));
  EXPECT_EQ(server_.count("apps/tool/media/main.png"), 2u);
  EXPECT_EQ(read_file(cached), png);

  MediaFile invalid = shot;
  invalid.file = "main.gif";
  EXPECT_FALSE(fetch_screenshot_job(repo_, paths_.dir, "tool", invalid));
}

TEST_F(RepoJobs, ImagesThatCannotBeShownAreDroppedWithTheirCachedCopy) {
  const std::string png = logo();
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"truncated PNG", png.substr(0, png.size() / 2)},
      {"GIF", std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 13)},
      {"over the size limit", oversized_logo()},
      {"text", "not an image"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has an icon path derived from its own name, so no case can be answered from the
    // cache of another.
    const std::string icon = "icons/" + sha256_hex(std::string_view(c.name)).substr(0, 8) + ".png";
    server_.put(icon, c.bytes);
    const fs::path cached = cache_ / "icons" / sha256_hex(icon);
    auto image = fetch_icon_job(repo_, paths_.dir, icon);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().chain_text(), "unsupported image format");
    EXPECT_FALSE(fs::exists(cached));

    // The record matches the broken bytes exactly, so the download is accepted and the decoder is
    // what refuses it.
    const MediaFile shot = screenshot("shot.png", c.bytes);
    server_.put("apps/tool/media/shot.png", c.bytes);
    auto picture = fetch_screenshot_job(repo_, paths_.dir, "tool", shot);
    ASSERT_FALSE(picture);
    EXPECT_EQ(picture.error().chain_text(), "unsupported image format");
    // The folder must exist and be empty, since is_empty throws for a missing path. The file must
    // be gone after decoding failed.
    EXPECT_TRUE(fs::is_empty(cache_ / "media" / "tool"));
  }
}

TEST_F(RepoJobs, AnIconIsCachedUnderTheDigestOfItsPath) {
  server_.put("icons/tool.png", logo());
  ASSERT_TRUE(fetch_icon_job(repo_, paths_.dir, "icons/tool.png"));
  ASSERT_TRUE(fetch_icon_job(repo_, paths_.dir, "icons/tool.png"));
  EXPECT_EQ(server_.count("icons/tool.png"), 1u);
  // The name is the digest of the path, not of the content. The job is given no digest of the
  // icon's bytes, so a damaged copy shows only when it is decoded.
  const fs::path cached = cache_ / "icons" / sha256_hex(std::string_view("icons/tool.png"));
  EXPECT_EQ(read_file(cached), logo());

  // A cached icon that no longer decodes goes, and the next request fetches
  // it again.
  write_file(cached, "garbage");
  // Unlike a damaged screenshot, a damaged icon makes this call fail. The copy is deleted on the
  // way, which is what lets the next call fetch a good one.
  EXPECT_FALSE(fetch_icon_job(repo_, paths_.dir, "icons/tool.png"));
  EXPECT_FALSE(fs::exists(cached));
  ASSERT_TRUE(fetch_icon_job(repo_, paths_.dir, "icons/tool.png"));
  EXPECT_EQ(server_.count("icons/tool.png"), 2u);

  auto missing = fetch_icon_job(repo_, paths_.dir, "icons/none.png");
  ASSERT_FALSE(missing);
  EXPECT_EQ(server_.count("icons/none.png"), 1u) << "a 404 is not tried again";
}

// A picture of a solid half-transparent colour as a PNG file.
std::string solid_png(std::uint32_t width, std::uint32_t height) {
  // Converting the width first makes the whole product a size_t calculation, so it does not wrap
  // at 32 bits. Each pixel has four bytes, which is also the step of the loop.
  RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    image.pixels[i] = 200;
    image.pixels[i + 1] = 100;
    image.pixels[i + 2] = 50;
    image.pixels[i + 3] = 128;
  }
  // A failed encoding gives an empty string, which the jobs cannot decode, so the test using it
  // fails at once.
  const std::optional<std::vector<std::uint8_t>> png = encode_png(image);
  return png ? std::string(png->begin(), png->end()) : std::string();
}

// A maker's oversized pictures arrive at the size they are shown at: an icon
// at most twice its largest tile, a screenshot within the renderer's largest
// texture and the screen, with its proportions and colour kept.
TEST_F(RepoJobs, OversizedPicturesAreScaledDownWhenDecoded) {
  server_.put("icons/huge.png", solid_png(2000, 1500));
  auto icon = fetch_icon_job(repo_, paths_.dir, "icons/huge.png");
  ASSERT_TRUE(icon) << icon.error().chain_text();
  EXPECT_EQ(icon->width, kIconTextureSize);
  // 2000 × 1500 has the proportion 4:3, so the height is three quarters of the width.
  EXPECT_EQ(icon->height, kIconTextureSize * 3 / 4);
  ASSERT_EQ(icon->pixels.size(), std::size_t{icon->width} * icon->height * 4);
  // Premultiplied: 200 × 128 / 255 rounds to 100.
  EXPECT_EQ(icon->pixels[0], 100);
  // Alpha itself is not changed by premultiplying. The picture has a single colour, so scaling
  // cannot alter the values and they can be compared exactly.
  EXPECT_EQ(icon->pixels[3], 128);

  // Already within the limit, so it keeps its size and is not enlarged.
  const std::string small = solid_png(40, 30);
  server_.put("icons/small.png", small);
  auto kept = fetch_icon_job(repo_, paths_.dir, "icons/small.png");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->width, 40u);
  EXPECT_EQ(kept->height, 30u);

  // Wider than the largest texture: scaled to its width.
  const std::string wide = solid_png(5000, 20);
  const MediaFile shot = screenshot("wide.png", wide);
  server_.put("apps/tool/media/wide.png", wide);
  // The width decides: 2048 / 5000 is 0.4096, and 20 rows times that is 8.19, which gives 8. The
  // height limit of 1080 plays no part.
  auto picture = fetch_screenshot_job(repo_, paths_.dir, "tool", shot, ImageFit{2048, 1080});
  ASSERT_TRUE(picture) << picture.error().chain_text();
  EXPECT_EQ(picture->width, 2048u);
  EXPECT_EQ(picture->height, 8u);
  EXPECT_EQ(picture->pixels.size(), std::size_t{2048} * 8 * 4);
}

// ---- Documents ------------------------------------------------------------

AppDoc document(const std::string& bytes) {
  AppDoc doc;
  doc.id = "guide";
  doc.title = "User guide";
  doc.file = DocFile{.name = "guide.md", .size = bytes.size(), .sha256 = sha256_hex(bytes)};
  return doc;
}

TEST_F(RepoJobs, ADocumentIsDownloadedCheckedAndReused) {
  const std::string text = "# Guide\n";
  const AppDoc doc = document(text);
  server_.put("apps/tool/docs/guide/guide.md", text);
  // The folder is named after the first 16 hex digits of the content's digest, so a changed
  // document gets a folder of its own while the file keeps its readable name.
  const fs::path expected =
      cache_ / "docs" / "tool" / "guide" / doc.file->sha256.substr(0, 16) / "guide.md";
  EXPECT_EQ(document_cache_path(paths_.dir, "tool", doc), expected);
  // An older version of the document is removed with the folder.
  write_file(cache_ / "docs" / "tool" / "guide" / "0123456789abcdef" / "guide.md", "old");

  auto path = fetch_document_job(repo_, paths_.dir, "tool", doc);
  ASSERT_TRUE(path) << path.error().chain_text();
  EXPECT_EQ(*path, expected);
  EXPECT_EQ(read_file(expected), text);
  // The old version's folder goes once the new one has been fetched, so the cache does not grow
  // with each release of a document.
  EXPECT_FALSE(fs::exists(cache_ / "docs" / "tool" / "guide" / "0123456789abcdef"));
  ASSERT_TRUE(fetch_document_job(repo_, paths_.dir, "tool", doc));
  EXPECT_EQ(server_.count("apps/tool/docs/guide/guide.md"), 1u);

  // One letter differs and the length stays the same, so comparing sizes would not notice it. The
  // digest does, and the file is downloaded again.
  write_file(expected, "# Guidf\n");
  ASSERT_TRUE(fetch_document_job(repo_, paths_.dir, "tool", doc));
  EXPECT_EQ(server_.count("apps/tool/docs/guide/guide.md"), 2u);
  EXPECT_EQ(read_file(expected), text);
}

TEST_F(RepoJobs, ADamagedDocumentOrALinkIsNoFile) {
  AppDoc link;
  link.id = "site";
  link.title = "Web site";
  link.url = "https://tarnwick.example/docs";
  // A link has no file and therefore no place in the cache. The job has to refuse it before it
  // asks for a path.
  EXPECT_EQ(document_cache_path(paths_.dir, "tool", link), std::nullopt);
  auto refused = fetch_document_job(repo_, paths_.dir, "tool", link);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain_text(), "Web site is a link, not a file");

  const AppDoc doc = document("# Guide\n");
  // The served text has the same length as the recorded one but a different digest.
  server_.put("apps/tool/docs/guide/guide.md", "# Gu1de\n");
  for (Language language : {Language::English, Language::German}) {
    set_language(language);
    auto damaged = fetch_document_job(repo_, paths_.dir, "tool", doc);
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().message(),
              language == Language::German ? "Das Dokument ist beschädigt – bitte erneut versuchen"
                                           : "the document is damaged – please try again");
    // The typed error lets a caller recognise damage without comparing the message, which changes
    // with the language.
    EXPECT_TRUE(damaged.error().has<IntegrityError>());
    EXPECT_FALSE(fs::exists(*document_cache_path(paths_.dir, "tool", doc)));
  }
}

// ---- Docker bundles -------------------------------------------------------

class Bundles : public RepoJobs {
 protected:
  const std::string compose_ = "services:\n  web:\n    image: nginx\n";
  const std::string env_ = "PORT=8080\n";
  const std::string sql_ = "create table t (x int);\n";
  const Version version_ = v("2.1.0");

  // Size and digest of the bundle come from the very bytes that are served. The outer check
  // therefore passes, and faults placed inside the archive are reached.
  DockerVariant variant_for(const std::string& bundle) const {
    auto file = [](const std::string& path, const std::string& bytes) {
      return PackageFile{.path = path, .size = bytes.size(), .sha256 = sha256_hex(bytes)};
    };
    DockerVariant variant;
    variant.id = "web";
    variant.name = "Web";
    variant.compose = "compose.yml";
    variant.files = {file("compose.yml", compose_), file("config/app.env", env_),
                     file("db/init.sql", sql_)};
    // Files listed here are packed under their name with ".example" added, but are returned under
    // the listed name.
    variant.env_files = {"config/app.env"};
    variant.bundle = file("web.tar.gz", bundle);
    return variant;
  }
  std::vector<TarEntry> good_entries() const {
    return {{"compose.yml", compose_}, {"config/app.env.example", env_}, {"db/init.sql", sql_}};
  }
  // Serves the bundle and asks for it with a matching record, so each call can bring its own
  // archive.
  Result<std::vector<DownloadedFile>> fetch(const std::string& bundle) {
    server_.put("apps/tool/2.1.0/docker/web.tar.gz", bundle);
    return fetch_package_files(repo_, paths_, "tool", version_, variant_for(bundle));
  }
  std::vector<DownloadedFile> good_files() const {
    // The names are those of the variant, so app.env appears without the ".example" it has inside
    // the bundle.
    return {{"compose.yml", compose_}, {"config/app.env", env_}, {"db/init.sql", sql_}};
  }
};

TEST_F(Bundles, EntriesAreMatchedByTheirNameInsideTheBundle) {
  // In the second case a symlink has the name of a listed file and config/app.env exists beside
  // its template. Taking the content of either would give a wrong digest, so both must be passed
  // over. Backslashes and leading "./" are evened out before names are compared.
  const struct {
    const char* name;
    std::vector<TarEntry> entries;
  } cases[] = {
      {"as packed", good_entries()},
      {"with ./ prefixes, backslashes, folders, links and extra files",
       {{"./", "", testing::TarKind::Folder},
        {"././compose.yml", compose_},
        {"config", "", testing::TarKind::Folder},
        {"config\\app.env.example", env_},
        {"db/init.sql", "", testing::TarKind::Symlink, "../../etc/passwd"},
        {"./db/init.sql", sql_},
        {"README.md", "extra"},
        {"config/app.env", "not the template"}}},
      {"a later entry of the same name replaces an earlier one",
       {{"compose.yml", compose_},
        {"config/app.env.example", env_},
        {"db/init.sql", sql_},
        {"./compose.yml", compose_}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases use the same cache path, but the recorded digest changes with the bundle. The copy
    // left by the case before no longer matches and has to be replaced.
    auto files = fetch(tar_gz(c.entries));
    ASSERT_TRUE(files) << files.error().chain_text();
    EXPECT_EQ(*files, good_files());
  }
}

TEST_F(Bundles, ABundleThatDoesNotHoldWhatItListsFails) {
  auto with = [&](std::vector<TarEntry> entries) { return tar_gz(entries); };
  std::vector<TarEntry> missing = good_entries();
  missing.pop_back();
  std::vector<TarEntry> bad_digest = good_entries();
  // Changes "services" to "Services": the length stays the same, so only the digest of this one
  // file is wrong.
  bad_digest[0].content[0] = 'S';
  std::vector<TarEntry> longer = good_entries();
  // Adds 1 MiB to a file of a few bytes, so the content runs far past the recorded size.
  longer[2].content += std::string(1 << 20, '-');
  // The outer digest fits in each case, so every error comes from looking inside. When several
  // files are missing, the first listed one is named, which is compose.yml in the last case.
  const struct {
    const char* name;
    std::string bundle;
    std::string error;
  } cases[] = {
      {"a listed file missing", with(missing), "db/init.sql is missing in the download"},
      {"a wrong digest", with(bad_digest), "compose.yml is damaged – please try again"},
      {"a longer file", with(longer), "db/init.sql is damaged – please try again"},
      {"paths that leave their folder",
       with({{"../compose.yml", compose_},
             {"x/../config/app.env.example", env_},
             {"/db/init.sql", sql_}}),
       "compose.yml is missing in the download"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto files = fetch(c.bundle);
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error().chain_text(), c.error);
  }
  // Nothing of a bundle is ever written out.
  EXPECT_FALSE(fs::exists(paths_.dir.parent_path() / "compose.yml"));
  EXPECT_FALSE(fs::exists(cache_ / "packages" / "tool" / "compose.yml"));
}

TEST_F(Bundles, TheBundleIsCheckedBeforeItIsOpened) {
  const std::string bundle = tar_gz(good_entries());
  const DockerVariant variant = variant_for(bundle);
  const fs::path cached = package_cache_path(paths_, "tool", version_, variant);
  // The path holds the version and the bundle's name but no digest, so a copy found there must be
  // checked against the record before use.
  EXPECT_EQ(cached, cache_ / "packages" / "tool" / "2.1.0" / "web.tar.gz");

  // The server's file does not match the signed record.
  std::string damaged = bundle;
  // Flips a single bit in the middle, so the size still matches and only the digest shows the
  // damage.
  damaged[damaged.size() / 2] ^= 1;
  server_.put("apps/tool/2.1.0/docker/web.tar.gz", damaged);
  for (Language language : {Language::English, Language::German}) {
    set_language(language);
    // Nothing is cached after a failure, so the German round downloads and checks the damaged file
    // anew.
    auto files = fetch_package_files(repo_, paths_, "tool", version_, variant);
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error().message(), language == Language::German
                                           ? "Der Download ist beschädigt – bitte erneut versuchen"
                                           : "the download is damaged – please try again");
    EXPECT_TRUE(files.error().has<IntegrityError>());
    EXPECT_FALSE(fs::exists(cached));
  }
  // The error at the end of the test is compared in English, so the language left over from the
  // loop has to be set back.
  set_language(Language::English);

  // A verified cached bundle is used without a request.
  server_.put("apps/tool/2.1.0/docker/web.tar.gz", bundle);
  ASSERT_TRUE(fetch_package_files(repo_, paths_, "tool", version_, variant));
  // Counted after the good download. The second call must leave the number as it is, which shows
  // that it was answered from the cache.
  const size_t requests = server_.count("apps/tool/2.1.0/docker/web.tar.gz");
  auto again = fetch_package_files(repo_, paths_, "tool", version_, variant);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, good_files());
  EXPECT_EQ(server_.count("apps/tool/2.1.0/docker/web.tar.gz"), requests);

  // Correct digest, but no gzip-compressed tar inside.
  auto not_tar = fetch("plain text, not an archive");
  ASSERT_FALSE(not_tar);
  EXPECT_THAT(not_tar.error().chain_text(), HasSubstr("web.tar.gz"));

  DockerVariant wrong = variant;
  // Size and digest stay correct, and a verified copy is cached under the right name. The variant
  // 'web' must still be refused, because its bundle has to be called web.tar.gz.
  wrong.bundle.path = "other.tar.gz";
  auto refused = fetch_package_files(repo_, paths_, "tool", version_, wrong);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain_text(), "the bundle of variant 'web' has the wrong name");
}

}  // namespace
}  // namespace kvx
