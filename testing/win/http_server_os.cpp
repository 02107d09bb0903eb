// The Windows halves of the test servers: plain HTTP only (the prefix's
// cpp-httplib has no TLS there), and Winsock loopback sockets for the
// refusing and stalled servers.
#include "testing/http_server_os.hpp"

#include <stdexcept>

#include <winsock2.h>
#include <ws2tcpip.h>

namespace kvx::testing {
namespace {

// Winsock must be started once per process before any socket; cpp-httplib
// starts it for its own servers, the sockets here may come first.
void start_winsock() {
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("cannot start Winsock");
}

// A loopback socket bound to a port the system picks; `port` is set.
SOCKET bound_socket(int& port) {
  start_winsock();
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) throw std::runtime_error("cannot make a socket");
  // Not inherited by programs that a test starts.
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::closesocket(s);
    throw std::runtime_error("cannot bind a loopback port");
  }
  port = ntohs(addr.sin_port);
  return s;
}

}  // namespace

std::unique_ptr<httplib::Server> make_server(HttpServer::Scheme scheme) {
  if (scheme == HttpServer::Scheme::Https)
    throw std::runtime_error("the Windows build's test server has no TLS");
  return std::make_unique<httplib::Server>();
}

RefusingPort::RefusingPort() {
  fd_ = static_cast<std::intptr_t>(bound_socket(port_));
}

RefusingPort::~RefusingPort() {
  ::closesocket(static_cast<SOCKET>(fd_));
}

StalledServer::StalledServer() {
  const SOCKET s = bound_socket(port_);
  if (::listen(s, 64) != 0) {
    ::closesocket(s);
    throw std::runtime_error("cannot listen on a loopback port");
  }
  fd_ = static_cast<std::intptr_t>(s);
  thread_ = std::thread([this] { take_connections(); });
}

StalledServer::~StalledServer() {
  stop_ = true;
  thread_.join();
  for (std::intptr_t c : connections_) ::closesocket(static_cast<SOCKET>(c));
  ::closesocket(static_cast<SOCKET>(fd_));
}

void StalledServer::take_connections() {
  const auto s = static_cast<SOCKET>(fd_);
  while (!stop_) {
    WSAPOLLFD p{s, POLLRDNORM, 0};
    if (::WSAPoll(&p, 1, 20) <= 0) continue;
    const SOCKET c = ::accept(s, nullptr, nullptr);
    if (c == INVALID_SOCKET) continue;
    connections_.push_back(static_cast<std::intptr_t>(c));  // held open, never answered
    count_.fetch_add(1);
  }
}

HttpServer::Scheme mirror_scheme() {
  return HttpServer::Scheme::Http;
}

}  // namespace kvx::testing
