#include "launcher/src/engine/engine_self.hpp"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/src/files.hpp"
#include "base/src/path_text.hpp"
#include "core/src/logger.hpp"
#include "launcher/src/engine/platform.hpp"
#include "launcher/src/engine/programs.hpp"
#include "sys/src/desktop_integration.hpp"
#include "sys/src/folders.hpp"
#include "sys/src/later_removal.hpp"
#include "sys/src/launch.hpp"
#include "sys/src/process.hpp"
#include "sys/src/registry.hpp"
#include "sys/src/system_folders.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using sys::RegRoot;

constexpr std::string_view kEngineTarget = "kvx_launcher::engine";

// Separators are taken off the end, never those of the root ("/" or a
// drive's).
fs::path without_trailing_separators(fs::path::string_type text) {
  const size_t keep = fs::path(text).root_name().native().size() + 1;
  const auto separator = [](fs::path::value_type c) {
    return c == '/' || c == fs::path::preferred_separator;
  };
  while (text.size() > keep && separator(text.back())) text.pop_back();
  return fs::path(std::move(text));
}

// Absolute, otherwise as written, without a trailing separator: the form
// that the removal gets (with a trailing separator, a link to a folder
// would be followed).
fs::path absolute_form(const fs::path& path) {
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  return without_trailing_separators(ec ? path.native() : p.native());
}

// The same normalized as text: "." and ".." taken away by their names.
fs::path plain(const fs::path& path) {
  return without_trailing_separators(absolute_form(path).lexically_normal().native());
}

// The folder that the system acts on: links resolved as far as the path
// exists.
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(absolute_form(path), ec);
  return ec ? plain(path) : without_trailing_separators(p.lexically_normal().native());
}

bool same_or_inside(const fs::path& inner, const fs::path& outer) {
  fs::path rel = inner.lexically_relative(outer);
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

bool folder_may_be_removed(const fs::path& folder) {
  const fs::path forms[] = {plain(folder), resolved(folder)};
  for (const auto& f : forms)
    if (f.empty() || f == f.root_path()) return false;
  for (const auto& own : sys::system_folders()) {
    for (const auto& p : {plain(own), resolved(own)})
      for (const auto& f : forms)
        if (same_or_inside(p, f)) return false;
  }
  return true;
}

namespace {

// Writes a copy of `source` beside `target` and renames it over the target:
// a running program is replaced whole, a failed copy leaves the target as it
// was, and the copy keeps the program's permission bits. Its error is the
// system's, as that of a plain file copy.
Status replace_with_copy(const fs::path& source, const fs::path& target) {
  if (auto copied = copy_file_atomic(source, target); !copied)
    return fail(copied.error().root_cause());
  return {};
}

Status delete_running_program(const fs::path& program) {
  if (auto removed = sys::remove_running_program(program); !removed)
    return fail(std::move(removed).error().context("cannot remove the launcher executable"));
  return {};
}

void remove_file(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

}  // namespace

Result<fs::path> self_install(const fs::path& folder) {
  const fs::path own = sys::current_exe_path();
  if (own.empty()) return fail(os_error("own executable unknown", ENOENT));
  // The registrations name the program by its full path.
  const fs::path dir = absolute_form(folder);
  const fs::path target = dir / kLauncherExeName;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(os_error("cannot create " + path_to_utf8(dir), ec.value()));

  if (!is_installed_copy(dir)) {
    // The helper runs the installed program file; it must let go of it.
    stop_tray_helper(dir);
    KVX_TRY(copy_launcher_exe(own, target));
  }
  const std::string link_name = shortcut_file_name();
  if (auto menu = start_menu_folder()) KVX_TRY(create_shortcut(*menu / link_name, target, dir));
  if (auto desktop = sys::desktop()) {
    // As on Windows, whose desktop always exists, the shortcut is made
    // even where the desktop folder was not made yet.
    const fs::path link = *desktop / link_name;
    KVX_TRY(create_shortcut(link, target, dir));
    sys::mark_trusted(link);
  }
  KVX_TRY(write_uninstall_entry(target, dir));
  log_info(kEngineTarget, "launcher installed to {}", path_to_utf8(target));
  return target;
}

Result<std::vector<std::string>> register_all(const fs::path& folder) {
  const fs::path dir = absolute_form(folder);
  const fs::path target = dir / kLauncherExeName;
  std::vector<std::string> written;

  KVX_TRY(write_uninstall_entry(target, dir));
  written.emplace_back("Installed apps entry");

  const std::string link_name = shortcut_file_name();
  const std::pair<std::optional<fs::path>, const char*> places[] = {
      {start_menu_folder(), "Start menu"},
      {sys::desktop(), "desktop shortcut"},
  };
  for (const auto& [place, label] : places) {
    if (!place) continue;
    const fs::path link = *place / link_name;
    std::error_code ec;
    if (!fs::exists(link, ec)) continue;  // only shortcuts the user kept are rewritten
    KVX_TRY(create_shortcut(link, target, dir));
    written.emplace_back(label);
  }

  auto autostart = sys::query_value(RegRoot::CurrentUser, kRunPath, kAutostartValue);
  if (autostart && *autostart && registry_text(**autostart)) {
    KVX_TRY(set_autostart(true, dir));
    written.emplace_back("autostart");
  }
  auto links = sys::open_key(RegRoot::CurrentUser, kLinkSchemePath);
  if (links && *links) {
    KVX_TRY(register_links(dir));
    written.emplace_back("kvx:// links");
  }
  return written;
}

Result<std::vector<std::string>> register_all(const Paths& paths) {
  return register_all(paths.dir);
}

Status uninstall_self(const Paths& paths, UninstallSelfOptions options) {
  const fs::path& dir = paths.dir;
  const fs::path& old = paths.legacy_dir;
  // Asked before anything is deleted: afterwards the program file is gone.
  const fs::path own = sys::current_exe_path();
  const bool installed_copy = is_installed_copy(dir);
  const bool runs_from_old = exe_is_in_folder(old);

  // The removal goes on whatever stays behind: a leftover entry finds no
  // program and does nothing, and stopping here would leave more of it.
  (void)set_autostart(false, dir);
  stop_tray_helper(dir, options.helper_waits);
  unregister_links();
  const std::string link_name = shortcut_file_name();
  if (auto menu = start_menu_folder()) {
    remove_file(*menu / link_name);
    // Only an empty folder goes, and never what a link in its place points to.
    std::error_code ec;
    if (fs::symlink_status(*menu, ec).type() == fs::file_type::directory) fs::remove(*menu, ec);
  }
  if (auto desktop = sys::desktop()) remove_file(*desktop / link_name);
  remove_launcher_icon();
  (void)sys::delete_tree(RegRoot::CurrentUser,
                         fmt::format("{}\\{}", kUninstallPath, kOwnUninstallKey));
  remove_data_files(dir);

  if (installed_copy) {
    KVX_TRY(delete_running_program(own));
  } else {
    // Run from another copy: the installed program goes all the same, so
    // that nothing of the launcher is left behind.
    remove_file(dir / kLauncherExeName);
  }
  schedule_self_delete(dir, options.self_delete_wait);

  std::error_code ec;
  if (fs::symlink_status(old, ec).type() == fs::file_type::directory) {
    remove_data_files(old);
    if (runs_from_old) {
      KVX_TRY(delete_running_program(own));
    } else {
      remove_file(old / kLauncherExeName);
    }
    schedule_self_delete(old, options.self_delete_wait);
  }
  return {};
}

Status copy_launcher_exe(const fs::path& source, const fs::path& target) {
  auto first = replace_with_copy(source, target);
  if (first) return {};
  const std::string what = fmt::format("cannot copy the launcher to {}", path_to_utf8(target));
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(target, ec))) return fail(first.error().context(what));

  fs::path old = target;
  old += ".old";
  remove_file(old);
  fs::rename(target, old, ec);
  if (ec)
    return fail(
        os_error(ec.value()).context(fmt::format("{}: {}", what, first.error().chain_text())));
  if (auto second = replace_with_copy(source, target); !second) {
    // The launcher's program must not vanish because its copy failed (the
    // ".old" file is deleted at the next start): it goes back in place.
    std::error_code ignored;
    fs::rename(old, target, ignored);
    return fail(second.error().context(what));
  }
  return {};
}

