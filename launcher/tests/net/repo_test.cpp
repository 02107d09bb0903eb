/*
 * Checks the repository client from key parsing to signed reads, media downloads and the download
 * counter by running it against a scripted HTTP server owned by the test fixture. A typical test
 * stores or scripts replies on the server, opens a repository that trusts the server's key, calls
 * one fetch function, then compares the result or error text and the requests the server recorded.
 * The counter tests also depend on two variables outside the fixture, the statistics switch and
 * the count of posts in flight, so they reset the first and wait for the second to reach zero
 * before the server goes away.
 */
#include "launcher/src/net/repo.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <thread>

#include "launcher/src/foundation/errors.hpp"
#include "testing/log_capture.hpp"
#include "testing/repo_server.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Reply;
using testing::RepoServer;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// Tests rely on revision 3, on the single app, and on the exact text, because fetched raw bytes
// are compared with this string and signatures are made over it.
constexpr std::string_view kCatalog =
    R"({"format":1,"revision":3,"updated_at":"2025-03-01T12:00:00Z",)"
    R"("apps":[{"id":"tool","name":"Tool"}]})";
// Revision 4 is what the news test expects to see as "feed 4".
constexpr std::string_view kNews =
    R"({"format":1,"revision":4,"updated_at":"2025-03-01T10:00:00Z","posts":[)"
    R"({"id":"news-1","published_at":"2025-03-01T10:00:00Z","title":"Hello"}]})";

// Doubled braces are fmt's escape for literal ones. The id goes in without JSON escaping, so pass
// only ids that need none.
std::string release_index(std::string_view app_id) {
  return fmt::format(
      R"({{"format":1,"app_id":"{}","releases":[{{"version":"1.2.0","channel":"stable",)"
      R"("released_at":"2025-02-01T00:00:00Z"}}]}})",
      app_id);
}

// Shortens the waits so that failing cases finish quickly. Two values are tied to tests:
// signed_second_pass to the minimum duration asserted for a repeated signed read, and counter_post
// to the 500 ms for which a scripted answer is held back.
NetTimings fast_timings() {
  NetTimings t;
  t.connect = 2s;
  t.head = 2s;
  t.fetch_body = 2s;
  t.fetch_retry = 10ms;
  t.download_wait_step = 5ms;
  t.signed_second_pass = 100ms;
  t.counter_post = 2s;
  return t;
}

BuildConfig config_for(const std::string& url, std::vector<std::string> keys) {
  BuildConfig c;
  c.repository_url = url;
  c.public_keys = std::move(keys);
  return c;
}

// The value of "t" in a query "t=<digits>".
int64_t time_mark(const RepoServer::Request& r) {
  // Checked by hand: GoogleTest's own regular expressions on Windows know
  // no bracket expressions.
  EXPECT_TRUE(r.query.size() > 2 && r.query.starts_with("t=") &&
              r.query.find_first_not_of("0123456789", 2) == std::string::npos)
      << r.query;
  // The expectation above does not end the function, so a query with nothing after its first two
  // characters gives -1 here instead of handing std::stoll an empty string, which would throw.
  return r.query.size() > 2 ? std::stoll(r.query.substr(2)) : -1;
}

// Polls the shared counter every 5 ms and returns false once the limit has passed. The default of
// 5 s leaves room for a post that uses up its whole 2 s timeout from fast_timings.
bool wait_for_no_posts(std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (in_flight_posts.load() != 0) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The names of this process's threads.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  // Linux lists one directory per thread here, and the comm file inside holds the thread's name.
  // If the directory cannot be opened, the result is an empty list.
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return names;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    // A thread can end between being listed and being read; its comm file then yields no line and
    // the thread is left out.
    if (std::getline(comm, name)) names.push_back(name);
  }
  closedir(dir);
  return names;
}

// GoogleTest builds a new fixture object for every test, so stored files, scripts and recorded
// requests on server_ do not carry over from one test to the next.
class RepoTest : public ::testing::Test {
 protected:
  // An empty url stands for the fixture's own server. Whatever the address, the trusted key is
  // that of server_, so signed reads succeed only for content signed with it.
  Repo open(std::string url = {}) {
    auto repo =
        open_repo(config_for(url.empty() ? server_.base_url() : url, {server_.public_key_text()}),
                  fast_timings());
    EXPECT_TRUE(repo) << repo.error().chain_text();
    // Dereferencing gives a reference into the local result, so without std::move the Repo would
    // be copied.
    return std::move(*repo);
  }

  // Members are built in declaration order and destroyed in reverse, so this one is in place
  // before the server starts and until after it is gone.
  testing::NoProxyEnvironment no_proxy_;
  RepoServer server_;
};

