#include "core/src/http.hpp"

#include <algorithm>
#include <charconv>
#include <mutex>

#include <curl/curl.h>

#include "base/src/env.hpp"
#include "base/src/threads.hpp"
#include "base/src/utf8.hpp"
#include "base/src/waits.hpp"
#include "core/src/json.hpp"
#include "core/src/paths_check.hpp"

namespace kvx {

std::string HttpTransportError::debug() const {
  return fmt::format("HttpTransportError {{ code: {}, text: {} }}", code, debug_quote(text));
}

// ---- The connection pool ----------------------------------------------------

// A request runs on one slot: an easy handle for the transfer and a multi
// handle that drives it. Open connections live in the multi handle's cache,
// so a slot keeps them between requests. A request takes an idle slot (or a
// new one), so a connection is only ever used by one thread at a time, and
// gives it back when done so the next request can reuse its connections.
// libcurl's shared connection cache is not used: it is not safe between
// threads that transfer at the same time.
struct HttpSlot {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
};

struct HttpAgent::Pool {
  static constexpr size_t kMaxIdle = 8;

  std::mutex mu;
  std::vector<HttpSlot> idle;

  // Room for every idle slot up front: give() runs in a destructor and must
  // not allocate.
  Pool() { idle.reserve(kMaxIdle); }
  ~Pool() {
    for (HttpSlot& s : idle) close(s);
  }

  static void close(HttpSlot& s) {
    if (s.easy) curl_easy_cleanup(s.easy);
    if (s.multi) curl_multi_cleanup(s.multi);
  }

  HttpSlot take() {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!idle.empty()) {
        HttpSlot s = idle.back();
        idle.pop_back();
        return s;
      }
    }
    HttpSlot s{curl_multi_init(), curl_easy_init()};
    if (!s.multi || !s.easy) {
      close(s);
      return {};
    }
    return s;
  }

  void give(HttpSlot s) noexcept {
    // Clears the options but keeps the caches.
    curl_easy_reset(s.easy);
    {
      std::lock_guard<std::mutex> lock(mu);
      if (idle.size() < kMaxIdle) {
        idle.push_back(s);
        return;
      }
    }
    close(s);
  }
};

namespace {

using Clock = std::chrono::steady_clock;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool visible_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c != '\t' && (c < 32 || c > 126)) return false;
  return true;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

