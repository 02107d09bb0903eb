#include "core/src/http.hpp"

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

std::string version_text(const Result<Version>& r) {
  return r ? r->to_string() : "error: " + r.error().message();
}

class HttpTest : public ::testing::Test {
 protected:
  testing::NoProxyEnvironment no_proxy_;
};

// ---- fetch_app_version against a real local server -------------------------

TEST_F(HttpTest, ReadsTheVersionFromEachKindOfSource) {
  HttpServer server;
  server.get("/api/version", [](const auto&, auto& res) {
    res.set_content(R"({"app": {"name": "x", "version": "2.3.4"}})", "application/json");
  });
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

TEST_F(HttpTest, AddressIsTrimmedAndTheRequestCarriesTheAgentsHeaders) {
  HttpServer server;
  server.get("/api/version",
             [](const auto&, auto& res) { res.set_content("1.0.0", "text/plain"); });
  auto r =
      fetch_app_version({"/api/version", text_source()}, "  " + server.base_url() + "///  ", false);
  ASSERT_EQ(version_text(r), "1.0.0");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/api/version");
  EXPECT_EQ(seen[0].method, "GET");
  auto header = [&](const char* name) {
    auto it = seen[0].headers.find(name);
    return it == seen[0].headers.end() ? std::string("(none)") : it->second;
  };
  EXPECT_EQ(header("User-Agent"), "KVX/1.7.0");
  EXPECT_EQ(header("Accept-Encoding"), "identity");
}

TEST_F(HttpTest, FailuresOfTheExchangeAndOfTheAnswer) {
  HttpServer server;
  server.get("/error", [](const auto&, auto& res) {
    res.status = 503;
    res.set_content("2.0.0", "text/plain");
  });
  server.get("/stall", [&](const auto&, auto& res) {
    server.wait(10s);
    res.set_content("1.0.0", "text/plain");
  });
  server.get("/latin1", [](const auto&, auto& res) {
    res.set_content(
        "\xff"
        "1.2.3",
        "text/plain");
  });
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
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  // A body that is not UTF-8 reads as empty; so does a header value that is
  // not plain ASCII.
  EXPECT_EQ(version_text(fetch_app_version({"/latin1", text_source()}, base, false)),
            "error: '' is not a version");
  EXPECT_EQ(
      version_text(fetch_app_version({"/bad-header", header_source("X-App-Version")}, base, false)),
      "error: '' is not a version");
}

TEST_F(HttpTest, BodyLimitIsOneMebibyteAndALongerBodyStopsTheTransfer) {
  HttpServer server;
  const std::string exact = "1.2.3\n" + std::string(kVersionAnswerLimit - 6, ' ');
  server.get("/exact", [&](const auto&, auto& res) { res.set_content(exact, "text/plain"); });
  server.get("/one-more",
             [&](const auto&, auto& res) { res.set_content(exact + " ", "text/plain"); });
  // An endless body: only the client stopping ends it.
  std::atomic<size_t> served{0};
  server.get("/endless", [&](const auto&, auto& res) {
    res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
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
  EXPECT_EQ(version_text(fetch_app_version({"/endless", text_source()}, base, false, 10s)),
            "error: '' is not a version");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // What the server got out before the client hung up: the limit plus what
  // the sockets buffer, far from an endless stream.
  EXPECT_LT(served.load(), 64u * 1024 * 1024);
}

TEST_F(HttpTest, SelfSignedCertificateNeedsTheInsecureChoice) {
  HttpServer server(HttpServer::Scheme::Https);
  server.get("/v", [](const auto&, auto& res) { res.set_content("5.0.1", "text/plain"); });
  const VersionCheck check{"/v", text_source()};
  EXPECT_EQ(version_text(fetch_app_version(check, server.base_url(), true)), "5.0.1");
  std::string refused = version_text(fetch_app_version(check, server.base_url(), false));
  EXPECT_THAT(refused, StartsWith("error: " + server.base_url() + "/v cannot be reached: "));
  EXPECT_THAT(refused, HasSubstr("certificate"));
  EXPECT_EQ(server.count("/v"), 1u);
}

TEST_F(HttpTest, RedirectsGoOnlyToWebAddresses) {
  HttpServer server;
  testing::RefusingPort refusing;
  const std::string ftp = "ftp://127.0.0.1:" + std::to_string(refusing.port()) + "/version";
  server.get("/to-ftp", [&](const auto&, auto& res) { res.set_redirect(ftp); });
  server.get("/to-file", [&](const auto&, auto& res) { res.set_redirect("file:///etc/hostname"); });
  for (const char* path : {"/to-ftp", "/to-file"}) {
    std::string r =
        version_text(fetch_app_version({path, text_source()}, server.base_url(), false));
    EXPECT_THAT(r, StartsWith("error: " + server.base_url() + path + " cannot be reached: "));
    // Refused for its scheme, not tried and found closed.
    EXPECT_THAT(r, ::testing::AnyOf(HasSubstr("Protocol \"ftp\""), HasSubstr("Protocol \"file\"")));
  }
}

// ---- The agent ----------------------------------------------------------------

TEST_F(HttpTest, AgentReusesConnectionsAndServesSeveralThreads) {
  HttpServer server;
  server.get("/ok", [](const auto&, auto& res) { res.set_content("ok", "text/plain"); });
  HttpAgent agent = http_agent(false, 5s);
  HttpRequest request;
  request.url = server.url("/ok");
  ASSERT_TRUE(agent.send(request));
  ASSERT_TRUE(agent.send(request));
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].remote_port, seen[1].remote_port);

  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  HttpAgent copy = agent;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        auto r = copy.send(request);
        if (r && r->status == 200 && r->body == "ok" && !r->body_error) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 20);
}

