// A local update repository for network tests: an HttpServer on 127.0.0.1
// (plain or TLS) that serves files put into it, signs them with a key made
// for this server alone, and answers each path by a script when a test needs
// a bad network: a sequence of statuses, bodies, a connection that breaks
// after some bytes, an answer that comes late, a server that ignores Range.
// Every request is logged with its method, path, query, Range and headers.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/crypto.hpp"
#include "testing/http_server.hpp"

namespace kvx::testing {

// One scripted answer.
struct Reply {
  int status = 200;
  // The body sent; without it, the stored file (a Range honoured, unless
  // `ignore_range`) or, for a file that is not there, nothing.
  std::optional<std::string> body{};
  std::vector<std::pair<std::string, std::string>> headers{};
  // Waited before the answer's head is sent.
  std::chrono::milliseconds delay{0};
  // Only this many bytes of the body are sent (the head still promises all
  // of it); then, after `stall`, the connection is closed.
  std::optional<size_t> cut_after{};
  std::chrono::milliseconds stall{0};
  // Answers 200 with the whole file even when a Range is asked for.
  bool ignore_range = false;
};

class RepoServer {
 public:
  explicit RepoServer(HttpServer::Scheme scheme = HttpServer::Scheme::Http);
  // Stops the server before the files and scripts its handlers read go.
  ~RepoServer() { server_.stop(); }
  RepoServer(const RepoServer&) = delete;
  RepoServer& operator=(const RepoServer&) = delete;

  // The repository's address: "http://127.0.0.1:<port>", no trailing "/".
  std::string base_url() const { return server_.base_url(); }
  // base_url() + "/" + path.
  std::string url(std::string_view path) const;

  // The key that signs this repository's files, made when the server was.
  const SigningKey& key() const { return key_; }
  std::string public_key_text() const { return public_key_base64(key_.public_key); }

  // The content of a signature file for `bytes`: the Base64 of its Ed25519
  // signature by key(), or by another key.
  std::string sign(std::string_view bytes) const { return sign_with(key_, bytes); }
  static std::string sign_with(const SigningKey& key, std::string_view bytes);

  // Serves `bytes` at "/<path>" (a path without leading "/", such as
  // "apps/tool/releases.json"); the Range of a GET is honoured.
  void put(const std::string& path, std::string bytes);
  // The same, and its signature at "/<path>.sig".
  void put_signed(const std::string& path, std::string bytes);
  // Takes a file away: it answers 404 from now on.
  void remove(const std::string& path);

  // The next requests for "/<path>" get these answers, one each, in order;
  // later ones are served as usual again.
  void script(const std::string& path, std::vector<Reply> replies);

  struct Request {
    std::string method;
    std::string path;   // without the leading "/" and without the query
    std::string query;  // after "?", empty when none
    std::string range;  // the Range header, empty when none
    httplib::Headers headers;
  };
  // Every request so far, in the order they arrived.
  std::vector<Request> requests() const;
  // Those for one path.
  std::vector<Request> requests(const std::string& path) const;
  size_t count(const std::string& path) const { return requests(path).size(); }

  // Writes "launcher.toml" naming this repository and its key into `dir` and
  // returns its path, for KVX_LAUNCHER_CONFIG.
  std::filesystem::path write_config(const std::filesystem::path& dir) const;

  // The server beneath, for handlers of its own.
  HttpServer& http() { return server_; }

 private:
  void route(const std::string& path);
  void answer(const std::string& path, const httplib::Request& req, httplib::Response& res);

  HttpServer server_;
  SigningKey key_;
  mutable std::mutex mu_;
  std::map<std::string, std::string> files_;
  std::map<std::string, std::deque<Reply>> scripts_;
  std::map<std::string, bool> routed_;
};

}  // namespace kvx::testing
