/*
 * Sends every routed request through one dispatch, which records it and copies its handler under
 * the mutex, then runs the copy unlocked. The constructor binds first and then listens on a thread
 * of its own; stopping wakes stalled handlers before it joins that thread. The proxy guard at the
 * end is independent of the server.
 */
#include "testing/http_server.hpp"

#include <stdexcept>

#include "testing/http_server_os.hpp"

namespace kvx::testing {

HttpServer::HttpServer(Scheme scheme) : scheme_(scheme), server_(make_server(scheme)) {
  auto route = [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); };
  const std::string any = ".*";
  // One catch-all per method leaves httplib's own table fixed, so handlers_ can change under mu_
  // while the server runs.
  server_->Get(any, route);
  server_->Post(any, route);
  server_->Put(any, route);
  server_->Patch(any, route);
  server_->Delete(any, route);
  server_->Options(any, route);
  // Idle connections of a client close within a second once the server stops.
  server_->set_keep_alive_timeout(1);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    // Set after a failed listen too, or the loop below would never end.
    listen_ended_ = true;
  });
  // stop() only reaches a server that is already running: wait for it, so
  // that a test ending at once still ends the server.
  while (!server_->is_running() && !listen_ended_)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpServer::~HttpServer() {
  stop();
}

void HttpServer::stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Changed under the mutex, or a handler between its check and its sleep in wait() could miss
    // the wake-up and delay the join.
    stopping_ = true;
  }
  stop_cv_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void HttpServer::handle(std::string method, std::string path, Handler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  handlers_[{std::move(method), std::move(path)}] = std::move(handler);
}

std::string HttpServer::base_url() const {
  return std::string(scheme_ == Scheme::Https ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(port_);
}

std::vector<HttpServer::Request> HttpServer::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

size_t HttpServer::count(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mu_);
  size_t n = 0;
  for (const auto& r : requests_) n += r.path == path ? 1 : 0;
  return n;
}

bool HttpServer::wait(std::chrono::milliseconds d) {
  std::unique_lock<std::mutex> lock(mu_);
  // wait_for gives the predicate's value, so the result is true only when the whole time passed
  // without a stop.
  return !stop_cv_.wait_for(lock, d, [this] { return stopping_; });
}

void HttpServer::dispatch(const httplib::Request& req, httplib::Response& res) {
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(mu_);
    Request seen;
    seen.method = req.method;
    seen.path = req.path;
    if (size_t q = req.target.find('?'); q != std::string::npos)
      seen.query = req.target.substr(q + 1);
    seen.headers = req.headers;
    seen.body = req.body;
    seen.remote_port = req.remote_port;
    requests_.push_back(std::move(seen));
    // The record above keeps HEAD; only the lookup changes.
    std::string method = req.method == "HEAD" ? "GET" : req.method;
    auto it = handlers_.find({method, req.path});
    // Copied so that it can run unlocked: a handler that calls wait() or requests() would
    // otherwise deadlock on mu_.
    if (it != handlers_.end()) handler = it->second;
  }
  if (handler) {
    handler(req, res);
  } else {
    res.status = 404;
    res.set_content("not found", "text/plain");
  }
}

NoProxyEnvironment::NoProxyEnvironment() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"})
    cleared_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
}

// A vector promises no order for destroying its elements, hence the loop.
NoProxyEnvironment::~NoProxyEnvironment() {
  // Restore in the opposite order of clearing.
  while (!cleared_.empty()) cleared_.pop_back();
}

}  // namespace kvx::testing