TEST_F(HttpTest, AgentKeepsStatusHeadersAndWhatArrivedOfABrokenBody) {
  HttpServer server;
  server.get("/created", [](const auto&, auto& res) {
    res.status = 418;
    res.set_header("X-One", "a");
    res.set_header("X-Two", "b\tc");
    res.set_content("teapot", "text/plain");
  });
  server.get("/breaks", [&](const auto&, auto& res) {
    res.set_chunked_content_provider("text/plain", [&](size_t offset, httplib::DataSink& sink) {
      if (offset == 0) return sink.write("1.2.3\n", 6);
      server.wait(10s);
      return false;
    });
  });
  auto echo = [](const auto& req, auto& res) {
    res.set_content(req.method + ":" + req.body, "text/plain");
  };
  server.handle("POST", "/echo", echo);
  server.handle("PUT", "/echo", echo);
  HttpAgent agent = http_agent(false, 300ms);

  HttpRequest request;
  request.url = server.url("/created");
  auto r = agent.send(request);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 418);
  EXPECT_EQ(r->body, "teapot");
  EXPECT_FALSE(r->body_error);
  auto find = [&](const std::string& name) {
    for (const auto& [n, v] : r->headers)
      if (n == name) return v;
    return std::string("(none)");
  };
  EXPECT_EQ(find("X-One"), "a");
  EXPECT_EQ(find("X-Two"), "b\tc");

  // The head arrived, then the time ran out: an answer whose body broke off.
  request.url = server.url("/breaks");
  r = agent.send(request);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "1.2.3\n");
  ASSERT_TRUE(r->body_error);
  EXPECT_TRUE(r->body_error->is<HttpTransportError>());

  request.url = server.url("/created");
  request.body_limit = 3;
  r = agent.send(request);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "tea");
  ASSERT_TRUE(r->body_error);
  EXPECT_EQ(r->body_error->message(), "the body is longer than 3 bytes");

  HttpRequest post;
  post.method = "POST";
  post.url = server.url("/echo");
  post.body = R"({"a":1})";
  r = agent.send(post);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"(POST:{"a":1})");
  post.method = "PUT";
  r = agent.send(post);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"(PUT:{"a":1})");
}

TEST_F(HttpTest, AgentTakesItsProxyFromTheEnvironmentInEitherCase) {
  HttpServer proxy;
  // A proxy is asked for the whole address; the host is never looked up.
  proxy.get("http://kvx-test.invalid/api/version",
            [](const auto&, auto& res) { res.set_content("via proxy", "text/plain"); });
  HttpServer direct;
  direct.get("/ok", [](const auto&, auto& res) { res.set_content("direct", "text/plain"); });
  testing::RefusingPort refusing;
  HttpAgent agent = http_agent(false, 5s);
  HttpRequest request;

  {
    testing::ScopedEnv env("HTTP_PROXY", proxy.base_url());
    request.url = "http://kvx-test.invalid/api/version";
    auto r = agent.send(request);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->body, "via proxy");
  }
  {
    testing::ScopedEnv env("ALL_PROXY", refusing.base_url());
    request.url = direct.url("/ok");
    EXPECT_FALSE(agent.send(request));
    testing::ScopedEnv no("NO_PROXY", "127.0.0.1");
    auto r = agent.send(request);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->body, "direct");
  }
}

