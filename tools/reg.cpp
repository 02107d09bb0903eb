// kvx-reg: reads and writes the registry of the platform folder
// ($KVX_PLATFORM_ROOT), so that fake installers and uninstallers in tests and
// demos can add and remove their "Installed apps" entries.
//
//   kvx-reg set    ROOT KEY NAME TYPE VALUE
//   kvx-reg get    ROOT KEY NAME
//   kvx-reg delete ROOT KEY [NAME]
//   kvx-reg list   ROOT KEY
//
// Exit codes: 0 done, 1 the key or value does not exist, 2 wrong arguments
// or a failure of the registry.
#include <cstdio>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "sys/src/registry.hpp"

namespace {

using kvx::sys::RegRoot;
using kvx::sys::RegType;
using kvx::sys::RegValue;

constexpr int kDone = 0;
constexpr int kAbsent = 1;
// Also the code for wrong usage, so a script can tell an absent entry (1) from a call that did not
// work.
constexpr int kFailed = 2;

// Items of a REG_MULTI_SZ value are separated by the two characters \0, since
// a command-line argument cannot hold a NUL.
constexpr std::string_view kItemSeparator = "\\0";

// Gives the exit code, so callers can print the help and leave in one statement.
int usage() {
  std::fputs(
      "usage: kvx-reg set    ROOT KEY NAME TYPE VALUE\n"
      "       kvx-reg get    ROOT KEY NAME\n"
      "       kvx-reg delete ROOT KEY [NAME]\n"
      "       kvx-reg list   ROOT KEY\n"
      "ROOT: HKCU or HKLM. KEY: key names separated by backslashes.\n"
      "NAME: a value name; the empty text is the key's default value.\n"
      "TYPE: REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ (items separated by \\0 in VALUE),\n"
      "      REG_DWORD or REG_DWORD_BIG_ENDIAN (decimal or 0x hexadecimal).\n",
      stderr);
  return kFailed;
}

int failed(const kvx::Error& e) {
  std::fprintf(stderr, "kvx-reg: %s\n", e.chain_text().c_str());
  return kFailed;
}

// The length is passed along because a string_view need not end in NUL.
int failed(std::string_view message) {
  std::fprintf(stderr, "kvx-reg: %.*s\n", static_cast<int>(message.size()), message.data());
  return kFailed;
}

// A 32-bit number in decimal or with 0x in hexadecimal; nothing else.
std::optional<uint32_t> parse_number(std::string_view text) {
  // "0x" alone is too short for the prefix test, stays decimal and is refused at the "x". A
  // leading zero does not mean octal: "010" is 10.
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  // Wider than the result, so a number that is too large can be seen before it is cut to 32 bits.
  uint64_t n = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return std::nullopt;
    n = n * base + digit;
    // Tested after each digit, so n cannot wrap however long the text is. "4294967296" reaches
    // 429496729, then 4294967296, and is refused.
    if (n > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<uint32_t>(n);
}

// Empty text gives no items, while a separator at the end gives an empty last one: "a\0" becomes
// "a" and "".
std::vector<std::string> split_items(std::string_view text) {
  std::vector<std::string> items;
  if (text.empty()) return items;
  for (;;) {
    size_t at = text.find(kItemSeparator);
    // Without a further separator, at is npos and substr takes the whole rest.
    items.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) return items;
    text.remove_prefix(at + kItemSeparator.size());
  }
}

// Only text that is not a valid number gives none for the types listed here; run words its error
// message on that ground.
std::optional<RegValue> make_value(RegType type, std::string_view text) {
  switch (type) {
    case RegType::Sz:
      return RegValue::sz(text);
    case RegType::ExpandSz:
      return RegValue::expand_sz(text);
    case RegType::MultiSz:
      return RegValue::multi_sz(split_items(text));
    case RegType::Dword:
    case RegType::DwordBigEndian: {
      auto n = parse_number(text);
      if (!n) return std::nullopt;
      return type == RegType::Dword ? RegValue::dword(*n) : RegValue::dword_big_endian(*n);
    }
  }
  return std::nullopt;
}

// Writes lists with the separator that split_items reads. Numbers come out in decimal however they
// were given: 0x10 prints as 16.
std::string value_text(const kvx::sys::RegData& data) {
  if (auto* text = std::get_if<std::string>(&data)) return *text;
  if (auto* n = std::get_if<uint32_t>(&data)) return std::to_string(*n);
  std::string out;
  const auto& items = std::get<std::vector<std::string>>(data);
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += kItemSeparator;
    out += items[i];
  }
  return out;
}

// The counts include the command, root and key. A known command with the wrong number of arguments
// matches no branch and ends at the usage text.
int run(const std::vector<std::string_view>& args) {
  if (args.size() < 3) return usage();
  std::string_view command = args[0];
  auto root = kvx::sys::parse_reg_root(args[1]);
  if (!root) return failed(fmt::format("unknown root '{}': use HKCU or HKLM", args[1]));
  std::string_view key = args[2];

  if (command == "set" && args.size() == 6) {
    auto type = kvx::sys::parse_reg_type(args[4]);
    if (!type) return failed(fmt::format("unknown type '{}'", args[4]));
    auto value = make_value(*type, args[5]);
    if (!value) return failed(fmt::format("'{}' is not a 32-bit number", args[5]));
    auto done = kvx::sys::set_value(*root, key, args[3], *value);
    return done ? kDone : failed(done.error());
  }
  if (command == "get" && args.size() == 4) {
    auto value = kvx::sys::query_value(*root, key, args[3]);
    if (!value) return failed(value.error());
    // Two levels: the outer result tells whether the registry could be read, the inner one whether
    // the value exists.
    if (!*value) return kAbsent;
    auto data = kvx::sys::decode_reg_value(**value);
    if (!data) return failed(data.error());
    std::string line = value_text(*data) + "\n";
    // Written by length, so a NUL inside the text would not cut the output short.
    std::fwrite(line.data(), 1, line.size(), stdout);
    return kDone;
  }
  if (command == "delete" && (args.size() == 3 || args.size() == 4)) {
    // The count decides, not the text: an empty NAME deletes the key's default value, while no
    // NAME deletes the key with everything below it.
    auto removed = args.size() == 4 ? kvx::sys::delete_value(*root, key, args[3])
                                    : kvx::sys::delete_tree(*root, key);
    if (!removed) return failed(removed.error());
    return *removed ? kDone : kAbsent;
  }
  if (command == "list" && args.size() == 3) {
    auto opened = kvx::sys::open_key(*root, key);
    if (!opened) return failed(opened.error());
    if (!*opened) return kAbsent;
    for (const auto& name : (*opened)->subkey_names()) std::printf("%s\n", name.c_str());
    return kDone;
  }
  return usage();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  int code = run(args);
  // Output is buffered, so a full disk or closed pipe may only show here. A failed flush turns
  // success into a failure but leaves other codes as they are.
  if (std::fflush(stdout) != 0 && code == kDone) return kFailed;
  return code;
}
