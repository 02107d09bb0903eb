#include "core/src/docker.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "base/src/utf8.hpp"
#include "core/src/crypto.hpp"
#include "core/src/docker_text.hpp"

namespace kvx {

namespace docker_text {

std::string_view trim_end(std::string_view s) {
  std::string_view t = trim_unicode(s);
  if (t.empty()) return {};
  return s.substr(0, static_cast<size_t>(t.data() - s.data()) + t.size());
}

size_t indentation(std::string_view s) {
  std::string_view t = trim_unicode(s);
  if (t.empty()) return s.size();
  return static_cast<size_t>(t.data() - s.data());
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace docker_text

using docker_text::starts_with;

namespace {

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_env_key(std::string_view key) {
  if (key.empty() || is_ascii_digit(key.front())) return false;
  for (char c : key)
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '_') return false;
  return true;
}

// Every occurrence of `from`, scanned left to right without overlaps.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos)).append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

// The value of a template line without its quotes; an unclosed quote is kept
// as written.
std::string unquote_env_value(std::string_view value) {
  if (value.size() > 1 && value.front() == '"') {
    for (size_t i = 1; i < value.size(); ++i) {
      if (value[i] == '\\') {
        ++i;  // the next character is escaped, whatever it is
        continue;
      }
      if (value[i] == '"') {
        std::string inner(value.substr(1, i - 1));
        inner = replace_all(inner, "\\\"", "\"");
        inner = replace_all(inner, "\\$", "$");
        return replace_all(inner, "\\\\", "\\");
      }
    }
  } else if (value.size() > 1 && value.front() == '\'') {
    size_t close = value.find('\'', 1);
    if (close != std::string_view::npos) return std::string(value.substr(1, close - 1));
  }
  size_t comment = value.find(" #");
  if (comment == std::string_view::npos) return std::string(value);
  return std::string(trim_unicode(value.substr(0, comment)));
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

EnvKind env_kind(std::string_view key) {
  static constexpr std::string_view kSecretWords[] = {"PASSWORD", "PASS", "PASSWD", "PWD", "SECRET",
                                                      "TOKEN",    "KEY",  "APIKEY", "SALT"};
  std::string upper(key);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  bool port = false;
  std::string_view rest = upper;
  while (true) {
    size_t cut = rest.find('_');
    std::string_view word = rest.substr(0, cut);
    for (std::string_view secret : kSecretWords)
      if (word == secret) return EnvKind::Secret;
    if (word == "PORT") port = true;
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return port ? EnvKind::Port : EnvKind::Other;
}

std::optional<EnvAssignment> parse_env_line(std::string_view line) {
  if (line.size() >= 7 && starts_with(line, "export ")) line.remove_prefix(7);
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view key = trim_unicode(line.substr(0, eq));
  if (!is_env_key(key)) return std::nullopt;
  return EnvAssignment{std::string(key), std::string(trim_unicode(line.substr(eq + 1)))};
}

std::optional<EnvAssignment> parse_commented_env_line(std::string_view text) {
  auto parsed = parse_env_line(trim_unicode(text));
  if (!parsed) return std::nullopt;
  for (char c : parsed->first)
    if (!(c >= 'A' && c <= 'Z') && !is_ascii_digit(c) && c != '_') return std::nullopt;
  return parsed;
}

std::vector<EnvVariable> read_env_template(std::string_view text) {
  std::vector<EnvVariable> result;
  std::unordered_map<std::string, size_t> index;  // key -> place in result
  std::vector<std::string> pending_help;
  for (std::string_view raw : split_lines(text)) {
    std::string_view line = trim_unicode(raw);
    if (line.empty()) {
      pending_help.clear();
      continue;
    }
    std::optional<EnvAssignment> parsed;
    bool optional = false;
    if (line.front() != '#') {
      parsed = parse_env_line(line);
      if (!parsed) {
        pending_help.clear();
        continue;
      }
    } else {
      parsed = parse_commented_env_line(line.substr(1));
      if (!parsed) {
        pending_help.emplace_back(trim_unicode(line.substr(1)));
        continue;
      }
      optional = true;
    }

    EnvVariable var;
    var.kind = env_kind(parsed->first);
    var.key = std::move(parsed->first);
    var.value = unquote_env_value(parsed->second);
    var.help = std::string(trim_unicode(join_lines(pending_help)));
    var.optional = optional;
    pending_help.clear();

    // Keys are looked up through an index, so a template of many variables
    // reads in time proportional to its length.
    auto [slot, fresh] = index.try_emplace(var.key, result.size());
    if (fresh) {
      result.push_back(std::move(var));
      continue;
    }
    EnvVariable* existing = &result[slot->second];
    if (!var.optional && existing->optional) {
      // The template sets a variable it also showed commented out before:
      // the real setting wins, at the place where the reader first met it.
      if (var.help.empty()) var.help = std::move(existing->help);
      *existing = std::move(var);
    }
  }
  return result;
}

std::string format_env_value(std::string_view value) {
  if (value.empty()) return {};
  bool plain = true;
  for (char c : value) {
    if (!is_ascii_letter(c) && !is_ascii_digit(c) &&
        std::string_view("_-./:@,+=").find(c) == std::string_view::npos) {
      plain = false;
      break;
    }
  }
  if (plain) return std::string(value);
  if (value.find('\'') == std::string_view::npos) return "'" + std::string(value) + "'";
  std::string escaped = replace_all(value, "\\", "\\\\");
  escaped = replace_all(escaped, "\"", "\\\"");
  escaped = replace_all(escaped, "$", "\\$");
  return "\"" + escaped + "\"";
}

std::string render_env_file(std::string_view template_text,
                            const std::map<std::string, std::string>& values) {
  std::vector<std::string_view> lines = split_lines(template_text);
  std::set<std::string, std::less<>> active_keys;
  for (std::string_view raw : lines) {
    std::string_view line = trim_unicode(raw);
    if (line.empty() || line.front() == '#') continue;
    if (auto parsed = parse_env_line(line)) active_keys.insert(parsed->first);
  }

  std::string out;
  std::set<std::string, std::less<>> replaced;
  for (std::string_view raw : lines) {
    std::string_view line = trim_unicode(raw);
    if (!line.empty() && line.front() != '#') {
      if (auto parsed = parse_env_line(line)) {
        if (auto it = values.find(parsed->first); it != values.end()) {
          out += it->first + "=" + format_env_value(it->second) + "\n";
          continue;
        }
      }
    } else if (!line.empty()) {
      // A commented-out variable is switched on only when the template does
      // not set the key anywhere else and the user entered something for it.
      if (auto parsed = parse_commented_env_line(line.substr(1))) {
        auto it = values.find(parsed->first);
        if (!active_keys.contains(parsed->first) && !replaced.contains(parsed->first) &&
            it != values.end() && !trim_unicode(it->second).empty()) {
          out += it->first + "=" + format_env_value(it->second) + "\n";
          replaced.insert(it->first);
          continue;
        }
      }
    }
    out.append(raw).append("\n");
  }
  return out;
}

std::string shell_quote(std::string_view word) {
  auto quoted = [](std::string_view w) { return "'" + replace_all(w, "'", "'\\''") + "'"; };
  // "~" and "~/" name the home folder; quoted, they would name a folder
  // called "~" in the current one.
  if (word == "~" || word == "~/") return std::string(word);
  if (word.size() > 2 && starts_with(word, "~/")) return "~/" + quoted(word.substr(2));
  return quoted(word);
}

Result<std::string> random_secret(size_t n) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  static_assert(kAlphabet.size() == 57);
  // A source that keeps giving only unusable bytes is broken; a working one
  // does that for a whole round with a chance far below one in 2^100.
  constexpr int kRoundsWithoutProgress = 64;
  std::string out;
  out.reserve(n);
  int idle_rounds = 0;
  while (out.size() < n) {
    // Most bytes are usable (228 of 256), so twice the missing count mostly
    // finishes in one round.
    auto bytes = KVX_TRY(secure_random_bytes(2 * (n - out.size())));
    const size_t before = out.size();
    for (uint8_t b : bytes) {
      if (out.size() == n) break;
      // 228 = 4 * 57: bytes above it would make the first letters likelier.
      if (b >= 228) continue;
      out += kAlphabet[b % kAlphabet.size()];
    }
    if (out.size() != before) {
      idle_rounds = 0;
    } else if (++idle_rounds == kRoundsWithoutProgress) {
      return fail("the random source gives no usable bytes");
    }
  }
  return out;
}

}  // namespace kvx
