/*
 * Runs the launcher's HTTP layer against a local server and checks short fetches with retries,
 * single requests and resumable downloads. The server serves a stored file for a path, but first
 * works through a script of odd replies such as drops, stalls and error codes, and it records the
 * requests it sees. Tests compare that record with the returned result, the log and, for
 * downloads, the files on disk and the progress reports. Waits and limits come from a NetTimings
 * value that is shortened here and that tests may change before they make a call.
 */
#include "launcher/src/net/net.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <numeric>
#include <thread>

#include "launcher/src/foundation/errors.hpp"
#include "testing/log_capture.hpp"
#include "testing/repo_server.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::Reply;
using testing::RepoServer;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// The program's waits, shortened so the suite stays fast; every limit stays
// far above what a loopback exchange needs.
NetTimings fast_timings() {
  NetTimings t;
  t.connect = 2s;
  t.head = 1s;
  t.fetch_body = 1s;
  t.download_body = 2s;
  // With no allowance per size, the body limit is the flat 2 s above for every download.
  t.download_body_per_64k = 0ms;
  t.fetch_retry = 20ms;
  // Downloads wait in steps so that they notice a cancel: 10 steps after the first failed attempt
  // and 20 after the second, here 50 ms and 100 ms.
  t.download_wait_step = 5ms;
  t.signed_second_pass = 20ms;
  t.counter_post = 2s;
  return t;
}

// Text in which a piece joined at a wrong offset is likely to show. The letters step by 7 and
// shift by one more every 251 bytes: index 0 gives 'a', index 1 gives 'h', and index 251 gives
// 1758 % 26 = 16, 'q', where the plain step would give 'p'.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

// Turns success and failure into one text, so a table row needs a single expected string for
// either.
std::string outcome(const Result<std::string>& r) {
  return r ? "body of " + std::to_string(r->size()) + " bytes" : "error: " + r.error().chain_text();
}

// Reads everything captured since the log object was made, so a test that counts warnings makes a
// new one first.
std::vector<std::string> warn_lines(const testing::LogCapture& log) {
  std::vector<std::string> out;
  for (const auto& l : log.lines())
    if (l.rfind("WARN ", 0) == 0) out.push_back(l);
  return out;
}

// The agent goes before the server, so that its idle connections close and
// the server stops at once.
class NetTest : public ::testing::Test {
 protected:
  testing::NoProxyEnvironment no_proxy_;
  RepoServer server_;
  // Has to stay declared before agent_, which is built from it.
  NetTimings timings_ = fast_timings();
  HttpAgent agent_ = build_http_agent(timings_);
};

// ---- fetch_with_retries -------------------------------------------------------

