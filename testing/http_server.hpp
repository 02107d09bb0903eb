// A local HTTP or HTTPS server for network tests. It listens on 127.0.0.1
// only, on a port the system picks, and runs until the object goes. Tests
// set handlers for exact paths while it runs; every request is recorded so a
// test can tell how often and with which headers it was asked.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>

#include "testing/temp_dir.hpp"

namespace kvx::testing {

class HttpServer {
 public:
  enum class Scheme { Http, Https };
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // One request as the server saw it.
  struct Request {
    std::string method;
    std::string path;  // decoded, without the query (a whole address when asked as a proxy)
    std::string query;
    httplib::Headers headers;
    std::string body;
    int remote_port = 0;
  };

  // Https serves a self-signed certificate for 127.0.0.1 and localhost, made
  // for this server alone (on Linux only: the Windows build's test server
  // has no TLS, and asking for Https there throws).
  explicit HttpServer(Scheme scheme = Scheme::Http);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Ends stalled answers, stops listening and waits until no handler runs
  // any more; the destructor does it too. An owner whose handlers use its
  // own members calls it before those members go.
  void stop();

  // Sets (or replaces) the handler for one method ("GET", "POST", ...) and
  // one exact path. Requests nobody handles get 404. A HEAD request goes to
  // the GET handler.
  void handle(std::string method, std::string path, Handler handler);
  void get(std::string path, Handler handler) {
    handle("GET", std::move(path), std::move(handler));
  }

  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>", no trailing "/".
  std::string base_url() const;
  int port() const { return port_; }
  // base_url() followed by `path`.
  std::string url(const std::string& path) const { return base_url() + path; }

  // Every request so far, in the order they arrived.
  std::vector<Request> requests() const;
  // How many requests asked for this path.
  size_t count(const std::string& path) const;

  // For handlers that stall on purpose: waits up to `d` and returns early,
  // with false, once the server is being stopped, so a stalled answer never
  // holds up the end of a test.
  bool wait(std::chrono::milliseconds d);

 private:
  void dispatch(const httplib::Request& req, httplib::Response& res);

  Scheme scheme_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> listen_ended_{false};

  mutable std::mutex mu_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::map<std::pair<std::string, std::string>, Handler> handlers_;
  std::vector<Request> requests_;
};

// The scheme of a test's installer mirror, which a real one serves over
// HTTPS: HTTPS where the test server has TLS (Linux), plain HTTP where it
// has none (Windows; the program accepts http:// mirrors too).
HttpServer::Scheme mirror_scheme();

// Removes every proxy variable of the environment for the life of the
// object, so a proxy set on the test machine cannot take the tests' loopback
// requests elsewhere.
class NoProxyEnvironment {
 public:
  NoProxyEnvironment();
  ~NoProxyEnvironment();
  NoProxyEnvironment(const NoProxyEnvironment&) = delete;
  NoProxyEnvironment& operator=(const NoProxyEnvironment&) = delete;

 private:
  std::vector<std::unique_ptr<ScopedEnv>> cleared_;
};

// A loopback port that refuses every connection: it is bound but never
// listened on, and stays bound (so no other server can take it) for the life
// of the object.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int port() const { return port_; }
  // "http://127.0.0.1:<port>".
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::intptr_t fd_ = -1;  // the system's socket
  int port_ = 0;
};

// A loopback server that takes every connection and never answers: requests
// sent to it wait until their own time limits. Connections stay open for the
// life of the object.
class StalledServer {
 public:
  StalledServer();
  ~StalledServer();
  StalledServer(const StalledServer&) = delete;
  StalledServer& operator=(const StalledServer&) = delete;

  // "http://127.0.0.1:<port>".
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Connections taken so far.
  size_t connections() const { return count_.load(); }

 private:
  void take_connections();

  std::intptr_t fd_ = -1;  // the system's socket
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> count_{0};
  std::vector<std::intptr_t> connections_;
  std::thread thread_;
};

}  // namespace kvx::testing
