#include "sys/src/desktop_integration.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "base/src/env.hpp"
#include "base/src/files.hpp"
#include "sys/src/desktop_registry.hpp"
#include "sys/src/folders.hpp"
#include "sys/src/launch.hpp"
#include "sys/src/shortcut.hpp"
#include "sys/src/spawn.hpp"

namespace kvx::sys {
namespace {

namespace fs = std::filesystem;

// A name that stays one file name inside its folder.
bool plain_name(std::string_view name) {
  return !name.empty() && name.front() != '.' && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

Status no_folder(std::string_view what) {
  return fail(fmt::format("cannot locate the {}: the home folder is unknown", what));
}

// Removes `folder` and then its parents up to (not including) `stop` while
// they are empty. rmdir(2) removes only empty folders.
void remove_empty_folders(fs::path folder, const fs::path& stop) {
  while (!folder.empty() && folder != stop && folder.has_relative_path()) {
    if (::rmdir(folder.c_str()) != 0) return;
    folder = folder.parent_path();
  }
}

bool blank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

std::string_view trimmed(std::string_view text) {
  size_t a = text.find_first_not_of(" \t\r");
  if (a == std::string_view::npos) return {};
  size_t b = text.find_last_not_of(" \t\r");
  return text.substr(a, b - a + 1);
}

// The first desktop id of a list value "a.desktop;b.desktop;".
std::string_view first_item(std::string_view value) {
  return trimmed(value.substr(0, value.find(';')));
}

constexpr std::string_view kDefaultsGroup = "[Default Applications]";

}  // namespace

// ---- Program icons ---------------------------------------------------------

std::optional<fs::path> user_icon_theme() {
  auto data = local_app_data();
  if (!data) return std::nullopt;
  return *data / "icons" / "hicolor";
}

Status write_theme_icon(std::string_view name, std::span<const IconPicture> pictures) {
  if (!plain_name(name)) return fail(fmt::format("invalid icon name \"{}\"", name));
  auto theme = user_icon_theme();
  if (!theme) return no_folder("icon theme");
  for (const auto& picture : pictures) {
    const fs::path file =
        *theme / fmt::format("{0}x{0}", picture.size) / "apps" / fmt::format("{}.png", name);
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec)
      return fail(
          os_error(ec.value()).context(fmt::format("cannot write the icon {}", file.string())));
    std::string_view bytes(reinterpret_cast<const char*>(picture.png.data()), picture.png.size());
    if (auto written = write_file_atomic(file, bytes, 0644); !written)
      return fail(std::move(written).error().context(
          fmt::format("cannot write the icon {}", file.string())));
  }
  return {};
}

void remove_theme_icon(std::string_view name) {
  if (!plain_name(name)) return;
  auto theme = user_icon_theme();
  if (!theme) return;
  for (uint32_t size : kIconThemeSizes) {
    const fs::path apps = *theme / fmt::format("{0}x{0}", size) / "apps";
    std::error_code ignored;
    fs::remove(apps / fmt::format("{}.png", name), ignored);
    // The theme's folders go too when nothing else is in them, up to the
    // user's data folder.
    remove_empty_folders(apps, theme->parent_path().parent_path());
  }
}

// ---- Autostart ---------------------------------------------------------------

std::optional<fs::path> autostart_folder() {
  auto config = roaming_app_data();
  if (!config) return std::nullopt;
  return *config / "autostart";
}

namespace {

// Writes a desktop entry readable by the desktop, making its folder first.
Status write_entry_file(const fs::path& file, const Shortcut& entry, const std::string& what) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return fail(os_error(ec.value()).context(what));
  if (auto written = write_file_atomic(file, desktop_entry_text(entry), 0644); !written)
    return fail(std::move(written).error().context(what));
  return {};
}

// Removes an autostart entry's file, and its folder when it held only that.
Status remove_autostart_entry_file(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
  if (ec) return fail(os_error(ec.value()));
  remove_empty_folders(file.parent_path(), file.parent_path().parent_path());
  return {};
}

}  // namespace

