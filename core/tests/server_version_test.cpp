/*
 * Checks how an app's version is fetched from a server and read out of the answer. The first group
 * of tests sends real requests through fetch_app_version to a loopback HttpServer, whose handlers
 * each stage one kind of answer or failure. The second group hands a source, a body and headers
 * straight to evaluate_version_answer, so the reading rules are tested without a network. Both
 * turn the result into text with version_text, which lets one string comparison cover versions and
 * error messages alike.
 */
#include "core/src/server_version.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "testing/http_server.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

using ::testing::HasSubstr;
using testing::HttpServer;
using ::testing::StartsWith;
using namespace std::chrono_literals;

VersionSource json_source(std::string field) {
  return {VersionSource::Json{std::move(field)}};
}
VersionSource text_source() {
  return {VersionSource::Text{}};
}
VersionSource regex_source(std::string pattern) {
  return {VersionSource::Regex{std::move(pattern)}};
}
VersionSource header_source(std::string name) {
  return {VersionSource::Header{std::move(name)}};
}

// A version comes out in its normalized three-part form, so "1.9" in an answer is compared as
// "1.9.0".
std::string version_text(const Result<Version>& r) {
  return r ? r->to_string() : "error: " + r.error().message();
}

class ServerVersionTest : public ::testing::Test {
 protected:
  // As a fixture member it is in place before the test body starts and outlives the servers
  // created there.
  testing::NoProxyEnvironment no_proxy_;
};

// ---- fetch_app_version against a real local server -------------------------

TEST_F(ServerVersionTest, ReadsTheVersionFromEachKindOfSource) {
  HttpServer server;
  server.get("/api/version", [](const auto&, auto& res) {
    res.set_content(R"({"app": {"name": "x", "version": "2.3.4"}})", "application/json");
  });
  // The first line that is not blank counts, without its spaces and its leading "v"; the line
  // after it must not matter.
  server.get("/text", [](const auto&, auto& res) {
    res.set_content("\n  \r\n  v2.4.1  \nignored\n", "text/plain");
  });
  server.get("/page", [](const auto&, auto& res) {
    res.set_content("<html><p>Running version 1.9 since May</p></html>", "text/html");
  });
  server.get("/header", [](const auto&, auto& res) {
    res.set_header("X-App-Version", "3.1.0");
    res.set_content("", "text/plain");
  });
  // The redirect stays on this server, so the JSON of /api/version is what gets read.
  server.get("/moved", [&](const auto&, auto& res) { res.set_redirect("/api/version"); });

  struct Case {
    std::string path;
    VersionSource source;
    std::string expected;
  };
  const Case cases[] = {
      {"/api/version", json_source("app.version"), "2.3.4"},
      {"/text", text_source(), "2.4.1"},
      {"/page", regex_source(R"(version ([0-9.]+))"), "1.9.0"},
      {"/header", header_source("x-app-version"), "3.1.0"},
      {"/moved", json_source("app.version"), "2.3.4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(version_text(fetch_app_version({c.path, c.source}, server.base_url(), false)),
              c.expected)
        << c.path;
  }
}

TEST_F(ServerVersionTest, AddressIsTrimmedAndTheRequestCarriesTheAgentsHeaders) {
  HttpServer server;
  server.get("/api/version",
             [](const auto&, auto& res) { res.set_content("1.0.0", "text/plain"); });
  // Spaces around the address and all the slashes at its end must go before the path is appended;
  // the recorded path below would otherwise start with extra slashes.
  auto r =
      fetch_app_version({"/api/version", text_source()}, "  " + server.base_url() + "///  ", false);
  ASSERT_EQ(version_text(r), "1.0.0");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/api/version");
  EXPECT_EQ(seen[0].method, "GET");
  // A missing header becomes "(none)", which fails the comparison readably instead of
  // dereferencing the end iterator.
  auto header = [&](const char* name) {
    auto it = seen[0].headers.find(name);
    return it == seen[0].headers.end() ? std::string("(none)") : it->second;
  };
  EXPECT_EQ(header("User-Agent"), "KVX/1.7.0");
  EXPECT_EQ(header("Accept-Encoding"), "identity");
}

