// Desktop integration on Windows: the system reads the registry itself, so
// the start at login is the Run value and a link scheme is its key under
// HKCU\Software\Classes; the program's icon is inside its own file.
#include "sys/src/desktop_integration.hpp"

#include <fmt/format.h>

#include "sys/src/registry.hpp"
#include "sys/src/win/process_start.hpp"
#include "sys/src/win/wide.hpp"

namespace kvx::sys {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr std::string_view kClassesKey = "Software\\Classes";

// A link scheme as links spell it (a letter, then letters, digits, '+', '-'
// or '.'): it names a key of its own, never another key's path.
bool valid_scheme(std::string_view scheme) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (scheme.empty() || !letter(scheme.front())) return false;
  for (char c : scheme)
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  return true;
}

// A Run value's name: any text, but no key path.
bool valid_value_name(std::string_view name) {
  return !name.empty() && name.find('\0') == std::string_view::npos;
}

}  // namespace

// ---- Program icons ---------------------------------------------------------

std::optional<fs::path> user_icon_theme() {
  return std::nullopt;
}

Status write_theme_icon(std::string_view name, std::span<const IconPicture>) {
  // Shortcuts, the Run value and the link key take the icon from the
  // program's own file; there is no theme to write to.
  if (name.empty() || name.front() == '.' || name.find_first_of("/\\") != std::string_view::npos)
    return fail(fmt::format("invalid icon name \"{}\"", name));
  return {};
}

void remove_theme_icon(std::string_view) {}

// ---- Autostart ---------------------------------------------------------------

std::optional<fs::path> autostart_folder() {
  return std::nullopt;
}

std::optional<fs::path> autostart_entry_path(std::string_view) {
  return std::nullopt;
}

Status write_autostart_entry(const AutostartEntry& entry) {
  const std::string what = fmt::format("cannot write the autostart entry {}", entry.name);
  if (!valid_value_name(entry.name))
    return fail(Error(fmt::format("invalid autostart name \"{}\"", entry.name)).context(what));
  const std::string command = win::utf8(win::command_line(entry.program, entry.args));
  if (auto set = set_value(RegRoot::CurrentUser, kRunKey, entry.name, RegValue::sz(command)); !set)
    return fail(std::move(set).error().context(what));
  return {};
}

Status remove_autostart_entry(std::string_view name) {
  if (!valid_value_name(name)) return {};
  // A value that is not there counts as removed.
  if (auto removed = delete_value(RegRoot::CurrentUser, kRunKey, name); !removed)
    return fail(std::move(removed).error());
  return {};
}

// ---- Link schemes ------------------------------------------------------------

std::optional<fs::path> applications_folder() {
  return std::nullopt;
}

std::optional<fs::path> mime_apps_file() {
  return std::nullopt;
}

Status register_scheme_handler(const SchemeHandler& handler) {
  const std::string what = fmt::format("cannot register the {}:// links", handler.scheme);
  if (!valid_scheme(handler.scheme))
    return fail(Error(fmt::format("invalid link scheme \"{}\"", handler.scheme)).context(what));
  const std::string key = fmt::format("{}\\{}", kClassesKey, handler.scheme);
  const std::string program = win::utf8(win::command_line(handler.program, {}));
  // The link is one argument in quotes, after the handler's own.
  std::string command = win::utf8(win::command_line(handler.program, handler.args)) + " \"%1\"";
  const std::pair<std::string, std::pair<std::string, std::string>> values[] = {
      {key, {"", "URL:" + handler.name}},
      {key, {"URL Protocol", ""}},
      {key + "\\DefaultIcon", {"", program + ",0"}},
      {key + "\\shell\\open\\command", {"", command}},
  };
  for (const auto& [path, value] : values)
    if (auto set = set_value(RegRoot::CurrentUser, path, value.first, RegValue::sz(value.second));
        !set)
      return fail(std::move(set).error().context(what));
  return {};
}

void unregister_scheme_handler(std::string_view scheme, std::string_view) {
  if (!valid_scheme(scheme)) return;
  (void)delete_tree(RegRoot::CurrentUser, fmt::format("{}\\{}", kClassesKey, scheme));
}

// ---- The desktop's trust ----------------------------------------------------

void mark_trusted(const fs::path&) {
  // Explorer starts a shortcut the user's own program wrote without asking.
}

}  // namespace kvx::sys