// ---- Keys and opening -----------------------------------------------------------

TEST_F(RepoTest, KeysAreTrimmedDecodedAndChecked) {
  const std::string good = server_.public_key_text();
  // 31 bytes is one short of the required 32, while the base64 text itself is valid, so the length
  // check is what fails.
  const std::string short_key = base64_encode(std::vector<uint8_t>(31, 7));
  const std::string not_a_point = "AgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
  struct Case {
    std::vector<std::string> keys;
    std::string result;  // "<n> keys" or the error's chain
  };
  // Keys are trimmed first and blank ones dropped, but duplicates stay: an empty string plus the
  // same key twice gives "2 keys". A list holding only blanks counts as having no key. One bad key
  // fails the whole list even beside a good one, in either order, and the message quotes the key
  // after trimming.
  const std::vector<Case> cases = {
      {{}, std::string(kNoSigningKeyText)},
      {{"", "  \t ", "\n"}, std::string(kNoSigningKeyText)},
      {{"  " + good + "\n"}, "1 keys"},
      {{"", good, good}, "2 keys"},
      {{short_key, good}, "public key '" + short_key + "' must be 32 bytes"},
      {{" not*base64 ", good}, "public key 'not*base64' is not valid base64: "},
      {{not_a_point}, "invalid public key: not a valid Ed25519 curve point"},
      {{good, short_key}, "public key '" + short_key + "' must be 32 bytes"},
  };
  for (const Case& c : cases) {
    auto repo = open_repo(config_for(server_.base_url(), c.keys));
    const std::string got =
        repo ? std::to_string(repo->keys.size()) + " keys" : repo.error().chain_text();
    EXPECT_THAT(got, StartsWith(c.result)) << ::testing::PrintToString(c.keys);
  }
  auto keys = parse_public_keys({" " + good + " "});
  ASSERT_TRUE(keys);
  ASSERT_EQ(keys->size(), 1u);
  EXPECT_EQ((*keys)[0], server_.key().public_key);
}

TEST_F(RepoTest, AddressesJoinTheBaseWithoutItsTrailingSlashes) {
  Repo plain = open("http://updates.example/kvx");
  Repo slashes = open("http://updates.example/kvx//");
  EXPECT_EQ(plain.base, "http://updates.example/kvx");
  EXPECT_EQ(slashes.base, plain.base);
  const Version v = *parse_version("1.2.0-beta.1");
  // The pre-release part of the version stays in the path, and the space in the file name is not
  // percent-encoded at this stage.
  EXPECT_EQ(release_file_url(slashes, "tool", v, "tool setup.exe"),
            "http://updates.example/kvx/apps/tool/1.2.0-beta.1/tool setup.exe");
}

TEST_F(RepoTest, TheWrittenConfigurationOpensThisRepository) {
  server_.put_signed("catalog.json", std::string(kCatalog));
  testing::TempDir dir;
  // The variable is declared after the directory, so it is destroyed first and the directory
  // outlives it.
  testing::ScopedEnv env("KVX_LAUNCHER_CONFIG", server_.write_config(dir.path()).string());
  auto config = load_build_config();
  ASSERT_TRUE(config) << config.error().chain_text();
  auto repo = open_repo(*config, fast_timings());
  ASSERT_TRUE(repo) << repo.error().chain_text();
  auto catalog = fetch_catalog(*repo);
  ASSERT_TRUE(catalog) << catalog.error().chain_text();
  EXPECT_EQ(catalog->catalog.revision, 3u);
}

// ---- Signed reads -----------------------------------------------------------------

TEST_F(RepoTest, SignedReadAsksForFileAndSignatureWithOneTimeMark) {
  server_.put_signed("catalog.json", std::string(kCatalog));
  // The extra slash must not show up in the recorded paths checked below.
  Repo repo = open(server_.base_url() + "/");
  auto file = fetch_signed(repo, "catalog.json");
  ASSERT_TRUE(file) << file.error().chain_text();
  EXPECT_EQ(file->bytes, kCatalog);
  EXPECT_EQ(file->signature, server_.sign(kCatalog));
  auto seen = server_.requests();
  // Exactly two requests also means that opening the repository sent none of its own.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "catalog.json");
  EXPECT_EQ(seen[1].path, "catalog.json.sig");
  EXPECT_EQ(time_mark(seen[0]), time_mark(seen[1]));
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // The mark is wall-clock time in milliseconds. Ten seconds of slack keeps a slow machine from
  // failing the test, while a mark in seconds would be far off.
  EXPECT_LE(now - time_mark(seen[0]), 10000);
}