TEST_F(NetTest, FetchAnswersRefusalsAtOnceAndRetriesOnlyFailuresOfTheClient) {
  const std::string file = pattern(1000);
  struct Case {
    std::string name;
    std::function<void(RepoServer&, const std::string& path)> setup;
    size_t limit;
    std::string expected;  // "body of N bytes", or the start of "error: <chain>"
    size_t requests;
    // Only a failed attempt that is followed by another one is warned about; the last failure is
    // returned instead. Every row therefore has one warning fewer than requests.
    size_t warnings;
  };
  // There are at most three attempts. An answer with an error status ends the fetch at once, while
  // a dropped connection, a late head, a stalled body or a body over the limit is tried again. The
  // limit is inclusive: 1000 bytes pass a limit of 1000 and fail one of 999.
  const std::vector<Case> cases = {
      {"served", [&](RepoServer& s, const std::string& p) { s.put(p, file); }, 4096,
       "body of 1000 bytes", 1, 0},
      {"exactly at the limit", [&](RepoServer& s, const std::string& p) { s.put(p, file); }, 1000,
       "body of 1000 bytes", 1, 0},
      {"one byte over the limit", [&](RepoServer& s, const std::string& p) { s.put(p, file); }, 999,
       "error: the body is longer than 999 bytes", 3, 2},
      {"missing", [](RepoServer&, const std::string&) {}, 4096, "error: not found on server: {url}",
       1, 0},
      {"503", [](RepoServer& s, const std::string& p) { s.script(p, {Reply{.status = 503}}); },
       4096, "error: server answered HTTP 503 for {url}", 1, 0},
      {"dropped twice, then whole",
       [&](RepoServer& s, const std::string& p) {
         // Scripted replies are used up in order and the stored file is served after them, so the
         // third request succeeds.
         s.put(p, file);
         s.script(p, {Reply{.cut_after = 100}, Reply{.cut_after = 0}});
       },
       4096, "body of 1000 bytes", 3, 2},
      {"dropped three times",
       [&](RepoServer& s, const std::string& p) {
         s.put(p, file);
         s.script(p, {Reply{.cut_after = 10}, Reply{.cut_after = 10}, Reply{.cut_after = 10}});
       },
       4096, "error: ", 3, 2},
      {"head too late once",
       [&](RepoServer& s, const std::string& p) {
         s.put(p, file);
         // Twice the head limit of 1 s, so the first attempt gives up before the answer starts.
         s.script(p, {Reply{.delay = 2s}});
       },
       4096, "body of 1000 bytes", 2, 1},
      {"body stalls past its time limit",
       [&](RepoServer& s, const std::string& p) {
         s.put(p, file);
         // Ten bytes arrive in time, then the stall outlasts the 1 s limit for the body.
         s.script(p, {Reply{.cut_after = 10, .stall = 2s}});
       },
       4096, "body of 1000 bytes", 2, 1},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // Each case has a file of its own.
    RepoServer& server = server_;
    const std::string path = "case" + std::to_string(i) + "/f";
    c.setup(server, path);
    testing::LogCapture log;
    const std::string url = server.url(path);
    auto r = fetch_with_retries(agent_, url, c.limit, timings_);
    std::string expected = c.expected;
    // The address is only known once the server runs, so the table holds a placeholder of five
    // characters.
    if (auto at = expected.find("{url}"); at != std::string::npos) expected.replace(at, 5, url);
    EXPECT_THAT(outcome(r), StartsWith(expected));
    // Callers tell a missing file from other failures by this check, so the message alone is not
    // enough.
    if (!r && c.expected.rfind("error: not found", 0) == 0) {
      EXPECT_TRUE(is_not_found_error(r.error()));
    }
    EXPECT_EQ(server.count(path), c.requests);
    auto warns = warn_lines(log);
    ASSERT_EQ(warns.size(), c.warnings);
    for (size_t i = 0; i < warns.size(); ++i)
      EXPECT_THAT(warns[i],
                  StartsWith(fmt::format(
                      "WARN [kvx_launcher::net] request to {} failed (attempt {}): ", url, i + 1)));
  }
}

TEST_F(NetTest, FetchFromAClosedPortTriesThreeTimesWithGrowingWaits) {
  testing::RefusingPort closed;
  testing::LogCapture log;
  // Longer than the suite's 20 ms, so the two waits dominate the measured time.
  timings_.fetch_retry = 100ms;
  const std::string url = closed.base_url() + "/catalog.json";
  const auto start = std::chrono::steady_clock::now();
  auto r = fetch_with_retries(agent_, url, 100, timings_);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  // The error's own message says only what failed; the cause follows in the chain, which is what
  // the warnings print.
  EXPECT_EQ(r.error().message(), "cannot reach " + url);
  EXPECT_TRUE(is_transport_error(r.error()));
  // 100 ms after the first attempt, 200 ms after the second.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 2s);
  auto warns = warn_lines(log);
  ASSERT_EQ(warns.size(), 2u);
  EXPECT_THAT(warns[0], StartsWith("WARN [kvx_launcher::net] request to " + url +
                                   " failed (attempt 1): cannot reach " + url + ": "));
  EXPECT_THAT(warns[1], HasSubstr("(attempt 2)"));
}

// A failed certificate check is treated like a dropped connection: three attempts, hence two
// warnings, and the reason is kept in the chain.
TEST_F(NetTest, UntrustedCertificateIsAFailureOfTheClient) {
  RepoServer server(testing::HttpServer::Scheme::Https);
  server.put("f", "x");
  testing::LogCapture log;
  auto r = fetch_with_retries(agent_, server.url("f"), 100, timings_);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().chain_text(), HasSubstr("certificate"));
  EXPECT_EQ(warn_lines(log).size(), 2u);
}

TEST_F(NetTest, RequestsCarryTheLaunchersHeaders) {
  RepoServer& server = server_;
  server.put("f", "x");
  ASSERT_TRUE(fetch_with_retries(agent_, server.url("f"), 100, timings_));
  ASSERT_TRUE(request_once(agent_, server.url("f"), 2s));
  auto seen = server.requests("f");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[1].method, "POST");
  for (const auto& r : seen) {
    // Spelled out in full, so this line has to change together with what the agent sends.
    EXPECT_EQ(r.headers.find("User-Agent")->second, "KVX-Launcher/1.7.0");
    // Asks for the bytes as stored. With a compressed body, size limits and resume offsets would
    // no longer refer to the file itself.
    EXPECT_EQ(r.headers.find("Accept-Encoding")->second, "identity");
  }
  // A POST without a body still states its length.
  EXPECT_EQ(seen[1].headers.find("Content-Length")->second, "0");
}

