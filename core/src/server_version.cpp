#include "core/src/server_version.hpp"

#include <charconv>
#include <variant>

#include <re2/re2.h>

#include "base/src/strings.hpp"
#include "base/src/utf8.hpp"
#include "core/src/json.hpp"
#include "core/src/paths_check.hpp"

namespace kvx {

Result<Version> fetch_app_version(const VersionCheck& check, std::string_view server, bool insecure,
                                  std::chrono::milliseconds timeout) {
  KVX_TRY(check_http_address(server));
  const std::string_view base = without_trailing_slashes(trim_unicode(server));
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
    if (ascii_lower(n) == ascii_lower(name)) return v;
  return failf("the answer has no header '{}'", name);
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
  const std::string_view kept = utf8_first_chars(*candidate, 100);
  if (auto v = parse_version_lenient(kept)) return *v;
  return failf("'{}' is not a version", trim_unicode(kept));
}

}  // namespace kvx
