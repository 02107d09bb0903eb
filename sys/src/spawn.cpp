#include "sys/src/spawn.hpp"

#include <utility>

// What both systems share of starting programs: reading and writing the
// command-line text of Windows programs.

namespace kvx::sys {

std::vector<std::string> split_arguments(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  bool in_arg = false;
  bool quoted = false;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (!quoted && (c == ' ' || c == '\t')) {
      if (in_arg) out.push_back(std::exchange(cur, {}));
      in_arg = false;
      ++i;
      continue;
    }
    in_arg = true;
    if (c == '\\') {
      size_t k = 0;
      while (i + k < text.size() && text[i + k] == '\\') ++k;
      if (i + k < text.size() && text[i + k] == '"') {
        cur.append(k / 2, '\\');
        if (k % 2 == 1) {
          cur.push_back('"');
          i += k + 1;
        } else {
          i += k;  // the quote groups; it is read next
        }
      } else {
        cur.append(k, '\\');
        i += k;
      }
    } else if (c == '"') {
      if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
        cur.push_back('"');
        i += 2;
      } else {
        quoted = !quoted;
        ++i;
      }
    } else {
      cur.push_back(c);
      ++i;
    }
  }
  if (in_arg) out.push_back(std::move(cur));
  return out;
}

std::string join_arguments(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& arg : args) {
    if (!out.empty()) out.push_back(' ');
    // An argument without blanks, tabs or quotes reads back as it is; an
    // empty one needs its quotes to be seen at all.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
      out += arg;
      continue;
    }
    out.push_back('"');
    size_t backslashes = 0;
    for (char c : arg) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      // Backslashes before a quote are doubled and the quote escaped; others
      // stand for themselves.
      out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
      backslashes = 0;
      out.push_back(c);
    }
    // Before the closing quote every backslash is doubled, so that the
    // last one does not escape it.
    out.append(backslashes * 2, '\\');
    out.push_back('"');
  }
  return out;
}

}  // namespace kvx::sys