TEST_F(ServerVersionTest, FailuresOfTheExchangeAndOfTheAnswer) {
  HttpServer server;
  // The body holds a valid version on purpose: the status must decide before the body is looked
  // at.
  server.get("/error", [](const auto&, auto& res) {
    res.status = 503;
    res.set_content("2.0.0", "text/plain");
  });
  // Holds the answer back far longer than the 300 ms this request is given.
  server.get("/stall", [&](const auto&, auto& res) {
    server.wait(10s);
    res.set_content("1.0.0", "text/plain");
  });
  // The byte 0xFF cannot occur in UTF-8. The literal is in two pieces because a hexadecimal escape
  // takes in every hex digit that follows, and the "1" would become part of it.
  server.get("/latin1", [](const auto&, auto& res) {
    res.set_content(
        "\xff"
        "1.2.3",
        "text/plain");
  });
  // These two bytes are valid UTF-8 but not ASCII, so this shows that headers are held to a
  // stricter rule than bodies.
  server.get("/bad-header", [](const auto&, auto& res) {
    res.set_header("X-App-Version", "1.2.3\xc3\xa9");
    res.set_content("", "text/plain");
  });
  testing::RefusingPort refusing;
  const std::string base = server.base_url();

  const VersionCheck text{"/v", text_source()};
  EXPECT_EQ(version_text(fetch_app_version(text, "ftp://127.0.0.1/", false)),
            "error: the address must start with http:// or https://");
  EXPECT_EQ(version_text(fetch_app_version({"/nothing", text_source()}, base, false)),
            "error: " + base + "/nothing answered 404");
  EXPECT_EQ(version_text(fetch_app_version({"/error", text_source()}, base, false)),
            "error: " + base + "/error answered 503");
  EXPECT_THAT(version_text(fetch_app_version(text, refusing.base_url(), false)),
              StartsWith("error: " + refusing.base_url() + "/v cannot be reached: "));

  // A server that never answers runs into the time limit.
  auto start = std::chrono::steady_clock::now();
  EXPECT_THAT(version_text(fetch_app_version({"/stall", text_source()}, base, false, 300ms)),
              StartsWith("error: " + base + "/stall cannot be reached: "));
  // Lies between the 300 ms limit and the 10 s stall: slow machines pass, but waiting for the
  // handler to finish does not.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  // A body that is not UTF-8 reads as empty; so does a header value that is
  // not plain ASCII.
  EXPECT_EQ(version_text(fetch_app_version({"/latin1", text_source()}, base, false)),
            "error: '' is not a version");
  EXPECT_EQ(
      version_text(fetch_app_version({"/bad-header", header_source("X-App-Version")}, base, false)),
      "error: '' is not a version");
}

TEST_F(ServerVersionTest, BodyLimitIsOneMebibyteAndALongerBodyStopsTheTransfer) {
  HttpServer server;
  // "1.2.3\n" is 6 bytes, so the padding brings the body to exactly kVersionAnswerLimit; /one-more
  // adds a single byte to cross it.
  const std::string exact = "1.2.3\n" + std::string(kVersionAnswerLimit - 6, ' ');
  server.get("/exact", [&](const auto&, auto& res) { res.set_content(exact, "text/plain"); });
  server.get("/one-more",
             [&](const auto&, auto& res) { res.set_content(exact + " ", "text/plain"); });
  // An endless body: only the client stopping ends it.
  std::atomic<size_t> served{0};
  server.get("/endless", [&](const auto&, auto& res) {
    res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
      // Each chunk is 65536 bytes and starts with a valid version. If a body cut at the limit were
      // still read, the result would be 4.5.6, not the expected error about an empty text.
      static const std::string chunk = "4.5.6\n" + std::string(65536 - 6, ' ');
      if (!sink.write(chunk.data(), chunk.size())) return false;
      served += chunk.size();
      return true;
    });
  });
  const std::string base = server.base_url();

  EXPECT_EQ(version_text(fetch_app_version({"/exact", text_source()}, base, false)), "1.2.3");
  EXPECT_EQ(version_text(fetch_app_version({"/one-more", text_source()}, base, false)),
            "error: '' is not a version");
  auto start = std::chrono::steady_clock::now();
  // The time limit of 10 s is twice the 5 s allowed below, so passing shows that the size ended
  // the transfer and not the clock.
  EXPECT_EQ(version_text(fetch_app_version({"/endless", text_source()}, base, false, 10s)),
            "error: '' is not a version");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // What the server got out before the client hung up: the limit plus what
  // the sockets buffer, far from an endless stream.
  EXPECT_LT(served.load(), 64u * 1024 * 1024);
}