void remove_old_exe(const fs::path& folder) {
  remove_file(folder / kLauncherOldExeName);
}

void remove_old_exe(const Paths& paths) {
  remove_old_exe(paths.dir);
}

bool is_installed_copy(const fs::path& folder) {
  const fs::path own = sys::current_exe_path();
  if (own.empty()) return false;
  std::error_code ec;
  fs::path a = fs::canonical(own, ec);
  if (ec) return false;
  fs::path b = fs::canonical(folder / kLauncherExeName, ec);
  return !ec && a == b;
}

bool is_installed_copy(const Paths& paths) {
  return is_installed_copy(paths.dir);
}

bool exe_is_in_folder(const fs::path& folder) {
  const fs::path own = sys::current_exe_path();
  if (own.empty() || folder.empty()) return false;
  std::error_code ec;
  fs::path a = fs::canonical(own.parent_path(), ec);
  if (ec) return false;
  fs::path b = fs::canonical(folder, ec);
  return !ec && a == b;
}

void remove_data_files(const fs::path& folder) {
  for (std::string_view name : kLauncherDataFiles) {
    const fs::path path = folder / name;
    std::error_code ec;
    fs::file_status status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status)) continue;
    if (fs::is_directory(status))
      fs::remove_all(path, ec);
    else
      fs::remove(path, ec);
  }
}

void schedule_self_delete(const fs::path& folder, std::chrono::milliseconds wait) {
  // Absolute: the removal runs from "/", and no name can pass for an option.
  const fs::path target = absolute_form(folder);
  if (!folder_may_be_removed(target)) {
    log_warn(kEngineTarget, "cannot schedule removal of {}: {}", path_to_utf8(folder),
             "a root, system or user folder is never removed");
    return;
  }
  std::optional<fs::path> parent = target.parent_path();
  if (parent->empty() || *parent == target || !folder_may_be_removed(*parent)) parent.reset();
  if (auto started = sys::remove_folder_later(target, parent, wait); !started)
    log_warn(kEngineTarget, "cannot schedule removal of {}: {}", path_to_utf8(folder),
             started.error().chain_text());
}

}  // namespace kvx
