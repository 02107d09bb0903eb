#include "launcher/src/net/net.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
#include <system_error>
#include <utility>

#include "base/src/output_file.hpp"
#include "base/src/path_text.hpp"
#include "base/src/threads.hpp"
#include "base/src/waits.hpp"
#include "core/src/logger.hpp"
#include "launcher/src/foundation/errors.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "kvx_launcher::net";
constexpr int kFetchAttempts = 3;
constexpr int kDownloadAttempts = 4;
// The body of a download or a whole-body read passes through one buffer of
// this size: a body of several megabytes (the catalog) is read in a few
// dozen pieces rather than hundreds of libcurl's default 16 KiB.
constexpr size_t kDownloadBuffer = 131072;

// The partial file of a download, written with plain system calls so that
// every failure is seen where it happens.
class PartFile {
 public:
  // Empty and ready for the whole file, created when missing.
  Status open_truncated(const fs::path& p) { return take(OutputFile::create(p)); }
  // Ready for the rest of the file; the file must exist.
  Status open_appending(const fs::path& p) { return take(OutputFile::append_to(p)); }

  Status write(std::string_view data) {
    if (!file_) return fail(os_error("cannot write", EBADF));
    return file_->write(data);
  }

  Status close() { return file_ ? file_->close() : Status{}; }

 private:
  Status take(Result<OutputFile> opened) {
    file_.reset();
    if (!opened) return fail(std::move(opened).error());
    file_.emplace(std::move(*opened));
    return {};
  }

  std::optional<OutputFile> file_;
};

Error fs_error(const std::string& context, const std::error_code& ec) {
  return Error(ec.message()).context(context);
}

Status move_into_place(const fs::path& part, const fs::path& destination) {
  std::error_code ec;
  fs::rename(part, destination, ec);
  if (ec)
    return fail(fs_error(
        fmt::format("cannot rename {} to {}", path_to_utf8(part), path_to_utf8(destination)), ec));
  return {};
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

void report(const DownloadProgress& progress, uint64_t bytes) {
  if (progress) progress(bytes);
}

Error status_error(uint16_t status, const std::string& url) {
  return Error(fmt::format("server answered HTTP {} for {}", status, url));
}

// One GET of a whole body.
// The Content-Length of an answer, when it gives one that is a number.
std::optional<uint64_t> announced_length(const HttpHead& head) {
  for (const auto& [name, value] : head.headers) {
    if (name.size() != 14 ||
        !std::equal(name.begin(), name.end(), "content-length",
                    [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; }))
      continue;
    uint64_t size = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), size);
    if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
    return size;
  }
  return std::nullopt;
}

Result<std::string> fetch_once(const HttpAgent& agent, const std::string& url, size_t limit,
                               const NetTimings& timings) {
  HttpRequest request = new_get_request(url);
  request.body_timeout = timings.fetch_body;
  request.body_limit = limit;
  request.buffer_size = kDownloadBuffer;
  std::string body;
  std::optional<Error> refused;
  HttpReceiver receiver;
  receiver.on_head = [&](const HttpHead& head) {
    if (head.status == 404) {
      refused = Error::typed(NotFound{url});
      return false;
    }
    if (head.status < 200 || head.status > 299) {
      refused = status_error(head.status, url);
      return false;
    }
    // The body is kept whole: room for the announced size (within the
    // limit) is made once instead of growing it piece by piece.
    if (std::optional<uint64_t> size = announced_length(head))
      body.reserve(std::min<uint64_t>(*size, limit));
    return true;
  };
  receiver.on_body = [&](std::string_view piece) {
    body.append(piece);
    return true;
  };
  auto end = agent.stream(request, receiver);
  if (!end) return fail(std::move(end).error().context("cannot reach " + url));
  if (refused) return fail(std::move(*refused));
  if (end->body_error) return fail(std::move(*end->body_error));
  return body;
}

// The size comes from a signed record, but nothing bounds it: an absurd one
// must give a limit that never ends the transfer, not one that overflowed.
std::chrono::milliseconds download_body_timeout(uint64_t expected_size, const NetTimings& timings) {
  return wait_for_units(timings.download_body, timings.download_body_per_64k,
                        expected_size / 65536);
}