TEST_F(ServerVersionTest, RedirectsGoOnlyToWebAddresses) {
  HttpServer server;
  testing::RefusingPort refusing;
  const std::string ftp = "ftp://127.0.0.1:" + std::to_string(refusing.port()) + "/version";
  server.get("/to-ftp", [&](const auto&, auto& res) { res.set_redirect(ftp); });
  server.get("/to-file", [&](const auto&, auto& res) { res.set_redirect("file:///etc/hostname"); });
  for (const char* path : {"/to-ftp", "/to-file"}) {
    std::string r =
        version_text(fetch_app_version({path, text_source()}, server.base_url(), false));
    // The error names the address that was asked for, not the redirect's target.
    EXPECT_THAT(r, StartsWith("error: " + server.base_url() + path + " cannot be reached: "));
    // Refused for its scheme, not tried and found closed: a libcurl with
    // these schemes refuses them by the allowed list, one built without them
    // (the Windows build's) knows no such address.
    EXPECT_THAT(r, ::testing::AnyOf(HasSubstr("Protocol \"ftp\""), HasSubstr("Protocol \"file\""),
                                    HasSubstr("Unsupported URL scheme"),
                                    HasSubstr("URL using bad/illegal format")));
  }
}

// ---- Reading the answer ---------------------------------------------------------

