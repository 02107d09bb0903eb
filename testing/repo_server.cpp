/*
 * Serves stored files and scripted replies over an HttpServer. Storing a file or a script fills a
 * map under one mutex and registers handlers for the path on its first use. A request then takes
 * at most one scripted reply and a copy of the file under that mutex, and its response is built
 * with the mutex released, so a slow answer does not hold up changes to the maps. The request log
 * comes from the HttpServer, with paths changed to the form without a leading slash that the maps
 * use.
 */
#include "testing/repo_server.hpp"

#include <sodium.h>

#include <charconv>
#include <stdexcept>

#include <fmt/format.h>

namespace kvx::testing {
namespace {

// The first byte and the last (inclusive) of a "bytes=N-" or "bytes=N-M"
// range; none for anything else.
std::optional<std::pair<size_t, std::optional<size_t>>> parse_range(std::string_view value) {
  constexpr std::string_view kUnit = "bytes=";
  if (value.substr(0, kUnit.size()) != kUnit) return std::nullopt;
  value.remove_prefix(kUnit.size());
  const size_t dash = value.find('-');
  // A suffix range such as "bytes=-500" is not taken; the caller then sends the whole file.
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  auto number = [](std::string_view s) -> std::optional<size_t> {
    size_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The digits must fill the whole piece, so "5x" fails, and so does a list: in "bytes=0-1,4-5"
    // the part after the first dash is "1,4-5".
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
  };
  auto first = number(value.substr(0, dash));
  if (!first) return std::nullopt;
  std::string_view rest = value.substr(dash + 1);
  if (rest.empty()) return std::make_pair(*first, std::optional<size_t>());
  auto last = number(rest);
  if (!last || *last < *first) return std::nullopt;
  return std::make_pair(*first, std::optional<size_t>(*last));
}

}  // namespace

RepoServer::RepoServer(HttpServer::Scheme scheme) : server_(scheme) {
  auto key = generate_signing_key();
  if (!key) throw std::runtime_error("cannot make a signing key: " + key.error().message());
  key_ = *key;
}

std::string RepoServer::url(std::string_view path) const {
  return base_url() + "/" + std::string(path);
}

std::string RepoServer::sign_with(const SigningKey& key, std::string_view bytes) {
  // sodium_init may be called again and again: it returns 1 when the library is already set up,
  // and only a negative result is a failure.
  if (sodium_init() < 0) throw std::runtime_error("cannot start libsodium");
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  // The key is kept as a seed, and the pair is derived from it on each call.
  crypto_sign_seed_keypair(pk, sk, key.seed.data());
  std::array<uint8_t, crypto_sign_BYTES> sig{};
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size(), sk);
  // Unlike a plain memset, this wipe is not dropped by the optimiser although sk is not read
  // again.
  sodium_memzero(sk, sizeof sk);
  return base64_encode(sig);
}

void RepoServer::put(const std::string& path, std::string bytes) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    files_[path] = std::move(bytes);
  }
  // Called after the block above has released mu_, because route locks the same mutex and
  // std::mutex is not recursive.
  route(path);
}

void RepoServer::put_signed(const std::string& path, std::string bytes) {
  // The signature has to be made before bytes is moved away on the next line.
  std::string signature = sign(bytes);
  put(path, std::move(bytes));
  put(path + ".sig", std::move(signature));
}

// The handlers stay registered and find no stored file from now on. Scripted replies still queued
// for the path are given all the same.
void RepoServer::remove(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  files_.erase(path);
}

void RepoServer::script(const std::string& path, std::vector<Reply> replies) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto& queue = scripts_[path];
    // New replies go behind those still waiting from an earlier call.
    for (Reply& r : replies) queue.push_back(std::move(r));
  }
  route(path);
}

void RepoServer::route(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The lookup inserts false for a new path, so just the first call gets past this line and the
    // handlers are registered once.
    if (routed_[path]) return;
    routed_[path] = true;
  }
  // GET for files, POST for the download counter.
  for (const char* method : {"GET", "POST"})
    server_.handle(method, "/" + path,
                   [this, path](const httplib::Request& req, httplib::Response& res) {
                     answer(path, req, res);
                   });
}