TEST_F(NetTest, RequestOnceGivesAnyStatusAndNeverRetries) {
  RepoServer& server = server_;
  // The large body must not matter, since only the status is given back.
  server.script("stats.php", {Reply{.status = 500, .body = std::string(1 << 20, 'x')}});
  auto status = request_once(agent_, server.url("stats.php"), 2s);
  ASSERT_TRUE(status);
  // Here an error status is a result, not a failure; only a request that gets no answer is an
  // error.
  EXPECT_EQ(*status, 500);
  EXPECT_EQ(server.count("stats.php"), 1u);

  testing::RefusingPort closed;
  auto refused = request_once(agent_, closed.base_url() + "/stats.php", 2s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "cannot reach " + closed.base_url() + "/stats.php");

  // The overall limit covers a server that never answers.
  server.script("slow", {Reply{.delay = 5s}});
  const auto start = std::chrono::steady_clock::now();
  // The limit given with the call applies, not the agent's own 1 s for the head. The bound of 2 s
  // below stays well under the server's delay of 5 s.
  EXPECT_FALSE(request_once(agent_, server.url("slow"), 200ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(NetTest, TimeLimitsBelongToTheirRequest) {
  RepoServer& server = server_;
  server.put("f", pattern(100));
  // The body stalls for 300 ms after its first bytes.
  server.script("f",
                {Reply{.cut_after = 10, .stall = 300ms}, Reply{.cut_after = 10, .stall = 300ms}});
  HttpRequest hurried = new_get_request(server.url("f"));
  // Shorter than the 300 ms stall, so this request runs into its own limit.
  hurried.body_timeout = 100ms;
  auto first = agent_.send(hurried);
  // Sending succeeds as soon as the head has arrived. What goes wrong in the body is reported
  // separately in body_error, so both have to be checked.
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->body_error);
  EXPECT_EQ(first->body_error->message(), "the body did not arrive within 100 ms");
  // The next request on the same agent has none of it: it waits out the
  // stall and sees the connection close instead.
  const auto start = std::chrono::steady_clock::now();
  auto second = agent_.send(new_get_request(server.url("f")));
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->body_error);
  // The body is still cut short after 10 bytes, but by the server closing the connection and not
  // by a time limit left over from the first request.
  EXPECT_NE(second->body_error->message(), "the body did not arrive within 100 ms");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);

  HttpRequest json = new_post_request(server.url("f"));
  // Both helpers change the request they are given, and the first hands it on, so the calls can be
  // nested.
  set_request_timeout(with_json_content_type(json), 7s);
  EXPECT_EQ(json.body_timeout, 7s);
  EXPECT_THAT(json.headers,
              ElementsAre(std::pair<std::string, std::string>("Content-Type", "application/json")));
}