std::optional<fs::path> autostart_entry_path(std::string_view name) {
  auto folder = autostart_folder();
  if (!folder || !plain_name(name)) return std::nullopt;
  return *folder / fmt::format("{}{}", name, kShortcutExtension);
}

Status write_autostart_entry(const AutostartEntry& entry) {
  auto file = autostart_entry_path(entry.name);
  if (!file) return no_folder("autostart folder");
  const std::string what = fmt::format("cannot write the autostart entry {}", file->string());
  Shortcut s;
  s.target = entry.program;
  s.name = entry.name;
  s.comment = entry.comment;
  s.icon_location = entry.icon;
  s.arguments = entry.args;
  KVX_TRY(write_entry_file(*file, s, what));
  // The Run value as Windows has it, which the registry keeps here too; the
  // entry goes again when the value cannot be written, so neither stays
  // alone.
  if (auto set = detail::set_run_value(entry); !set) {
    (void)remove_autostart_entry_file(*file);
    return fail(std::move(set).error().context(what));
  }
  return {};
}

Status remove_autostart_entry(std::string_view name) {
  KVX_TRY(detail::delete_run_value(name));
  auto file = autostart_entry_path(name);
  if (!file) return {};
  return remove_autostart_entry_file(*file);
}

// ---- Link schemes ------------------------------------------------------------

std::optional<fs::path> applications_folder() {
  return start_menu_programs();
}

std::optional<fs::path> mime_apps_file() {
  auto config = roaming_app_data();
  if (!config) return std::nullopt;
  return *config / "mimeapps.list";
}

std::string with_default_handler(std::string_view text, std::string_view mime_type,
                                 const std::optional<std::string>& desktop_id,
                                 std::string_view only_if) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  // The defaults group: its header line and the end of its entries (before
  // the blank lines that lead to the next group).
  std::optional<size_t> header;
  size_t group_end = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view t = trimmed(lines[i]);
    if (t.starts_with('[')) {
      if (header && group_end == 0) group_end = i;
      if (!header && t == kDefaultsGroup) header = i;
    }
  }
  if (header && group_end == 0) group_end = lines.size();
  if (header)
    while (group_end > *header + 1 && blank(lines[group_end - 1])) --group_end;

  // Every line of this type in the group: the first is replaced (or
  // dropped), any further one dropped, since desktops read only one.
  bool placed = false;
  std::vector<std::string> out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (header && i > *header && i < group_end) {
      std::string_view t = trimmed(lines[i]);
      size_t eq = t.find('=');
      if (eq != std::string_view::npos && trimmed(t.substr(0, eq)) == mime_type) {
        if (desktop_id) {
          if (!placed) out.push_back(fmt::format("{}={};", mime_type, *desktop_id));
          placed = true;
          continue;
        }
        if (only_if.empty() || first_item(t.substr(eq + 1)) == only_if) continue;
      }
    }
    if (desktop_id && !placed && header && i == group_end) {
      out.push_back(fmt::format("{}={};", mime_type, *desktop_id));
      placed = true;
    }
    out.push_back(lines[i]);
  }
  if (desktop_id && !placed) {
    if (!header) {
      if (!out.empty() && !blank(out.back())) out.emplace_back("");
      out.emplace_back(kDefaultsGroup);
    }
    out.push_back(fmt::format("{}={};", mime_type, *desktop_id));
  }
  if (!desktop_id) {
    // A defaults group left without entries goes, with the blank lines
    // before it.
    for (size_t i = 0; i < out.size(); ++i) {
      if (trimmed(out[i]) != kDefaultsGroup) continue;
      size_t end = i + 1;
      while (end < out.size() && blank(out[end])) ++end;
      if (end < out.size() && !trimmed(out[end]).starts_with('[')) break;
      size_t begin = i;
      while (begin > 0 && blank(out[begin - 1])) --begin;
      out.erase(out.begin() + static_cast<long>(begin), out.begin() + static_cast<long>(end));
      break;
    }
  }
  std::string result;
  for (const auto& line : out) result += line + "\n";
  return result;
}