TEST_F(HttpTest, ProxyVariablesInTheirOrder) {
  EXPECT_EQ(proxy_from_environment().proxy, "");
  testing::ScopedEnv http_lower("http_proxy", "http://http-lower:1");
  EXPECT_EQ(proxy_from_environment().proxy, "http://http-lower:1");
  testing::ScopedEnv https_upper("HTTPS_PROXY", "http://https-upper:1");
  EXPECT_EQ(proxy_from_environment().proxy, "http://https-upper:1");
  // An empty variable counts as unset.
  testing::ScopedEnv all_upper("ALL_PROXY", "");
  EXPECT_EQ(proxy_from_environment().proxy, "http://https-upper:1");
  testing::ScopedEnv all_lower("all_proxy", "socks5://all-lower:1");
  EXPECT_EQ(proxy_from_environment().proxy, "socks5://all-lower:1");
  testing::ScopedEnv no_lower("no_proxy", "a.example");
  EXPECT_EQ(proxy_from_environment().no_proxy, "a.example");
  testing::ScopedEnv no_upper("NO_PROXY", "b.example");
  EXPECT_EQ(proxy_from_environment().no_proxy, "b.example");
}

// ---- Reading the answer ---------------------------------------------------------

TEST(EvaluateVersionAnswer, Table) {
  const std::string items = R"({"items": [{"tag": "1.0.0"}, {"tag": "v2.0.0"}]})";
  const HeaderPairs headers = {{"Content-Type", "text/plain"}, {"X-App-Version", " 4.2.0 "}};
  const std::string long_text(150, 'a');
  std::string long_umlauts;
  for (int i = 0; i < 150; ++i) long_umlauts += "\xc3\xa4";
  struct Case {
    VersionSource source;
    std::string body;
    std::string expected;
  };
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
  EXPECT_EQ(version_text(evaluate_version_answer(regex_source(deep), "1.0.0", {})), "1.0.0");
  EXPECT_THAT(
      version_text(evaluate_version_answer(regex_source("((a{1000}){1000}){1000}"), "a", {})),
      StartsWith("error: invalid pattern: "));
}

TEST(ParseVersionLenient, Table) {
  struct Case {
    const char* text;
    const char* expected;  // nullptr: none
  };
  const Case cases[] = {
      {"1.2", "1.2.0"},
      {"1.02.3", "1.2.3"},
      {"v10", "10.0.0"},
      {"vV1.2", "1.2.0"},
      {" \t1.2.3\n", "1.2.3"},
      {"1.2.3.4", "1.2.3"},
      {"1.2.3-beta.1", "1.2.3-beta.1"},
      {"v1.0.0+build.7", "1.0.0+build.7"},
      {"1.2-beta", "1.2.0"},
      {"2024-05-01", "2024.5.1"},
      {"1\xe2\x82\xac"
       "2",
       "1.2.0"},
      {"99999999999999999999.5", "5.0.0"},
      {"18446744073709551615", "18446744073709551615.0.0"},
      {"release 5", nullptr},
      {"", nullptr},
      {"v", nullptr},
      {"1..2", "1.0.0"},
  };
  for (const auto& c : cases) {
    auto v = parse_version_lenient(c.text);
    if (c.expected) {
      ASSERT_TRUE(v) << c.text;
      EXPECT_EQ(v->to_string(), c.expected) << c.text;
    } else {
      EXPECT_FALSE(v) << c.text;
    }
  }
  // The pre-release is kept as a pre-release, not folded into the patch.
  EXPECT_EQ(parse_version_lenient("1.2.3-beta.1")->pre, "beta.1");
}

// ---- The download counter -----------------------------------------------------

TEST(DownloadCounter, AddressAndPercentEncoding) {
  EXPECT_EQ(download_counter_url("https://repo.example/kvx/", CounterEvent::Install,
                                 CounterSource::Launcher, "my-app", "1.0.0+build 7"),
            "https://repo.example/kvx/stats.php?event=install&source=launcher&app=my-app"
            "&version=1.0.0%2Bbuild%207");
  EXPECT_EQ(download_counter_url(" https://r.example///", CounterEvent::Download,
                                 CounterSource::Web, "a&b", "2.0.0"),
            " https://r.example/stats.php?event=download&source=web&app=a%26b&version=2.0.0");
  EXPECT_EQ(download_counter_url("https://r.example", CounterEvent::Download,
                                 CounterSource::Android, "x", ""),
            "https://r.example/stats.php?event=download&source=android&app=x&version=");

  EXPECT_EQ(percent_encode("\xc3\xa4"), "%C3%A4");
  EXPECT_EQ(percent_encode(" "), "%20");
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percent_encode("/?&=+%"), "%2F%3F%26%3D%2B%25");
  EXPECT_EQ(percent_encode(std::string("\0\xff", 2)), "%00%FF");
}

}  // namespace
}  // namespace kvx