// Attempt `attempt` (from 1) of a download.
Status download_attempt(const HttpAgent& agent, const std::string& url, const fs::path& destination,
                        uint64_t expected_size, const std::atomic<bool>& cancel,
                        const DownloadProgress& progress, const NetTimings& timings, int attempt) {
  const fs::path part = partial_path(destination);
  std::error_code ec;
  if (destination.has_parent_path()) {
    fs::create_directories(destination.parent_path(), ec);
    if (ec) return fail(fs_error("cannot create " + path_to_utf8(destination.parent_path()), ec));
  }

  // What an earlier attempt or run left. Unreadable metadata counts as none.
  uint64_t have = 0;
  if (auto size = fs::file_size(part, ec); !ec) have = size;
  if (have > expected_size) {
    remove_quietly(part);
    have = 0;
  }
  if (have != 0 && have == expected_size) {
    KVX_TRY(move_into_place(part, destination));
    if (attempt == 1) report(progress, have);
    return {};
  }

  HttpRequest request = new_get_request(url);
  if (have != 0) request.headers.emplace_back("Range", fmt::format("bytes={}-", have));
  request.body_timeout = download_body_timeout(expected_size, timings);
  request.buffer_size = kDownloadBuffer;
  request.stop = &cancel;

  PartFile file;
  uint64_t count = 0;
  std::optional<Error> error;  // why this side ended the exchange
  HttpReceiver receiver;
  receiver.on_head = [&](const HttpHead& head) {
    Status opened;
    if (head.status == 200) {
      // The whole file, whatever was asked for: start again from empty.
      opened = file.open_truncated(part);
      count = 0;
    } else if (head.status == 206 && have != 0) {
      if (attempt == 1) report(progress, have);
      opened = file.open_appending(part);
      count = have;
    } else if (head.status == 404) {
      error = Error::typed(NotFound{url});
      return false;
    } else if (head.status == 416) {
      remove_quietly(part);
      error = Error("server rejected the resume request, retrying from scratch");
      return false;
    } else {
      error = status_error(head.status, url);
      return false;
    }
    if (!opened) {
      error = std::move(opened).error();
      return false;
    }
    return true;
  };
  receiver.on_body = [&](std::string_view piece) {
    if (cancel.load()) {
      error = Error::typed(Cancelled{});
      return false;
    }
    if (auto w = file.write(piece); !w) {
      error = std::move(w).error();
      return false;
    }
    count += piece.size();
    if (count > expected_size) {
      // Whatever it is, it is not the file asked for.
      (void)file.close();
      remove_quietly(part);
      error = Error(fmt::format("server sent more data than expected for {}", url));
      return false;
    }
    report(progress, piece.size());
    return true;
  };

  auto end = agent.stream(request, receiver);
  // The stop flag is the cancel flag: a transfer it ended was cancelled.
  if (!end) {
    if (cancel.load()) return fail(Error::typed(Cancelled{}));
    return fail(std::move(end).error().context("cannot reach " + url));
  }
  if (error) return fail(std::move(*error));
  if (end->body_error) {
    if (cancel.load()) return fail(Error::typed(Cancelled{}));
    return fail(std::move(*end->body_error).context("download interrupted"));
  }
  KVX_TRY(file.close());
  if (count != expected_size)
    return failf("download incomplete ({} of {} bytes)", count, expected_size);
  return move_into_place(part, destination);
}

}  // namespace

std::string launcher_user_agent() {
  return "KVX-Launcher/" KVX_VERSION;
}

HttpAgent build_http_agent(const NetTimings& timings) {
  HttpAgentConfig config;
  config.user_agent = launcher_user_agent();
  config.connect_timeout = timings.connect;
  config.head_timeout = timings.head;
  config.max_redirects = 10;
  return HttpAgent(std::move(config));
}

HttpRequest new_get_request(std::string url) {
  HttpRequest r;
  r.method = "GET";
  r.url = std::move(url);
  return r;
}

HttpRequest new_post_request(std::string url) {
  HttpRequest r;
  r.method = "POST";
  r.url = std::move(url);
  return r;
}

HttpRequest& set_request_timeout(HttpRequest& request, std::chrono::seconds seconds) {
  request.body_timeout = seconds;
  return request;
}

HttpRequest& with_json_content_type(HttpRequest& request) {
  request.headers.emplace_back("Content-Type", "application/json");
  return request;
}

Result<std::string> fetch_with_retries(const HttpAgent& agent, const std::string& url, size_t limit,
                                       const NetTimings& timings) {
  for (int attempt = 1;; ++attempt) {
    auto body = fetch_once(agent, url, limit, timings);
    if (body) return body;
    // A refusal of the server (404, another status) will not change.
    // Neither will a program that is ending.
    if (attempt == kFetchAttempts || !is_transport_error(body.error()) ||
        background_threads().stop_requested())
      return body;
    log_warn(kTarget, "request to {} failed (attempt {}): {}", url, attempt,
             body.error().chain_text());
    (void)background_threads().sleep_for(timings.fetch_retry * attempt);
  }
}

Result<uint16_t> request_once(const HttpAgent& agent, const std::string& url,
                              std::chrono::milliseconds timeout) {
  HttpRequest request = new_post_request(url);
  request.timeout = timeout;
  // The status is all that counts; the body is left unread.
  HttpReceiver receiver;
  receiver.on_head = [](const HttpHead&) { return false; };
  auto end = agent.stream(request, receiver);
  if (!end) return fail(std::move(end).error().context("cannot reach " + url));
  return end->head.status;
}

bool is_not_found_error(const Error& e) {
  return e.has<NotFound>();
}

fs::path partial_path(const fs::path& destination) {
  fs::path p = destination;
  p += ".part";
  return p;
}

Status download_resumable(const HttpAgent& agent, const std::string& url,
                          const fs::path& destination, uint64_t expected_size,
                          const std::atomic<bool>& cancel, const DownloadProgress& progress,
                          const NetTimings& timings) {
  for (int attempt = 1;; ++attempt) {
    Status result = download_attempt(agent, url, destination, expected_size, cancel, progress,
                                     timings, attempt);
    if (result) return result;
    const Error& error = result.error();
    if (is_cancelled(error) || is_not_found_error(error) || attempt == kDownloadAttempts ||
        background_threads().stop_requested())
      return result;
    log_warn(kTarget, "download attempt {} for {} failed: {}", attempt, url, error.chain_text());
    for (int step = 0; step < 10 * attempt; ++step) {
      if (cancel.load()) return fail(Error::typed(Cancelled{}));
      if (!background_threads().sleep_for(timings.download_wait_step)) return result;
    }
  }
}

}  // namespace kvx