TEST(EvaluateVersionAnswer, Table) {
  const std::string items = R"({"items": [{"tag": "1.0.0"}, {"tag": "v2.0.0"}]})";
  // The spaces around the value check that a header is trimmed like a line of text.
  const HeaderPairs headers = {{"Content-Type", "text/plain"}, {"X-App-Version", " 4.2.0 "}};
  const std::string long_text(150, 'a');
  std::string long_umlauts;
  // Each of the 150 characters takes two bytes. The message keeps 100 characters, here 200 bytes,
  // so the cut counts characters and cannot split one.
  for (int i = 0; i < 150; ++i) long_umlauts += "\xc3\xa4";
  struct Case {
    VersionSource source;
    std::string body;
    std::string expected;
  };
  // Dots split a JSON path into steps, and a step into an array must be an index inside it:
  // "items.1.tag" finds v2.0.0, while -1, 9 and x find no field. The value with 99 spaces before
  // "7.1" shows the cut to 100 characters coming before the trim: 99 spaces and "7" remain, hence
  // 7.0.0. A pattern gives its first group, or the whole match when it has none.
  const Case cases[] = {
      {json_source("version"), R"({"version": 3})", "3.0.0"},
      {json_source("version"), R"({"version": 1.5})", "1.5.0"},
      {json_source("version"), R"({"version": true})", "error: 'version' is not a version"},
      {json_source("version"), R"({"version": null})", "error: 'version' is not a version"},
      {json_source("version"), R"({"version": {"x": "1.0.0"}})",
       "error: 'version' is not a version"},
      {json_source("items.0.tag"), items, "1.0.0"},
      {json_source("items.1.tag"), items, "2.0.0"},
      {json_source("items.-1.tag"), items, "error: the answer has no field 'items.-1.tag'"},
      {json_source("items.9.tag"), items, "error: the answer has no field 'items.9.tag'"},
      {json_source("items.x"), items, "error: the answer has no field 'items.x'"},
      {json_source("items.0.tag.more"), items, "error: the answer has no field 'items.0.tag.more'"},
      {json_source("Version"), R"({"version": "1.0.0"})",
       "error: the answer has no field 'Version'"},
      {json_source(""), R"({"": "4.0.0"})", "4.0.0"},
      {json_source("0"), R"(["6.1.0"])", "6.1.0"},
      {json_source("version"), "version: 1.0.0", "error: the answer is not JSON"},
      {json_source("version"), R"({"version": "1.0.0"} x)", "error: the answer is not JSON"},
      {json_source("version"), "", "error: the answer is not JSON"},
      {json_source("v"), R"({"v": ")" + std::string(99, ' ') + "7.1\"}", "7.0.0"},
      {text_source(), "\n\n  v2.4.1  \n", "2.4.1"},
      {text_source(), "\r\n\t\r\n1.2.3\r\n", "1.2.3"},
      {text_source(), "hello\n1.2.3", "error: 'hello' is not a version"},
      {text_source(), "", "error: '' is not a version"},
      {text_source(), long_text, "error: '" + std::string(100, 'a') + "' is not a version"},
      {text_source(), long_umlauts,
       "error: '" + long_umlauts.substr(0, 200) + "' is not a version"},
      {regex_source(R"(version ([0-9.]+))"), "app version 1.9 (build 7)", "1.9.0"},
      {regex_source(R"([0-9]+\.[0-9]+)"), "app version 1.9 (build 7)", "1.9.0"},
      {regex_source(R"((beta )?[0-9]+\.[0-9]+\.[0-9]+)"), "v 1.2.3 and 4.5.6", "1.2.3"},
      {regex_source(R"(version ([0-9.]+))"), "no digits here",
       "error: the pattern does not match the answer"},
      {regex_source("x*"), "", "error: '' is not a version"},
      {header_source("x-app-version"), "", "4.2.0"},
      {header_source("X-Other"), "", "error: the answer has no header 'X-Other'"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(version_text(evaluate_version_answer(c.source, c.body, headers)), c.expected)
        << c.body;
}

TEST(EvaluateVersionAnswer, PatternsCanNeitherHangNorCrash) {
  // Patterns that take exponential time in a backtracking engine.
  const std::string body = std::string(50000, 'a') + "!";
  // The "!" at the end, or the missing "b", rules out a match, so a backtracking engine would try
  // every way to divide the 50000 letters before giving up.
  for (const char* pattern : {"(a+)+$", "(a|aa)+$", "(a*)*b"}) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(version_text(evaluate_version_answer(regex_source(pattern), body, {})),
              "error: the pattern does not match the answer")
        << pattern;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << pattern;
  }
  // Invalid and absurd patterns are errors, not crashes.
  EXPECT_THAT(version_text(evaluate_version_answer(regex_source("(1"), "1.0.0", {})),
              StartsWith("error: invalid pattern: "));
  EXPECT_THAT(version_text(evaluate_version_answer(regex_source("(\\d+"), "1.0.0", {})),
              StartsWith("error: invalid pattern: "));
  // Deep nesting is parsed without recursion: a valid pattern that works.
  std::string deep = std::string(100000, '(') + "1" + std::string(100000, ')');
  // The outermost group captures just the "1" at the start of the body, and that alone reads as
  // 1.0.0.
  EXPECT_EQ(version_text(evaluate_version_answer(regex_source(deep), "1.0.0", {})), "1.0.0");
  // Nested counts multiply: 1000 * 1000 * 1000 is a billion copies of "a", which must be rejected
  // as a pattern rather than expanded in memory.
  EXPECT_THAT(
      version_text(evaluate_version_answer(regex_source("((a{1000}){1000}){1000}"), "a", {})),
      StartsWith("error: invalid pattern: "));
}

}  // namespace
}  // namespace kvx