TEST_F(RepoTest, ASignatureThatFailsGetsOneMorePass) {
  const RepoServer stranger;  // signs with a key this build does not trust
  const std::string foreign = stranger.sign(kCatalog);
  struct Case {
    std::string name;
    std::vector<Reply> signature_script;
    std::string error;  // empty: accepted
    size_t requests;
  };
  // Scripted replies are used up first, then the stored file answers. One foreign signature
  // therefore spoils only the first pass and the second finds the good one, while two spoil both.
  // A pass asks for the file and its signature, so two passes make 4 requests. A missing signature
  // is a fetch error, not a failed check, and ends after 2.
  const std::vector<Case> cases = {
      {"wrong once", {Reply{.body = foreign}}, "", 4},
      {"wrong twice",
       {Reply{.body = foreign}, Reply{.body = foreign}},
       "catalog.json is not signed by Tarnwick: signature does not match any trusted Tarnwick key",
       4},
      {"not a signature twice",
       {Reply{.body = "???"}, Reply{.body = "???"}},
       "catalog.json is not signed by Tarnwick: signature is not valid base64",
       4},
      {"signature missing: no second pass",
       {Reply{.status = 404, .body = ""}},
       "not found on server: ",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A server of its own lets each case count requests from zero and leaves no unused script
    // behind.
    RepoServer server;
    server.put_signed("catalog.json", std::string(kCatalog));
    server.script("catalog.json.sig", c.signature_script);
    auto repo =
        open_repo(config_for(server.base_url(), {server.public_key_text()}), fast_timings());
    ASSERT_TRUE(repo);
    const auto start = std::chrono::steady_clock::now();
    auto file = fetch_signed(*repo, "catalog.json");
    const auto took = std::chrono::steady_clock::now() - start;
    if (c.error.empty()) {
      ASSERT_TRUE(file) << file.error().chain_text();
      EXPECT_EQ(file->bytes, kCatalog);
    } else {
      ASSERT_FALSE(file);
      EXPECT_THAT(file.error().chain_text(), StartsWith(c.error));
    }
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), c.requests);
    if (c.requests == 4) {
      // The second pass after its pause, with a new mark for both files.
      EXPECT_GE(took, 100ms);
      EXPECT_EQ(time_mark(seen[2]), time_mark(seen[3]));
      EXPECT_GT(time_mark(seen[2]), time_mark(seen[0]));
    }
  }
}

TEST_F(RepoTest, CatalogComesWithItsRawBytesOrTheReadersError) {
  server_.put_signed("catalog.json", std::string(kCatalog));
  Repo repo = open();
  auto fetched = fetch_catalog(repo);
  ASSERT_TRUE(fetched) << fetched.error().chain_text();
  EXPECT_EQ(fetched->catalog.apps.size(), 1u);
  EXPECT_EQ(fetched->raw.bytes, kCatalog);
  EXPECT_EQ(fetched->raw.signature, server_.sign(kCatalog));

  // Signed is not enough: the content must read.
  server_.put_signed("catalog.json", R"({"format":1})");
  auto bad = fetch_catalog(repo);
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().chain_text(), StartsWith("catalog.json is not valid"));

  // The signature is checked while the content is read: a pass whose
  // signature fails gives neither its content nor the reader's error.
  server_.put("catalog.json", R"({"format":1})");
  server_.put("catalog.json.sig", server_.sign("other"));
  auto unsigned_bad = fetch_catalog(repo);
  ASSERT_FALSE(unsigned_bad);
  EXPECT_THAT(unsigned_bad.error().chain_text(),
              StartsWith("catalog.json is not signed by Tarnwick: signature does not match"));
  server_.put_signed("catalog.json", std::string(kCatalog));
  // Only the first answer is replaced. The first pass gets content that does not match the stored
  // signature, and the second gets the stored catalog, so the unreadable content must not surface
  // as an error.
  server_.script("catalog.json", {Reply{.body = R"({"format":1})"}});
  auto second_pass = fetch_catalog(repo);
  ASSERT_TRUE(second_pass) << second_pass.error().chain_text();
  EXPECT_EQ(second_pass->catalog.apps.size(), 1u);
  EXPECT_EQ(second_pass->raw.bytes, kCatalog);

  // The content is read while its signature is fetched: a signature that
  // cannot be fetched gives the fetch's error, never the reader's.
  server_.put("catalog.json", R"({"format":1})");
  server_.remove("catalog.json.sig");
  auto no_signature = fetch_catalog(repo);
  ASSERT_FALSE(no_signature);
  EXPECT_TRUE(is_not_found_error(no_signature.error())) << no_signature.error().chain_text();

  server_.remove("catalog.json");
  auto missing = fetch_catalog(repo);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(is_not_found_error(missing.error()));
}