std::string_view trim_http_space(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// What one transfer has received so far. Redirects and interim (1xx) answers
// each start a new head; only the final answer's head and body go to the
// receiver.
struct Transfer {
  const HttpReceiver* receiver = nullptr;
  bool following = true;
  size_t body_limit = 0;

  HttpHead head;
  bool has_location = false;
  bool final_head = false;  // the final answer's head has arrived whole
  Clock::time_point head_at{};
  size_t received = 0;  // body bytes handed to the receiver
  bool over_limit = false;
  bool stopped = false;  // the receiver ended the exchange
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Trailers of a chunked body are not part of the answer's head.
  if (t.final_head) return n;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (line.substr(0, 5) == "HTTP/") {
    t.head = HttpHead{};
    t.has_location = false;
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view code = line.substr(sp + 1, 3);
      unsigned v = 0;
      auto [p, ec] = std::from_chars(code.data(), code.data() + code.size(), v);
      if (ec == std::errc() && p == code.data() + code.size() && v <= 999)
        t.head.status = static_cast<uint16_t>(v);
    }
    return n;
  }
  if (line.empty()) {
    const uint16_t status = t.head.status;
    const bool interim = status >= 100 && status < 200;
    // libcurl follows a 3xx with a Location itself; the answer that comes
    // after it is the final one.
    const bool redirect = t.following && status >= 300 && status < 400 && t.has_location;
    t.final_head = status != 0 && !interim && !redirect;
    if (t.final_head) {
      t.head_at = Clock::now();
      if (t.receiver->on_head && !t.receiver->on_head(t.head)) {
        t.stopped = true;
        return 0;
      }
    }
    return n;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string name(line.substr(0, colon));
  std::string_view value = trim_http_space(line.substr(colon + 1));
  if (iequals_ascii(name, "location")) t.has_location = true;
  t.head.headers.emplace_back(std::move(name),
                              visible_ascii(value) ? std::string(value) : std::string());
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  size_t take = n;
  if (n > t.body_limit - t.received) {
    // Stop at once rather than read what will be thrown away.
    take = t.body_limit - t.received;
    t.over_limit = true;
  }
  if (take > 0 && t.receiver->on_body && !t.receiver->on_body(std::string_view(data, take))) {
    t.stopped = true;
    return 0;
  }
  t.received += take;
  return t.over_limit ? 0 : n;
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

HttpTransportError transport_error(CURLcode rc, const char* buffer) {
  std::string text = buffer && *buffer ? std::string(buffer) : std::string(curl_easy_strerror(rc));
  return HttpTransportError{static_cast<int>(rc), std::move(text)};
}

long millis(std::chrono::milliseconds d) {
  return static_cast<long>(d.count());
}

}  // namespace

// ---- Proxies ----------------------------------------------------------------

ProxySetting proxy_from_environment() {
  ProxySetting out;
  for (const char* name :
       {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
    if (auto v = env_value(name)) {
      out.proxy = std::move(*v);
      break;
    }
  }
  for (const char* name : {"NO_PROXY", "no_proxy"}) {
    if (auto v = env_value(name)) {
      out.no_proxy = std::move(*v);
      break;
    }
  }
  return out;
}

// ---- The agent --------------------------------------------------------------

HttpAgent::HttpAgent(HttpAgentConfig config)
    : config_(std::make_shared<const HttpAgentConfig>(std::move(config))),
      pool_(std::make_shared<Pool>()) {
  global_init();
}

Result<HttpStreamEnd> HttpAgent::stream(const HttpRequest& request,
                                        const HttpReceiver& receiver) const {
  const HttpAgentConfig& cfg = *config_;
  HttpSlot slot = pool_->take();
  if (!slot.easy)
    return fail(Error::typed(HttpTransportError{CURLE_FAILED_INIT, "cannot start a request"}));
  struct GiveBack {
    Pool& pool;
    HttpSlot slot;
    ~GiveBack() { pool.give(slot); }
  } give_back{*pool_, slot};
  CURL* h = slot.easy;

  Transfer t;
  t.receiver = &receiver;
  t.following = cfg.max_redirects > 0;
  t.body_limit = request.body_limit;
  char error_buffer[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // Only plain web addresses, also after a redirect: a server must not be
  // able to send the client to a file, an FTP server or anything else.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, t.following ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, cfg.max_redirects);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  if (!cfg.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, cfg.user_agent.c_str());
  if (cfg.connect_timeout.count() > 0)
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, millis(cfg.connect_timeout));
  const auto timeout = request.timeout.value_or(cfg.timeout);
  if (timeout.count() > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, millis(timeout));
  if (request.buffer_size > 0)
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(request.buffer_size));
  // Server certificates are checked against the system's certificate store
  // (libcurl's default), unless the user chose to accept any.
  if (cfg.insecure) {
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  }

  // Always set, so libcurl reads no proxy variable of its own: it would skip
  // upper-case HTTP_PROXY and choose by the address's scheme.
  const ProxySetting proxy = proxy_from_environment();
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.proxy.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, proxy.no_proxy.c_str());
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  HeaderList headers;
  // Bodies are never compressed: sizes and byte counts are the stored ones.
  headers.add("Accept-Encoding: identity");
  headers.add("Expect:");
  for (const auto& [name, value] : request.headers) {
    std::string line = name;
    line += value.empty() ? ";" : ": ";
    line += value;
    headers.add(line);
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);

  if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    if (request.method != "POST")
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // libcurl reads the body from the request itself during the transfer.
    if (request.body || request.method == "POST") {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body ? request.body->size() : 0));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body ? request.body->c_str() : "");
    }
  }

  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);

  // The transfer is driven here rather than by curl_easy_perform, so that
  // the time limits libcurl lacks (the answer's head, the body) and the stop
  // flag are checked as often as they need to be.
  if (curl_multi_add_handle(slot.multi, h) != CURLM_OK)
    return fail(Error::typed(HttpTransportError{CURLE_FAILED_INIT, "cannot start a request"}));
  // The program's end stops every transfer at once, also one that waits for
  // a server that does not answer, so that no thread is left using what the
  // end destroys.
  const std::stop_token program_end = background_threads().stop_token();
  std::stop_callback wake(program_end, [&slot] { curl_multi_wakeup(slot.multi); });
  const Clock::time_point start = Clock::now();
  std::optional<Clock::time_point> sent_at;
  std::optional<HttpTransportError> ended;  // a limit or the stop flag ended it
  CURLcode rc = CURLE_OK;
  for (;;) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(slot.multi, &running);
    if (mc != CURLM_OK) {
      ended = HttpTransportError{CURLE_FAILED_INIT, curl_multi_strerror(mc)};
      break;
    }
    int queued = 0;
    bool done = false;
    while (CURLMsg* msg = curl_multi_info_read(slot.multi, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) {
        rc = msg->data.result;
        done = true;
      }
    }
    if (done || running == 0) break;

    const Clock::time_point now = Clock::now();
    if ((request.stop && request.stop->load()) || program_end.stop_requested()) {
      ended = HttpTransportError{CURLE_ABORTED_BY_CALLBACK, "the transfer was stopped"};
      break;
    }
    auto wait = std::chrono::milliseconds(1000);
    if (request.stop) wait = std::chrono::milliseconds(100);
    auto until = [&](Clock::time_point deadline) {
      if (deadline <= now) return false;
      wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
      return true;
    };
    if (!t.final_head && cfg.head_timeout.count() > 0) {
      if (!sent_at) {
        curl_off_t pretransfer = 0;
        if (curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &pretransfer) == CURLE_OK &&
            pretransfer > 0)
          sent_at = start + std::chrono::microseconds(pretransfer);
      }
      if (sent_at && !until(deadline_after(*sent_at, cfg.head_timeout))) {
        ended = HttpTransportError{
            CURLE_OPERATION_TIMEDOUT,
            fmt::format("no answer arrived within {} ms", cfg.head_timeout.count())};
        break;
      }
    }
    if (t.final_head && request.body_timeout.count() > 0 &&
        !until(deadline_after(t.head_at, request.body_timeout))) {
      ended = HttpTransportError{
          CURLE_OPERATION_TIMEDOUT,
          fmt::format("the body did not arrive within {} ms", request.body_timeout.count())};
      break;
    }
    if (curl_multi_poll(slot.multi, nullptr, 0, static_cast<int>(wait.count()), nullptr) !=
        CURLM_OK) {
      ended = HttpTransportError{CURLE_FAILED_INIT, "cannot wait for the server"};
      break;
    }
  }
  // Removing an unfinished transfer closes its connection.
  curl_multi_remove_handle(slot.multi, h);

  if (!t.final_head) {
    if (ended) return fail(Error::typed(std::move(*ended)));
    if (rc == CURLE_OK) rc = CURLE_WEIRD_SERVER_REPLY;
    return fail(Error::typed(transport_error(rc, error_buffer)));
  }
  HttpStreamEnd out;
  out.head = std::move(t.head);
  out.stopped = t.stopped;
  if (t.stopped) return out;
  if (t.over_limit) {
    out.body_error = Error::typed(HttpTransportError{
        CURLE_WRITE_ERROR, fmt::format("the body is longer than {} bytes", request.body_limit)});
  } else if (ended) {
    out.body_error = Error::typed(std::move(*ended));
  } else if (rc != CURLE_OK) {
    out.body_error = Error::typed(transport_error(rc, error_buffer));
  }
  return out;
}

Result<HttpResponse> HttpAgent::send(const HttpRequest& request) const {
  HttpResponse out;
  HttpReceiver keep;
  keep.on_body = [&](std::string_view piece) {
    out.body.append(piece);
    return true;
  };
  auto end = stream(request, keep);
  if (!end) return tl::unexpected(std::move(end).error());
  out.status = end->head.status;
  out.headers = std::move(end->head.headers);
  out.body_error = std::move(end->body_error);
  return out;
}

HttpAgent http_agent(bool insecure, std::chrono::milliseconds timeout) {
  HttpAgentConfig cfg;
  cfg.user_agent = "KVX/" KVX_VERSION;
  cfg.insecure = insecure;
  cfg.connect_timeout = std::chrono::milliseconds(8000);
  cfg.timeout = timeout;
  cfg.max_redirects = 10;
  return HttpAgent(std::move(cfg));
}

}  // namespace kvx
