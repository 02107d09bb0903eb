/*
 * Sets and removes the current user's registry values that start a program at login and that open
 * links of a scheme. Both setters build their command text with command_line_text. Names are
 * checked before the registry is touched: a setter reports a bad one as an error, while a remover
 * treats it as nothing to remove.
 */
#include "sys/src/desktop_registry.hpp"

#include <fmt/format.h>

#include "base/src/path_text.hpp"
#include "sys/src/registry.hpp"
#include "sys/src/spawn.hpp"

namespace kvx::sys::detail {
namespace {

constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr std::string_view kClassesKey = "Software\\Classes";

}  // namespace

std::string command_line_text(const std::filesystem::path& program,
                              const std::vector<std::string>& args) {
  // A path holds no quote, so the program's quotes never end early.
  std::string line = "\"" + path_to_utf8(program) + "\"";
  // Without arguments no blank follows the closing quote, so set_scheme_key can append ",0"
  // directly for the icon.
  if (!args.empty()) line += " " + join_arguments(args);
  return line;
}

// The scheme becomes part of a key path, so a backslash, which would lead to another key, must not
// pass.
bool valid_link_scheme(std::string_view scheme) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (scheme.empty() || !letter(scheme.front())) return false;
  for (char c : scheme)
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  return true;
}

// Looser than the scheme check, since this names a value and not a key.
bool valid_run_value_name(std::string_view name) {
  return !name.empty() && name.find('\0') == std::string_view::npos;
}

Status set_run_value(const AutostartEntry& entry) {
  if (!valid_run_value_name(entry.name))
    return fail(fmt::format("invalid autostart name \"{}\"", entry.name));
  return set_value(RegRoot::CurrentUser, kRunKey, entry.name,
                   RegValue::sz(command_line_text(entry.program, entry.args)));
}

Status delete_run_value(std::string_view name) {
  if (!valid_run_value_name(name)) return {};
  if (auto removed = delete_value(RegRoot::CurrentUser, kRunKey, name); !removed)
    return fail(std::move(removed).error());
  return {};
}

Status set_scheme_key(const SchemeHandler& handler) {
  if (!valid_link_scheme(handler.scheme))
    return fail(fmt::format("invalid link scheme \"{}\"", handler.scheme));
  const std::string key = fmt::format("{}\\{}", kClassesKey, handler.scheme);
  const std::string program = command_line_text(handler.program, {});
  // The link is one argument in quotes, after the handler's own.
  const std::string command = command_line_text(handler.program, handler.args) + " \"%1\"";
  // Each row is a key path, then a value name and its text; an empty name means the key's default
  // value.
  const std::pair<std::string, std::pair<std::string, std::string>> values[] = {
      {key, {"", "URL:" + handler.name}},
      {key, {"URL Protocol", ""}},
      {key + "\\DefaultIcon", {"", program + ",0"}},
      {key + "\\shell\\open\\command", {"", command}},
  };
  // Written in row order, and the first failure ends the loop.
  for (const auto& [path, value] : values)
    KVX_TRY(set_value(RegRoot::CurrentUser, path, value.first, RegValue::sz(value.second)));
  return {};
}

void delete_scheme_key(std::string_view scheme) {
  // An empty scheme would otherwise point delete_tree at the Classes key itself, which holds the
  // other handlers too.
  if (!valid_link_scheme(scheme)) return;
  (void)delete_tree(RegRoot::CurrentUser, fmt::format("{}\\{}", kClassesKey, scheme));
}

}  // namespace kvx::sys::detail