TEST_F(RepoTest, NewsIsOptionalButNeverUnsigned) {
  Repo repo = open();
  struct Case {
    std::string name;
    std::function<void(RepoServer&)> setup;
    std::string result;  // "none", "feed <revision>", or the start of the error
  };
  // A missing signature counts as no news, whereas a signature that is present but wrong is an
  // error. The single scripted 503 must decide its case alone: a repeated request would find no
  // file and give "none".
  const std::vector<Case> cases = {
      {"no news.json", [](RepoServer&) {}, "none"},
      {"news.json without signature", [](RepoServer& s) { s.put("news.json", std::string(kNews)); },
       "none"},
      {"signed news", [](RepoServer& s) { s.put_signed("news.json", std::string(kNews)); },
       "feed 4"},
      {"signature of another file",
       [](RepoServer& s) {
         s.put("news.json", std::string(kNews));
         s.put("news.json.sig", s.sign("other"));
       },
       "news.json is not signed by Tarnwick"},
      {"server error", [](RepoServer& s) { s.script("news.json", {Reply{.status = 503}}); },
       "server answered HTTP 503 for "},
      {"unreadable feed", [](RepoServer& s) { s.put_signed("news.json", "[]"); },
       "news.json is not valid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one server, so both files are removed to start each from nothing.
    server_.remove("news.json");
    server_.remove("news.json.sig");
    c.setup(server_);
    auto news = fetch_news(repo);
    std::string got = !news   ? news.error().chain_text()
                      : *news ? "feed " + std::to_string((*news)->feed.revision)
                              : "none";
    EXPECT_THAT(got, StartsWith(c.result));
    if (news && *news) {
      EXPECT_EQ((*news)->raw.bytes, kNews);
    }
  }
}

TEST_F(RepoTest, ReleaseListMustBeTheRequestedApps) {
  Repo repo = open();
  server_.put_signed("apps/tool/releases.json", release_index("tool"));
  auto index = fetch_releases(repo, "tool");
  ASSERT_TRUE(index) << index.error().chain_text();
  EXPECT_EQ(index->app_id, "tool");
  ASSERT_EQ(index->releases.size(), 1u);

  // The index is validly signed and differs only in the case of one letter, which shows that the
  // id is compared exactly.
  server_.put_signed("apps/tool/releases.json", release_index("Tool"));
  auto other = fetch_releases(repo, "tool");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().chain_text(), "release index belongs to 'Tool', expected 'tool'");

  auto missing = fetch_releases(repo, "gone");
  ASSERT_FALSE(missing);
  // The message holds the full address with its time mark, which changes on each run, so the
  // expected text takes the digits from the last recorded request.
  EXPECT_EQ(missing.error().message(),
            "not found on server: " + server_.base_url() + "/apps/gone/releases.json?t=" +
                server_.requests("apps/gone/releases.json").back().query.substr(2));
  EXPECT_TRUE(is_not_found_error(missing.error()));
}

TEST_F(RepoTest, IconsAreTakenAsTheyComeScreenshotsOnlyWhenTheyMatch) {
  Repo repo = open();
  server_.put("apps/tool/icon.png", "icon bytes");
  auto icon = fetch_icon(repo, "apps/tool/icon.png");
  ASSERT_TRUE(icon);
  EXPECT_EQ(*icon, "icon bytes");

  const std::string shot = "PNG screenshot bytes";
  MediaFile media;
  media.file = "one.png";
  media.size = shot.size();
  media.sha256 = sha256_hex(shot);
  struct Case {
    std::string name;
    std::string served;
    std::string result;  // "ok" or the error's chain
    size_t requests;
  };
  // The original is 20 bytes long. The altered cases serve 21, 19 and again 20 bytes; the last has
  // the right size and can only be caught by its hash. One request each shows that a mismatch is
  // not retried.
  const std::vector<Case> cases = {
      {"as signed", shot, "ok", 1},
      {"one byte longer", shot + "!", "one.png is damaged – please try again", 1},
      {"one byte shorter", shot.substr(1), "one.png is damaged – please try again", 1},
      {"other bytes", std::string(shot.size(), 'x'), "one.png is damaged – please try again", 1},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // A separate path per case keeps the request count below from including earlier cases.
    const std::string path = "apps/tool/media/" + std::to_string(i) + ".png";
    server_.put(path, c.served);
    auto bytes = fetch_media(repo, path, media);
    EXPECT_EQ(bytes ? "ok" : bytes.error().chain_text(), c.result);
    if (bytes) {
      EXPECT_EQ(*bytes, shot);
    }
    EXPECT_EQ(server_.count(path), c.requests);
  }

  // An empty file whose hash matches is a success with an empty string, not an error.
  MediaFile empty;
  empty.file = "empty.png";
  empty.sha256 = sha256_hex(std::string_view());
  server_.put("apps/tool/media/empty.png", "");
  auto nothing = fetch_media(repo, "apps/tool/media/empty.png", empty);
  ASSERT_TRUE(nothing) << nothing.error().chain_text();
  EXPECT_EQ(*nothing, "");
}

