// The launcher's requests to the update repository: the one configured HTTP
// agent, bounded reads with retries, the single post of the download counter,
// and downloads to disk that resume where an earlier attempt stopped.
//
// Everything here blocks the calling thread; the window runs it on worker
// threads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "base/src/error.hpp"
#include "core/src/http.hpp"

namespace kvx {

// The waits and time limits of the network layer. The defaults are the
// program's; tests shorten them.
struct NetTimings {
  // Opening a connection.
  std::chrono::milliseconds connect{15000};
  // From sending a request until the answer's head has arrived.
  std::chrono::milliseconds head{30000};
  // Receiving the whole body of a fetch.
  std::chrono::milliseconds fetch_body{60000};
  // Receiving the body of a download: `download_body` plus
  // `download_body_per_64k` for every whole 64 KiB of the expected size.
  std::chrono::milliseconds download_body{60000};
  std::chrono::milliseconds download_body_per_64k{1000};
  // After failed fetch attempt n, the next starts n times this later.
  std::chrono::milliseconds fetch_retry{400};
  // After failed download attempt n, the next starts after 10 × n steps of
  // this length; the cancel flag is tested before each step.
  std::chrono::milliseconds download_wait_step{100};
  // Before the second pass of a signed read whose signature failed.
  std::chrono::milliseconds signed_second_pass{1500};
  // The whole exchange of one download-counter post.
  std::chrono::milliseconds counter_post{8000};
};

// "KVX-Launcher/<version>".
std::string launcher_user_agent();

// The agent every repository request goes through: the launcher's
// User-Agent, bodies never compressed, the connect and answer-head limits of
// `timings`, proxies from the environment, server certificates checked
// against the system's store. Copies share its settings and connections.
HttpAgent build_http_agent(const NetTimings& timings = {});

// A request under construction, sent later with HttpAgent::send or stream:
// a GET or a POST for `url`.
HttpRequest new_get_request(std::string url);
HttpRequest new_post_request(std::string url);
// Sets the time limit for receiving the request's body, in whole seconds.
HttpRequest& set_request_timeout(HttpRequest& request, std::chrono::seconds seconds);
// Adds "Content-Type: application/json", for requests with a JSON body.
HttpRequest& with_json_content_type(HttpRequest& request);

// Largest bodies of the repository reads.
inline constexpr size_t kSignedFileLimit = 8 * 1024 * 1024;
inline constexpr size_t kSignatureLimit = 4096;
inline constexpr size_t kStatsLimit = 4 * 1024 * 1024;
inline constexpr size_t kIconLimit = 4 * 1024 * 1024;

// Reads the whole body at `url`, at most `limit` bytes, in up to three
// attempts. Only failures of the HTTP client (no answer, a body that broke
// off, timed out or grew past `limit`) are tried again, each logged at Warn
// and followed by a wait; a 404 (NotFound) or another status outside
// 200–299 ("server answered HTTP <status> for <url>") ends it at once.
// An unanswered attempt is "cannot reach <url>" over the client's error.
// Once the program's background threads are told to stop, the wait ends and
// nothing is tried again.
Result<std::string> fetch_with_retries(const HttpAgent& agent, const std::string& url, size_t limit,
                                       const NetTimings& timings = {});

// Sends one POST without a body to `url` within `timeout` and gives the
// answer's status, whatever it is; the body is not read. An unanswered post
// is "cannot reach <url>" over the client's error. Never retried.
Result<uint16_t> request_once(const HttpAgent& agent, const std::string& url,
                              std::chrono::milliseconds timeout);

// True when the chain holds a NotFound.
bool is_not_found_error(const Error& e);

// Receives the number of bytes just stored (an increment, not a total).
using DownloadProgress = std::function<void(uint64_t)>;

// Stores the file at `url` as `destination`, which holds exactly
// `expected_size` bytes on success. The body goes into "<destination>.part"
// first, which survives failures and cancellation; a later attempt or call
// asks for the rest with a Range request. Up to four attempts, with waits of
// 1, 2 and 3 s between them (steps of NetTimings::download_wait_step); a
// NotFound, a cancellation and the end of the program stop it at once.
// `cancel` is tested before each piece of the body and each step of a wait.
// The content is not checked: callers verify it (verify_download).
Status download_resumable(const HttpAgent& agent, const std::string& url,
                          const std::filesystem::path& destination, uint64_t expected_size,
                          const std::atomic<bool>& cancel, const DownloadProgress& progress,
                          const NetTimings& timings = {});

// "<destination>.part".
std::filesystem::path partial_path(const std::filesystem::path& destination);

}  // namespace kvx
