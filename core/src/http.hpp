// The HTTP client: one agent type over libcurl that every part of the
// program uses for HTTP.
//
// The agent is blocking; callers run it off the UI thread. Copies of an
// agent share its settings and its pool of open connections, and may be used
// from several threads at once. Once the program's background threads are
// told to stop (background_threads() in base/src/threads.hpp), every
// transfer ends at once as if its stop flag had been set.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/src/error.hpp"

namespace kvx {

// Header (name, value) pairs in the order they were sent.
using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// A failure of the HTTP client itself: name resolution, connection, TLS,
// time limit, a malformed answer, a redirect the agent does not follow, or a
// body that broke off or grew past its limit.
struct HttpTransportError {
  int code = 0;  // libcurl's CURLcode
  std::string text;
  std::string display() const { return text; }
  std::string debug() const;
};

struct HttpAgentConfig {
  std::string user_agent;
  // Accept any server certificate (the user's own self-signed server).
  bool insecure = false;
  // Time limit for opening the connection; zero means libcurl's own.
  std::chrono::milliseconds connect_timeout{0};
  // Time limit for a whole request (connect, send, wait, read); zero means
  // none. A request may set its own.
  std::chrono::milliseconds timeout{0};
  // Time limit from sending a request until the final answer's head (status
  // line and headers) has arrived; zero means none.
  std::chrono::milliseconds head_timeout{0};
  long max_redirects = 10;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HeaderPairs headers;  // sent after the agent's own
  std::optional<std::string> body;
  // Replaces the agent's time limit for the whole request.
  std::optional<std::chrono::milliseconds> timeout;
  // The largest body accepted, in bytes: the transfer stops as soon as more
  // arrives.
  size_t body_limit = std::numeric_limits<size_t>::max();
  // Time limit for receiving the whole body, counted from the arrival of the
  // final answer's head; zero means none.
  std::chrono::milliseconds body_timeout{0};
  // The largest piece of body handed over at once; zero means libcurl's own.
  size_t buffer_size = 0;
  // When given, the transfer ends soon (within 100 ms) after the flag is set,
  // also while it waits for the server.
  const std::atomic<bool>* stop = nullptr;
};

// The head of the final answer of a streamed exchange.
struct HttpHead {
  uint16_t status = 0;
  HeaderPairs headers;  // as in HttpResponse
};

// How a streamed exchange ended once the final answer's head had arrived.
struct HttpStreamEnd {
  HttpHead head;
  // A receiver asked to end the exchange.
  bool stopped = false;
  // Set when the body did not arrive whole and no receiver ended it: the
  // connection broke, a time limit ran out, the body grew past its limit, or
  // the request's stop flag was set. An HttpTransportError.
  std::optional<Error> body_error;
};

// Takes a streamed answer as it arrives, on the sending thread. Either
// function may return false to end the exchange at once (the connection is
// then closed, not reused).
struct HttpReceiver {
  // The final answer's head, before any of its body.
  std::function<bool(const HttpHead&)> on_head;
  // The next piece of the body, at most the request's buffer size.
  std::function<bool(std::string_view)> on_body;
};

struct HttpResponse {
  uint16_t status = 0;
  // The final answer's headers. A value is its bytes when all of them are
  // visible ASCII or tabs, else empty.
  HeaderPairs headers;
  // The body as far as it arrived.
  std::string body;
  // Set when the body did not arrive whole: the connection broke, the time
  // ran out, or it grew past the request's body limit. An HttpTransportError.
  std::optional<Error> body_error;
};

class HttpAgent {
 public:
  explicit HttpAgent(HttpAgentConfig config);

  const HttpAgentConfig& config() const { return *config_; }

  // Sends one request, following redirects to http and https addresses only.
  // Every status is an answer; an error (an HttpTransportError) means no
  // answer head arrived.
  Result<HttpResponse> send(const HttpRequest& request) const;

  // Sends one request like send() and hands the answer to `receiver` as it
  // arrives instead of keeping it, so a body of any size passes through a
  // bounded buffer. An error (an HttpTransportError) means no answer head
  // arrived.
  Result<HttpStreamEnd> stream(const HttpRequest& request, const HttpReceiver& receiver) const;

  struct Pool;

 private:
  std::shared_ptr<const HttpAgentConfig> config_;
  std::shared_ptr<Pool> pool_;
};

// The proxy from the environment, one for every request: the first of
// ALL_PROXY, all_proxy, HTTPS_PROXY, https_proxy, HTTP_PROXY and http_proxy
// that is set and not empty; `no_proxy` (hosts reached directly) from
// NO_PROXY or no_proxy. Empty texts mean none. The agent reads them at each
// request.
struct ProxySetting {
  std::string proxy;
  std::string no_proxy;
};
ProxySetting proxy_from_environment();

// The agent for servers the user runs: User-Agent "KVX/<version>",
// 8 s to connect, `timeout` for a whole request.
HttpAgent http_agent(bool insecure, std::chrono::milliseconds timeout);

}  // namespace kvx