void RepoServer::answer(const std::string& path, const httplib::Request& req,
                        httplib::Response& res) {
  // Without a script this default stands: status 200 and no body of its own, which leads to the
  // stored file.
  Reply reply;
  std::optional<std::string> stored;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto script = scripts_.find(path);
    if (script != scripts_.end() && !script->second.empty()) {
      reply = std::move(script->second.front());
      script->second.pop_front();
    }
    if (auto file = files_.find(path); file != files_.end()) stored = file->second;
  }
  // The server library would cut the body to the asked range by itself,
  // whatever the status; ranges are answered here instead.
  const_cast<httplib::Request&>(req).ranges.clear();

  // The wait runs without mu_, so other requests go on. When it gives false, the handler leaves
  // before it has set a status or a body.
  if (reply.delay.count() > 0 && !server_.wait(reply.delay)) return;

  int status = reply.status;
  std::string body;
  if (reply.body) {
    body = *reply.body;
  } else if (!stored) {
    // Only the default 200 turns into 404 for a missing file. A scripted 500 stays 500, with an
    // empty body.
    status = status == 200 ? 404 : status;
    body = status == 404 ? "not found" : "";
  } else {
    body = *stored;
    auto range = parse_range(req.get_header_value("Range"));
    if (status == 200 && range && !reply.ignore_range) {
      const size_t size = body.size();
      // A start at or past the end cannot be met; for an empty file that is so with each range,
      // which also keeps size - 1 below from wrapping round.
      if (range->first >= size) {
        status = 416;
        res.set_header("Content-Range", fmt::format("bytes */{}", size));
        body.clear();
      } else {
        // The end is cut to the file: of 10 bytes, "bytes=4-99" gives last 9, the header "bytes
        // 4-9/10" and 6 bytes.
        const size_t last = std::min(range->second.value_or(size - 1), size - 1);
        status = 206;
        res.set_header("Content-Range", fmt::format("bytes {}-{}/{}", range->first, last, size));
        body = body.substr(range->first, last - range->first + 1);
      }
    }
  }

  res.status = status;
  for (const auto& [name, value] : reply.headers) res.set_header(name, value);
  if (!reply.cut_after) {
    res.set_content(body, "application/octet-stream");
    return;
  }
  // The head promises the whole body; the connection closes after the cut.
  const size_t cut = std::min(*reply.cut_after, body.size());
  const std::chrono::milliseconds stall = reply.stall;
  // Taken here because the capture below moves body away.
  const size_t length = body.size();
  // The library calls this with growing offsets. For 10 bytes and a cut at 4, the first call sends
  // min(10, 4) = 4 bytes; the next starts at offset 4 and returns false, which makes the library
  // give up the connection.
  res.set_content_provider(length, "application/octet-stream",
                           [this, body = std::move(body), cut, stall](size_t offset, size_t length,
                                                                      httplib::DataSink& sink) {
                             if (offset < cut) {
                               const size_t n = std::min(length, cut - offset);
                               return sink.write(body.data() + offset, n);
                             }
                             if (stall.count() > 0) server_.wait(stall);
                             return false;
                           });
}

std::vector<RepoServer::Request> RepoServer::requests() const {
  std::vector<Request> out;
  for (const auto& r : server_.requests()) {
    Request q;
    q.method = r.method;
    // Drops the leading slash, so that a logged path compares equal to the one given to put or
    // script.
    q.path = r.path.substr(0, 1) == "/" ? r.path.substr(1) : r.path;
    q.query = r.query;
    if (auto it = r.headers.find("Range"); it != r.headers.end()) q.range = it->second;
    q.headers = r.headers;
    out.push_back(std::move(q));
  }
  return out;
}

std::vector<RepoServer::Request> RepoServer::requests(const std::string& path) const {
  std::vector<Request> out;
  for (auto& r : requests())
    if (r.path == path) out.push_back(std::move(r));
  return out;
}

std::filesystem::path RepoServer::write_config(const std::filesystem::path& dir) const {
  std::filesystem::path file = dir / "launcher.toml";
  write_file(file, fmt::format("repository_url = \"{}\"\npublic_keys = [\"{}\"]\n", base_url(),
                               public_key_text()));
  return file;
}

}  // namespace kvx::testing
