#include "core/src/http.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <variant>

#include <curl/curl.h>
#include <re2/re2.h>

#include "base/src/env.hpp"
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

  void give(HttpSlot s) {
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
  for (const auto& [name, value] : request.headers)
    headers.add(value.empty() ? name + ";" : name + ": " + value);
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
    if (request.stop && request.stop->load()) {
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

// ---- Server version checks --------------------------------------------------

Result<Version> fetch_app_version(const VersionCheck& check, std::string_view server, bool insecure,
                                  std::chrono::milliseconds timeout) {
  KVX_TRY(check_http_address(server));
  std::string_view base = trim_unicode(server);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  const std::string url = std::string(base) + check.path;

  HttpAgent agent = http_agent(insecure, timeout);
  HttpRequest request;
  request.url = url;
  request.body_limit = kVersionAnswerLimit;
  auto answer = agent.send(request);
  if (!answer) return failf("{} cannot be reached: {}", url, answer.error().message());
  if (answer->status < 200 || answer->status > 299)
    return failf("{} answered {}", url, answer->status);
  // A body that is too long, broke off or is not UTF-8 reads as empty; the
  // source then says what is missing.
  std::string_view body = answer->body;
  if (answer->body_error || !is_valid_utf8(body)) body = {};
  return evaluate_version_answer(check.source, body, answer->headers);
}

namespace {

std::optional<size_t> array_index(std::string_view piece) {
  if (piece.empty()) return std::nullopt;
  size_t v = 0;
  auto [p, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
  if (ec != std::errc() || p != piece.data() + piece.size()) return std::nullopt;
  return v;
}

// The text at `field` (dot-separated member names and array positions) of a
// JSON document.
Result<std::string> json_candidate(std::string_view body, const std::string& field) {
  if (!json::validate(body)) return fail("the answer is not JSON");
  try {
    size_t at = 0;  // where the value reached so far begins
    size_t start = 0;
    while (true) {
      const size_t dot = field.find('.', start);
      const std::string_view piece =
          std::string_view(field).substr(start, dot == std::string::npos ? dot : dot - start);
      json::Reader r(body, at);
      std::optional<size_t> next;
      const char c = r.peek_value();
      if (c == '{') {
        r.begin_object("a map");
        bool first = true;
        std::string_view key;
        std::string scratch;
        // A key given twice: the last one counts, as in a parsed object.
        while (r.next_key(first, key, scratch)) {
          if (key == piece) {
            r.skip_ws();
            next = r.position();
          }
          r.skip_value();
        }
      } else if (c == '[') {
        const std::optional<size_t> index = array_index(piece);
        r.begin_array("a sequence");
        bool first = true;
        for (size_t i = 0; r.next_element(first); ++i) {
          if (index && *index == i) {
            r.skip_ws();
            next = r.position();
          }
          r.skip_value();
        }
      }
      if (!next) return failf("the answer has no field '{}'", field);
      at = *next;
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    json::Reader r(body, at);
    const char c = r.peek_value();
    if (c == '"') return r.read_string();
    // A number gives its text as written.
    if (c == '-' || (c >= '0' && c <= '9')) return std::string(r.skip_value());
    return failf("'{}' is not a version", field);
  } catch (const json::ReadFailure&) {
    return fail("the answer is not JSON");
  }
}

std::string text_candidate(std::string_view body) {
  for (std::string_view line : split_lines(body))
    if (std::string_view trimmed = trim_unicode(line); !trimmed.empty())
      return std::string(trimmed);
  return {};
}

// RE2 runs in time linear in the body and refuses patterns it cannot run
// safely, so a pattern from the catalog can neither hang nor crash the check.
Result<std::string> regex_candidate(std::string_view body, const std::string& pattern) {
  RE2::Options options;
  options.set_log_errors(false);
  RE2 re(pattern, options);
  if (!re.ok()) return failf("invalid pattern: {}", re.error());
  const bool has_group = re.NumberOfCapturingGroups() >= 1;
  re2::StringPiece match[2];
  // A group that took no part in the match has no data pointer, so the text
  // must have one even when it is empty.
  const re2::StringPiece text(body.empty() ? "" : body.data(), body.size());
  if (!re.Match(text, 0, body.size(), RE2::UNANCHORED, match, has_group ? 2 : 1))
    return fail("the pattern does not match the answer");
  const re2::StringPiece& m = has_group && match[1].data() != nullptr ? match[1] : match[0];
  return std::string(m.data(), m.size());
}

Result<std::string> header_candidate(const HeaderPairs& headers, const std::string& name) {
  for (const auto& [n, v] : headers)
    if (iequals_ascii(n, name)) return v;
  return failf("the answer has no header '{}'", name);
}

// The first `count` characters of a UTF-8 text.
std::string_view first_characters(std::string_view s, size_t count) {
  size_t pos = 0;
  for (size_t i = 0; i < count && pos < s.size(); ++i) decode_utf8(s, pos);
  return s.substr(0, pos);
}

}  // namespace

Result<Version> evaluate_version_answer(const VersionSource& source, std::string_view body,
                                        const HeaderPairs& headers) {
  Result<std::string> candidate = std::visit(
      [&](const auto& s) -> Result<std::string> {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, VersionSource::Json>) return json_candidate(body, s.field);
        if constexpr (std::is_same_v<S, VersionSource::Text>) return text_candidate(body);
        if constexpr (std::is_same_v<S, VersionSource::Regex>)
          return regex_candidate(body, s.pattern);
        if constexpr (std::is_same_v<S, VersionSource::Header>)
          return header_candidate(headers, s.name);
      },
      source.value);
  if (!candidate) return tl::unexpected(std::move(candidate).error());
  const std::string_view kept = first_characters(*candidate, 100);
  if (auto v = parse_version_lenient(kept)) return *v;
  return failf("'{}' is not a version", trim_unicode(kept));
}

std::optional<Version> parse_version_lenient(std::string_view text) {
  std::string_view s = trim_unicode(text);
  while (!s.empty() && (s.front() == 'v' || s.front() == 'V')) s.remove_prefix(1);
  if (auto v = parse_version(s)) return v;

  // One to three runs of digits, each ended by one character that is not a
  // digit; an empty run ends the list.
  uint64_t numbers[3] = {0, 0, 0};
  size_t found = 0;
  size_t pos = 0;
  for (int piece = 0; piece < 3; ++piece) {
    size_t end = pos;
    while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
    if (end == pos) break;
    uint64_t n = 0;
    auto [p, ec] = std::from_chars(s.data() + pos, s.data() + end, n);
    // A run too large for 64 bits is left out but still counts as a piece.
    if (ec == std::errc() && p == s.data() + end) numbers[found++] = n;
    if (end >= s.size()) break;
    pos = end;
    decode_utf8(s, pos);
  }
  if (found == 0) return std::nullopt;
  Version v;
  v.major = numbers[0];
  v.minor = numbers[1];
  v.patch = numbers[2];
  return v;
}

// ---- Download counter -------------------------------------------------------

std::string download_counter_url(std::string_view base, CounterEvent event, CounterSource source,
                                 std::string_view app_id, std::string_view version) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  const char* event_word = event == CounterEvent::Download ? "download" : "install";
  const char* source_word = source == CounterSource::Web        ? "web"
                            : source == CounterSource::Launcher ? "launcher"
                                                                : "android";
  return fmt::format("{}/{}?event={}&source={}&app={}&version={}", base, "stats.php", event_word,
                     source_word, percent_encode(app_id), percent_encode(version));
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace kvx
