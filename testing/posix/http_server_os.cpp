// The Linux halves of the test servers: TLS through OpenSSL, and the
// loopback sockets of the refusing and stalled servers.
#include "testing/http_server_os.hpp"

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

// Owns both objects. The free functions accept null, so a setup that throws half-way still
// releases what it had made.
struct KeyAndCertificate {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  ~KeyAndCertificate() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

// Takes the value in OpenSSL's text form, such as `critical,CA:FALSE`. The certificate is both
// issuer and subject in the context because it signs itself.
void add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  // X509_add_ext stores a copy, so `ext` is freed on success as well as on failure; freeing null
  // does nothing.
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
  // X.509 versions count from zero: 2 means version 3, which extensions require.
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
  // Signing comes last because the signature covers everything set above.
  if (X509_sign(out.cert, out.key, EVP_sha256()) == 0)
    throw std::runtime_error("cannot sign the test certificate");
}

}  // namespace

std::unique_ptr<httplib::Server> make_server(HttpServer::Scheme scheme) {
  if (scheme == HttpServer::Scheme::Http) return std::make_unique<httplib::Server>();
  KeyAndCertificate kc;
  make_self_signed(kc);
  // The server's TLS context takes its own references to both.
  auto server = std::make_unique<httplib::SSLServer>(kc.cert, kc.key);
  if (!server->is_valid()) throw std::runtime_error("cannot set up the test TLS server");
  return server;
}

// The socket is bound but never listens, so a connection to its port is refused, and keeping it
// open stops another program from getting the port meanwhile.
RefusingPort::RefusingPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("cannot make a socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Port 0 lets the system choose a free one; getsockname writes the choice back into `addr`, from
  // which `port_` is read.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot bind a loopback port");
  }
  fd_ = fd;
  port_ = ntohs(addr.sin_port);
}

RefusingPort::~RefusingPort() {
  ::close(static_cast<int>(fd_));
}

// Unlike RefusingPort this one listens, so clients do connect and then wait for an answer that
// does not come.
StalledServer::StalledServer() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len)) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot listen on a loopback port");
  }
  fd_ = fd;
  port_ = ntohs(addr.sin_port);
  // Started last, since the thread reads `fd_` as soon as it runs.
  thread_ = std::thread([this] { take_connections(); });
}

StalledServer::~StalledServer() {
  stop_ = true;
  // The thread adds to `connections_` without a lock and polls `fd_`, so it has to end before
  // either is closed.
  thread_.join();
  for (std::intptr_t c : connections_) ::close(static_cast<int>(c));
  ::close(static_cast<int>(fd_));
}

void StalledServer::take_connections() {
  const int fd = static_cast<int>(fd_);
  while (!stop_) {
    pollfd p{fd, POLLIN, 0};
    // The wait of 20 ms, instead of a blocking accept, brings the loop back to look at `stop_`, so
    // the destructor's join is short.
    if (::poll(&p, 1, 20) <= 0) continue;
    const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    connections_.push_back(c);  // held open, never read, never answered
    // Counted after it is stored, so the count does not run ahead of the connections held.
    count_.fetch_add(1);
  }
}

HttpServer::Scheme mirror_scheme() {
  return HttpServer::Scheme::Https;
}

}  // namespace kvx::testing
