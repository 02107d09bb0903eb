#include "testing/shortcuts.hpp"

#include <string>
#include <string_view>

#include "testing/temp_dir.hpp"

namespace kvx::testing {
namespace {

// A string value of the main group with its escapes undone; none when the
// key is missing.
std::optional<std::string> entry_value(const std::string& text, std::string_view key) {
  const std::string start = "\n" + std::string(key) + "=";
  size_t at = ("\n" + text).find(start);
  if (at == std::string::npos) return std::nullopt;
  at += start.size() - 1;
  const std::string raw = text.substr(at, text.find('\n', at) - at);
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\' || i + 1 == raw.size()) {
      out += raw[i];
      continue;
    }
    const char c = raw[++i];
    out += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
  }
  return out;
}

// The first word of an Exec line: a quoted one with its escapes undone.
std::string first_exec_word(const std::string& exec) {
  if (exec.empty() || exec[0] != '"') return exec.substr(0, exec.find(' '));
  std::string out;
  for (size_t i = 1; i < exec.size() && exec[i] != '"'; ++i) {
    if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
    out += exec[i];
  }
  return out;
}

}  // namespace

std::optional<ShortcutStart> read_shortcut(const std::filesystem::path& link) {
  const std::string text = read_file(link);
  const auto exec = entry_value(text, "Exec");
  if (!text.starts_with("[Desktop Entry]\n") || !exec) return std::nullopt;
  return ShortcutStart{first_exec_word(*exec), entry_value(text, "Path").value_or("")};
}

}  // namespace kvx::testing