namespace {

// Reads mimeapps.list; a missing file is empty.
Result<std::string> read_mime_apps(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) return std::string();
  return read_file(file);
}

void refresh_desktop_database(const fs::path& applications) {
  auto tool = find_on_path("update-desktop-database");
  if (!tool) return;
  // Only speeds up the desktop's lookup; it rescans the folder by itself.
  (void)run_captured(tool->string(), {"-q", applications.string()});
}

}  // namespace

Status register_scheme_handler(const SchemeHandler& handler) {
  const std::string what = fmt::format("cannot register the {}:// links", handler.scheme);
  // The scheme's key as Windows has it, which the registry keeps here too.
  if (auto set = detail::set_scheme_key(handler); !set)
    return fail(std::move(set).error().context(what));
  auto apps = applications_folder();
  auto list = mime_apps_file();
  if (!apps || !list) return fail(no_folder("applications folder").error().context(what));
  if (!plain_name(handler.desktop_id))
    return fail(
        Error(fmt::format("invalid desktop entry name \"{}\"", handler.desktop_id)).context(what));
  const std::string mime_type = "x-scheme-handler/" + handler.scheme;

  Shortcut s;
  s.target = handler.program;
  s.name = handler.name;
  s.comment = handler.comment;
  s.icon_location = handler.icon;
  s.arguments = handler.args;
  s.takes_url = true;
  s.mime_types = {mime_type};
  s.hidden = true;
  if (Status written = write_entry_file(*apps / handler.desktop_id, s, what); !written)
    return written;

  auto text = read_mime_apps(*list);
  if (!text) return fail(std::move(text).error().context(what));
  const std::string updated = with_default_handler(*text, mime_type, handler.desktop_id);
  if (updated != *text) {
    std::error_code ec;
    fs::create_directories(list->parent_path(), ec);
    if (ec) return fail(os_error(ec.value()).context(what));
    if (auto written = write_file_atomic(*list, updated, 0644); !written)
      return fail(std::move(written).error().context(what));
  }
  refresh_desktop_database(*apps);
  return {};
}

void unregister_scheme_handler(std::string_view scheme, std::string_view desktop_id) {
  detail::delete_scheme_key(scheme);
  if (!plain_name(desktop_id)) return;
  auto apps = applications_folder();
  if (!apps) return;
  std::error_code ec;
  const bool had_entry = fs::remove(*apps / desktop_id, ec);
  if (auto list = mime_apps_file()) {
    if (auto text = read_mime_apps(*list); text && !text->empty()) {
      const std::string updated = with_default_handler(
          *text, "x-scheme-handler/" + std::string(scheme), std::nullopt, desktop_id);
      if (updated.empty())
        fs::remove(*list, ec);
      else if (updated != *text)
        (void)write_file_atomic(*list, updated, 0644);  // the entry it names is gone anyway
    }
  }
  if (had_entry) refresh_desktop_database(*apps);
}

// ---- The desktop's trust ----------------------------------------------------

void mark_trusted(const fs::path& file) {
  // The mark lives in the desktop session's metadata service: without a
  // session bus there is no desktop to ask (and gio would try to start a
  // bus of its own).
  if (!env_value("DBUS_SESSION_BUS_ADDRESS")) return;
  auto gio = find_on_path("gio");
  if (!gio) return;
  // Without the mark the desktop asks once before it starts the entry.
  (void)run_in_folder_limited(gio->string(), {"set", file.string(), "metadata::trusted", "true"},
                              fs::path("/"), std::chrono::seconds(5));
}

}  // namespace kvx::sys
