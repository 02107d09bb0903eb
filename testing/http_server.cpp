#include "testing/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace kvx::testing {
namespace {

struct KeyAndCertificate {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  ~KeyAndCertificate() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

void add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext || X509_add_ext(cert, ext, -1) != 1) {
    X509_EXTENSION_free(ext);
    throw std::runtime_error("cannot add a certificate extension");
  }
  X509_EXTENSION_free(ext);
}

// A fresh P-256 key and a certificate for 127.0.0.1 and localhost signed by
// that key, valid from an hour ago for a day. Nothing trusts it, which is
// what the tests of certificate checking need.
void make_self_signed(KeyAndCertificate& out) {
  out.key = EVP_EC_gen("P-256");
  out.cert = X509_new();
  if (!out.key || !out.cert) throw std::runtime_error("cannot make a test key");
  X509_set_version(out.cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(out.cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(out.cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(out.cert), 86400);
  X509_set_pubkey(out.cert, out.key);
  X509_NAME* name = X509_get_subject_name(out.cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(out.cert, name);
  add_extension(out.cert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  add_extension(out.cert, NID_basic_constraints, "critical,CA:FALSE");
  if (X509_sign(out.cert, out.key, EVP_sha256()) == 0)
    throw std::runtime_error("cannot sign the test certificate");
}

std::unique_ptr<httplib::Server> make_server(HttpServer::Scheme scheme) {
  if (scheme == HttpServer::Scheme::Http) return std::make_unique<httplib::Server>();
  KeyAndCertificate kc;
  make_self_signed(kc);
  // The server's TLS context takes its own references to both.
  auto server = std::make_unique<httplib::SSLServer>(kc.cert, kc.key);
  if (!server->is_valid()) throw std::runtime_error("cannot set up the test TLS server");
  return server;
}

}  // namespace

HttpServer::HttpServer(Scheme scheme) : scheme_(scheme), server_(make_server(scheme)) {
  auto route = [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); };
  const std::string any = ".*";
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
    std::string method = req.method == "HEAD" ? "GET" : req.method;
    auto it = handlers_.find({method, req.path});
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

NoProxyEnvironment::~NoProxyEnvironment() {
  // Restore in the opposite order of clearing.
  while (!cleared_.empty()) cleared_.pop_back();
}

RefusingPort::RefusingPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("cannot make a socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd_);
    throw std::runtime_error("cannot bind a loopback port");
  }
  port_ = ntohs(addr.sin_port);
}

RefusingPort::~RefusingPort() {
  ::close(fd_);
}

StalledServer::StalledServer() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(fd_, 64) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len)) {
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("cannot listen on a loopback port");
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { take_connections(); });
}

StalledServer::~StalledServer() {
  stop_ = true;
  thread_.join();
  for (int c : connections_) ::close(c);
  ::close(fd_);
}

void StalledServer::take_connections() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    connections_.push_back(c);  // held open, never read, never answered
    count_.fetch_add(1);
  }
}

}  // namespace kvx::testing