// ---- Download counter ---------------------------------------------------------------

class CounterTest : public RepoTest {
 protected:
  void SetUp() override { statistics_allowed = true; }
  void TearDown() override {
    // TearDown runs before the fixture's members are destroyed, so waiting here keeps the server
    // alive for posts still running and keeps them out of the next test's count.
    EXPECT_TRUE(wait_for_no_posts());
    statistics_allowed = true;
  }
};

TEST_F(CounterTest, NothingIsSentWhenStatisticsAreOff) {
  Repo repo = open();
  statistics_allowed = false;
  report_download(repo, CounterEvent::Download, "tool", *parse_version("1.0.0"));
  // A post is counted before its thread starts: none was started.
  EXPECT_EQ(in_flight_posts.load(), 0u);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(CounterTest, PostsOnItsOwnNamedThreadAndCountsItWhileInFlight) {
  Repo repo = open();
  // Holding the answer back gives the test half a second to see the post's thread and the raised
  // counter before both go away.
  server_.script("stats.php", {Reply{.delay = 500ms}});
  testing::LogCapture log;
  report_download(repo, CounterEvent::Install, "my tool", *parse_version("1.0.0-beta.1+x86"));
  EXPECT_EQ(in_flight_posts.load(), 1u);
  // While the server holds the answer back, the post runs on "kvx-stats".
  while (server_.count("stats.php") == 0) std::this_thread::sleep_for(5ms);
  EXPECT_THAT(thread_names(), ::testing::Contains("kvx-stats"));
  ASSERT_TRUE(wait_for_no_posts());

  auto seen = server_.requests("stats.php");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  // The space becomes %20 and the plus sign %2B, since a bare plus in a query is commonly read as
  // a space. The hyphen and the dots stay as they are.
  EXPECT_EQ(seen[0].query,
            "event=install&source=launcher&app=my%20tool&version=1.0.0-beta.1%2Bx86");
  // The stored file is not there: 404, which the counter only logs.
  EXPECT_THAT(log.lines(),
              ElementsAre("INFO [kvx_launcher::repo] the download counter answered HTTP 404"));
}

TEST_F(CounterTest, FailuresAreOnlyLogged) {
  struct Case {
    std::string name;
    std::function<std::string()> base;
    std::string line;  // the start of the one log line, or empty for none
  };
  testing::RefusingPort closed;
  // The base functions run inside the loop, so the server is prepared just before its case. Three
  // scripted 500 answers match the three reports made, one post for each.
  const std::vector<Case> cases = {
      {"answered 200",
       [&] {
         server_.put("stats.php", "");
         return server_.base_url();
       },
       ""},
      {"answered 500",
       [&] {
         server_.script("stats.php",
                        {Reply{.status = 500}, Reply{.status = 500}, Reply{.status = 500}});
         return server_.base_url();
       },
       "INFO [kvx_launcher::repo] the download counter answered HTTP 500"},
      {"not reachable", [&] { return closed.base_url(); },
       "INFO [kvx_launcher::repo] the download counter is not reachable: cannot reach " +
           closed.base_url() + "/stats.php?event=download"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo = open(c.base());
    testing::LogCapture log;
    for (int i = 0; i < 3; ++i)
      report_download(repo, CounterEvent::Download, "tool", *parse_version("2.0.0"));
    // Log lines are written by the posting threads, so they are complete only after the last post
    // has finished.
    ASSERT_TRUE(wait_for_no_posts());
    auto lines = log.lines();
    if (c.line.empty()) {
      EXPECT_TRUE(lines.empty());
    } else {
      // One line per report, with no merging of repeats. The posts may finish in any order, which
      // does not matter because every line must have the same start.
      ASSERT_EQ(lines.size(), 3u);
      for (const auto& l : lines) EXPECT_THAT(l, StartsWith(c.line));
    }
  }
}

}  // namespace
}  // namespace kvx