TEST_F(NetTest, AnswerHeadThatDoesNotComeEndsTheRequest) {
  RepoServer& server = server_;
  server.script("f", {Reply{.delay = 5s}});
  timings_.head = 200ms;
  // The limit for the head is handed over when an agent is built, so the changed value needs a new
  // agent rather than the fixture's.
  HttpAgent agent = build_http_agent(timings_);
  const auto start = std::chrono::steady_clock::now();
  auto r = agent.send(new_get_request(server.url("f")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "no answer arrived within 200 ms");
  EXPECT_TRUE(is_transport_error(r.error()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
}

// ---- download_resumable ----------------------------------------------------------

struct Download {
  Status result;
  std::vector<uint64_t> progress;
  // The 64-bit start value sets the type of the sum; a plain 0 would add up in int.
  uint64_t reported() const { return std::accumulate(progress.begin(), progress.end(), 0ull); }
};

class DownloadTest : public NetTest {
 protected:
  // Passes the current timings_ and cancel_, so a test sets its limits before calling and another
  // thread can cancel during the call. The result and the progress pieces come back together.
  Download download(const std::string& url, uint64_t size) {
    Download d;
    d.result = download_resumable(
        agent_, url, dest_, size, cancel_, [&](uint64_t n) { d.progress.push_back(n); }, timings_);
    return d;
  }

  testing::TempDir dir_;
  // The installers folder does not exist at first, so the download has to create it.
  std::filesystem::path dest_ = dir_ / "installers" / "setup.exe";
  std::filesystem::path part_ = partial_path(dest_);
  // Atomic because tests set it from a second thread while the download reads it. It stays set
  // until a test clears it.
  std::atomic<bool> cancel_{false};
};

TEST_F(DownloadTest, ResumesRestartsAndRefusesAsTheServerAnswers) {
  const std::string file = pattern(3000);
  struct Case {
    std::string name;
    std::optional<std::string> partial;  // left by an earlier run
    std::vector<Reply> script;
    uint64_t expected_size = 3000;
    std::string error;                // empty: the file arrives whole
    // The number of entries is also the number of requests expected, so an empty list means that
    // the server is never asked.
    std::vector<std::string> ranges;  // the Range of each request, "" for none
    // Filled in where kept bytes must be reported first: 1000 for a resumed file, and all 3000 for
    // one that was already complete.
    std::optional<uint64_t> first_report;
    bool partial_left = false;
  };
  // A download makes at most four attempts. A partial file sets the start of the Range, so a drop
  // after 1200 bytes leads to "bytes=1200-". When the server ignores the Range and sends
  // everything, the kept bytes are dropped, or the file would grow to 4000. A partial file that is
  // too long is deleted before the first request, and one refused with 416 after it. A 404 ends
  // the download but keeps the partial file, while 500, or 206 without a Range, is retried.
  // Over-long bodies leave nothing behind.
  const std::vector<Case> cases = {
      {"fresh", {}, {}, 3000, "", {""}, {}, false},
      {"complete partial file: no request", file, {}, 3000, "", {}, 3000, false},
      {"resumed with Range", file.substr(0, 1000), {}, 3000, "", {"bytes=1000-"}, 1000, false},
      {"Range ignored: starts over, never appends",
       file.substr(0, 1000),
       {Reply{.ignore_range = true}},
       3000,
       "",
       {"bytes=1000-"},
       {},
       false},
      {"dropped mid-body: the next attempt resumes",
       {},
       {Reply{.cut_after = 1200}},
       3000,
       "",
       {"", "bytes=1200-"},
       {},
       false},
      {"416: partial deleted, then from scratch",
       std::string(1000, 'x'),
       {Reply{.status = 416, .body = ""}},
       3000,
       "",
       {"bytes=1000-", ""},
       {},
       false},
      {"partial longer than the file: deleted first", pattern(4000), {}, 3000, "", {""}, {}, false},
      {"404: one request, partial kept",
       file.substr(0, 10),
       {Reply{.status = 404, .body = ""}},
       3000,
       "not found on server: {url}",
       {"bytes=10-"},
       {},
       true},
      {"bad statuses are retried",
       {},
       {Reply{.status = 500, .body = ""}, Reply{.status = 206, .body = file}},
       3000,
       "",
       {"", "", ""},
       {},
       false},
      {"over-long body four times",
       {},
       {Reply{.body = file + "!"}, Reply{.body = file + "!"}, Reply{.body = file + "!"},
        Reply{.body = file + "!"}},
       3000,
       "server sent more data than expected for {url}",
       {"", "", "", ""},
       {},
       false},
      {"short body: incomplete, then resumed",
       {},
       {Reply{.body = file.substr(0, 2000)}},
       3000,
       "",
       {"", "bytes=2000-"},
       {},
       false},
      {"empty file", {}, {Reply{.body = ""}}, 0, "", {""}, {}, false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // All cases share one target path, so the finished or partial file of the previous case has to
    // go first.
    std::filesystem::remove_all(dir_.path() / "installers");
    RepoServer& server = server_;
    const std::string path = "case" + std::to_string(i) + "/setup.exe";
    // Served once the script has run out, which lets a later attempt succeed.
    server.put(path, c.expected_size == 0 ? "" : file);
    if (!c.script.empty()) server.script(path, c.script);
    if (c.partial) testing::write_file(part_, *c.partial);
    const std::string url = server.url(path);

    Download d = download(url, c.expected_size);
    if (c.error.empty()) {
      ASSERT_TRUE(d.result) << d.result.error().chain_text();
      EXPECT_EQ(testing::read_file(dest_), c.expected_size == 0 ? "" : file);
      // At least, not exactly: an attempt that starts over fetches bytes again, so the sum can
      // exceed the size.
      EXPECT_GE(d.reported(), c.expected_size);
    } else {
      std::string expected = c.error;
      expected.replace(expected.find("{url}"), 5, url);
      ASSERT_FALSE(d.result);
      EXPECT_EQ(d.result.error().message(), expected);
      // The final name appears only for a complete file; anything less stays under the partial
      // name or is removed.
      EXPECT_FALSE(std::filesystem::exists(dest_));
    }
    EXPECT_EQ(std::filesystem::exists(part_), c.partial_left);
    std::vector<std::string> ranges;
    for (const auto& r : server.requests(path)) ranges.push_back(r.range);
    EXPECT_EQ(ranges, c.ranges);
    if (c.first_report) {
      ASSERT_FALSE(d.progress.empty());
      EXPECT_EQ(d.progress.front(), *c.first_report);
    }
  }
}

TEST_F(DownloadTest, ProgressReportsTheKeptBytesOnceThenEachPiece) {
  // The 599000 bytes still to fetch need at least five pieces of 128 KiB.
  const std::string file = pattern(600000);
  RepoServer& server = server_;
  server.put("f", file);
  testing::write_file(part_, file.substr(0, 1000));
  Download d = download(server.url("f"), file.size());
  ASSERT_TRUE(d.result);
  ASSERT_GE(d.progress.size(), 2u);
  EXPECT_EQ(d.progress[0], 1000u);
  // Nothing is fetched twice here, so the sum is exact: 1000 kept bytes plus 599000 new ones.
  EXPECT_EQ(d.reported(), file.size());
  // The body passes through a buffer of 128 KiB.
  for (uint64_t n : d.progress) EXPECT_LE(n, 131072u);
}

TEST_F(DownloadTest, A416IsLoggedAndRetriedAfterTheFirstWait) {
  RepoServer& server = server_;
  server.put("f", "abc");
  server.script("f", {Reply{.status = 416, .body = ""}});
  // One kept byte is enough to make the first request a resume, which the scripted 416 then
  // refuses.
  testing::write_file(part_, "a");
  testing::LogCapture log;
  timings_.download_wait_step = 20ms;
  const auto start = std::chrono::steady_clock::now();
  Download d = download(server.url("f"), 3);
  ASSERT_TRUE(d.result);
  // One wait of 10 steps.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_THAT(warn_lines(log),
              ElementsAre("WARN [kvx_launcher::net] download attempt 1 for " + server.url("f") +
                          " failed: server rejected the resume request, retrying from scratch"));
}

TEST_F(DownloadTest, CancelDuringAWaitEndsWithinOneStep) {
  RepoServer& server = server_;
  // The third reply must stay unused, because the cancel arrives before the third attempt.
  server.script("f", {Reply{.status = 500}, Reply{.status = 500}, Reply{.status = 500}});
  timings_.download_wait_step = 50ms;  // waits of 500 ms, then 1 s
  std::chrono::steady_clock::time_point cancelled_at;
  std::thread canceller([&] {
    // Into the wait after the second attempt.
    while (server.count("f") < 2) std::this_thread::sleep_for(5ms);
    // The second wait lasts 1 s, so after 300 ms about 700 ms of it remain for the cancel to cut
    // short.
    std::this_thread::sleep_for(300ms);
    cancelled_at = std::chrono::steady_clock::now();
    cancel_ = true;
  });
  Download d = download(server.url("f"), 100);
  // Taken before the join, so that waiting for the thread is not measured. The join in turn makes
  // it sound to read cancelled_at, which the other thread wrote.
  const auto returned_at = std::chrono::steady_clock::now();
  canceller.join();
  ASSERT_FALSE(d.result);
  EXPECT_TRUE(is_cancelled(d.result.error()));
  EXPECT_EQ(d.result.error().message(), "cancelled");
  EXPECT_EQ(server.count("f"), 2u);
  // Three steps of 50 ms: room for a slow machine, yet far less than the rest of the wait.
  EXPECT_LT(returned_at - cancelled_at, 150ms);
}

TEST_F(DownloadTest, CancelWhileTheBodyStallsKeepsThePartialFile) {
  const std::string file = pattern(5000);
  RepoServer& server = server_;
  server.put("f", file);
  server.script("f", {Reply{.cut_after = 2000, .stall = 10s}});
  std::thread canceller([&] {
    // Cancels only once the first 2000 bytes are on disk. The existence check has to come first,
    // since asking for the size of a missing file throws.
    while (!std::filesystem::exists(part_) || std::filesystem::file_size(part_) < 2000)
      std::this_thread::sleep_for(5ms);
    cancel_ = true;
  });
  const auto start = std::chrono::steady_clock::now();
  Download d = download(server.url("f"), file.size());
  canceller.join();
  ASSERT_FALSE(d.result);
  EXPECT_TRUE(is_cancelled(d.result.error()));
  // Below both the 2 s body limit and the 10 s stall, so it must be the cancel that ended the
  // read.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(testing::read_file(part_), file.substr(0, 2000));

  // The next call resumes from what was kept.
  cancel_ = false;
  Download again = download(server.url("f"), file.size());
  ASSERT_TRUE(again.result);
  EXPECT_EQ(testing::read_file(dest_), file);
  EXPECT_EQ(server.requests("f").back().range, "bytes=2000-");
  // The kept bytes are reported again at the start of a new call, so its progress counts from the
  // whole file and not only from the rest.
  EXPECT_EQ(again.progress.front(), 2000u);
}

TEST_F(DownloadTest, BodyThatStallsPastItsLimitIsInterruptedAndResumed) {
  const std::string file = pattern(5000);
  RepoServer& server = server_;
  server.put("f", file);
  server.script("f", {Reply{.cut_after = 1500, .stall = 5s}});
  // Far below the 5 s stall, so the client gives up first; the second attempt then fetches the
  // remaining 3500 bytes.
  timings_.download_body = 300ms;
  testing::LogCapture log;
  Download d = download(server.url("f"), file.size());
  ASSERT_TRUE(d.result) << d.result.error().chain_text();
  EXPECT_EQ(testing::read_file(dest_), file);
  auto warns = warn_lines(log);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_THAT(warns[0], HasSubstr("failed: download interrupted: the body did not arrive within"));
}

// A signed record may declare any size. With the program's own limits, the
// body time-out for 10^15 bytes (60 s + one second per 64 KiB) lies beyond
// what a count of nanoseconds holds; it must still mean "far away", so the
// stalled first attempt is only cut by the server and the attempts resume
// and restart as for any other file that turns out shorter than declared.
TEST_F(DownloadTest, AbsurdDeclaredSizeKeepsItsTimeLimitAndAttemptSequence) {
  const std::string file = pattern(3000);
  RepoServer& server = server_;
  server.put("f", file);
  server.script("f", {Reply{.cut_after = 1000, .stall = 300ms}});
  timings_.download_body = NetTimings{}.download_body;
  // 10^15 bytes are about 1.5 * 10^10 pieces of 64 KiB and so as many seconds, while a signed
  // 64-bit count of nanoseconds ends near 9.2 * 10^9 seconds.
  timings_.download_body_per_64k = NetTimings{}.download_body_per_64k;
  testing::LogCapture log;
  Download d = download(server.url("f"), 1'000'000'000'000'000);
  ASSERT_FALSE(d.result);
  EXPECT_EQ(d.result.error().message(), "download incomplete (3000 of 1000000000000000 bytes)");
  std::vector<std::string> ranges;
  for (const auto& r : server.requests("f")) ranges.push_back(r.range);
  // The first attempt is cut at 1000 bytes and the second fetches the rest but ends short of the
  // declared size. The third asks for bytes from 3000 on, where the file has none, so the fourth
  // starts from scratch. That one gets 3000 bytes again and its shortfall becomes the error.
  EXPECT_EQ(ranges, (std::vector<std::string>{"", "bytes=1000-", "bytes=3000-", ""}));
  auto warns = warn_lines(log);
  ASSERT_EQ(warns.size(), 3u);
  EXPECT_THAT(warns[0], HasSubstr("failed: download interrupted: "));
  // A time limit that had overflowed would show up here as a time-out in one of the attempts.
  for (const auto& line : warns) EXPECT_THAT(line, Not(HasSubstr("did not arrive")));
}

TEST_F(DownloadTest, FolderThatCannotBeMadeIsRetriedThenReported) {
  // A plain file under the folder's name makes every attempt to create the folder fail.
  testing::write_file(dir_ / "installers", "a file where the folder should be");
  RepoServer& server = server_;
  server.put("f", "abc");
  Download d = download(server.url("f"), 3);
  ASSERT_FALSE(d.result);
  EXPECT_THAT(d.result.error().message(), StartsWith("cannot create "));
  // The folder is made before the request is sent, so the server never hears of this download.
  EXPECT_EQ(server.count("f"), 0u);
}

}  // namespace
}  // namespace kvx
