// How the tests describe what a fake program does, and how the program reads
// it: "key value" lines, the value written on one line with backslash, line
// end, carriage return and tab as "\\", "\n", "\r" and "\t" (so a tab can
// also part the arguments of a logged run). A description is either a file
// beside the program or appended to the program's own bytes (a Windows
// program file ignores what follows its last section), followed by its
// length as ten decimal digits and kAppendedMark.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvx::testing::fake_tool {

inline constexpr std::string_view kAppendedMark = "KVXFAKE1";
inline constexpr size_t kLengthDigits = 10;

inline std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else
      out += c;
  }
  return out;
}

inline std::string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
  }
  return out;
}

// One line of a description.
inline std::string line(std::string_view key, const std::string& value) {
  return std::string(key) + " " + escape(value) + "\n";
}

// The lines of a description as keys and values, in their order.
inline std::vector<std::pair<std::string, std::string>> read_lines(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    const size_t blank = line.find(' ');
    lines.emplace_back(std::string(line.substr(0, blank)),
                       blank == std::string_view::npos
                           ? std::string()
                           : unescape(std::string(line.substr(blank + 1))));
  }
  return lines;
}

// A program's bytes with a description appended.
inline std::string with_description(std::string program, std::string_view description) {
  char length[kLengthDigits + 1];
  std::snprintf(length, sizeof length, "%010zu", description.size());
  return program.append(description).append(length).append(kAppendedMark);
}

// The description appended to a program's bytes, and the bytes without it;
// none when nothing is appended.
struct Appended {
  std::string_view program;
  std::string_view description;
};
inline std::optional<Appended> appended_description(std::string_view bytes) {
  const size_t tail = kAppendedMark.size() + kLengthDigits;
  if (bytes.size() < tail || bytes.substr(bytes.size() - kAppendedMark.size()) != kAppendedMark)
    return std::nullopt;
  const size_t length_at = bytes.size() - tail;
  const std::string digits(bytes.substr(length_at, kLengthDigits));
  const size_t length = std::strtoull(digits.c_str(), nullptr, 10);
  if (length > length_at) return std::nullopt;
  return Appended{bytes.substr(0, length_at - length), bytes.substr(length_at - length, length)};
}

}  // namespace kvx::testing::fake_tool
