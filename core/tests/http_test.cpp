/*
 * Runs HttpAgent against local test servers to check connection reuse, use from several threads,
 * incomplete bodies and proxies, and checks the precedence of the proxy variables separately. An
 * exchange has two levels of failure: send() itself fails when no answer came, while an answer
 * whose body broke off succeeds and carries body_error. Proxy settings live in the process
 * environment, so the fixture clears the ground and single tests lay ScopedEnv values over it.
 */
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
using namespace std::chrono_literals;

class HttpTest : public ::testing::Test {
 protected:
  // A proxy variable set on the machine would otherwise divert requests meant for the local
  // servers.
  testing::NoProxyEnvironment no_proxy_;
};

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
  // A new connection would normally come from another client port, so equal ports show that the
  // second request reused the first connection.
  EXPECT_EQ(seen[0].remote_port, seen[1].remote_port);

  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  HttpAgent copy = agent;
  for (int t = 0; t < 4; ++t) {
    // The lambda captures locals by reference, so the threads must be joined before this scope
    // ends. They share one agent and one request; the counter is atomic because all four increment
    // it.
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
      // The first chunk goes out, then the provider holds the connection open far beyond the
      // agent's 300 ms. Returning false at once would test a dropped connection instead of a
      // timeout.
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
  // Status 418 is still a successful send; judging the status is left to the caller.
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
  // "teapot" has six bytes. The first three are kept as "tea", and the excess is reported in
  // body_error, not as a failed send.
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
  // The agent exists before any proxy variable is set, so the blocks below pass only if the
  // environment is read anew for each request.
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
    // Nothing listens at the proxy's port, so the failure proves that the request went there
    // although its target is local. Adding NO_PROXY then lets the same request through directly.
    EXPECT_FALSE(agent.send(request));
    testing::ScopedEnv no("NO_PROXY", "127.0.0.1");
    auto r = agent.send(request);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->body, "direct");
  }
}

TEST_F(HttpTest, ProxyVariablesInTheirOrder) {
  // The variables pile up until the test ends, and each new one must outrank those before it: the
  // HTTPS form beats the HTTP form, and the ALL form beats both. For the exception list, the
  // upper-case name beats the lower-case one.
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

}  // namespace
}  // namespace kvx
