// Desktop integration on Windows: the system reads the registry itself, so
// the start at login is the Run value and a link scheme is its key under
// HKCU\Software\Classes; the program's icon is inside its own file.
#include "sys/src/desktop_integration.hpp"

#include <fmt/format.h>

#include "sys/src/desktop_registry.hpp"

namespace kvx::sys {

namespace fs = std::filesystem;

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
  if (auto set = detail::set_run_value(entry); !set)
    return fail(std::move(set).error().context(
        fmt::format("cannot write the autostart entry {}", entry.name)));
  return {};
}

Status remove_autostart_entry(std::string_view name) {
  return detail::delete_run_value(name);
}

// ---- Link schemes ------------------------------------------------------------

std::optional<fs::path> applications_folder() {
  return std::nullopt;
}

std::optional<fs::path> mime_apps_file() {
  return std::nullopt;
}

Status register_scheme_handler(const SchemeHandler& handler) {
  if (auto set = detail::set_scheme_key(handler); !set)
    return fail(std::move(set).error().context(
        fmt::format("cannot register the {}:// links", handler.scheme)));
  return {};
}

void unregister_scheme_handler(std::string_view scheme, std::string_view) {
  detail::delete_scheme_key(scheme);
}

// ---- The desktop's trust ----------------------------------------------------

void mark_trusted(const fs::path&) {
  // Explorer starts a shortcut the user's own program wrote without asking.
}

}  // namespace kvx::sys
