// The launcher installing and removing itself.
//
// The launcher can run from anywhere (a downloaded file, a portable copy),
// but its installed copy is the file "kvx-launcher" in the data folder. This
// module copies the running program there and writes the shortcuts and the
// launcher's own "Installed apps" entry; points the existing registrations
// at the data folder after start-up moved an old launcher folder into it;
// removes everything again on request; deletes the program file that a
// self-update left behind; and tells whether the running program is the
// installed copy.
//
// Removal deletes only what belongs to the launcher: its registry entries
// (with the desktop's autostart and link-handler entries that stand for
// them), its two shortcuts, its icon in the user's icon theme, the listed
// data files and, a few seconds after the
// process has ended, the data folder itself (and the maker's folder above it
// when that is then empty). A folder that is a file-system root, a system
// folder, the home folder or one of the user's own folders (or holds one of
// them) is never removed, whatever KVX_LAUNCHER_HOME says.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/error.hpp"
#include "launcher/src/engine/platform_locks.hpp"
#include "launcher/src/foundation/paths.hpp"

namespace kvx {

// The data files that uninstall-self removes, in this order. The lock files
// and the program files are not among them: they go with the folder.
inline constexpr std::string_view kLauncherDataFiles[] = {
    "cache",           "logs",     "settings.json", "state.json",
    "pending-url.txt", "busy.txt", "schedule.txt",  "unattended.json",
};

// How long the delayed folder removal waits before it removes the folder,
// so that the launcher process has ended by then.
inline constexpr std::chrono::milliseconds kSelfDeleteWait{5000};

// Installs the running program for the current user into `folder`: copies
// it to <folder>/kvx-launcher (unless it is that copy; the folder's helper is
// stopped first so that its program file is free), writes the Start menu
// and desktop shortcuts (with the program's icon; the desktop folder is
// made when it is missing, as Windows always has one) and the own
// "Installed apps" entry. The installed
// program's path, or the first failing step's error.
Result<std::filesystem::path> self_install(const std::filesystem::path& folder);

// Points the registrations at <folder>/kvx-launcher after the launcher's
// files were moved into the folder: always the own "Installed apps" entry;
// each shortcut, the autostart value and the kvx:// links only where they
// already exist. The labels of what was written, in this order, from
// "Installed apps entry", "Start menu", "desktop shortcut", "autostart",
// "kvx:// links"; or the first error.
Result<std::vector<std::string>> register_all(const std::filesystem::path& folder);
Result<std::vector<std::string>> register_all(const Paths& paths);

struct UninstallSelfOptions {
  HelperWaits helper_waits{};
  std::chrono::milliseconds self_delete_wait = kSelfDeleteWait;
};

// Removes the launcher: autostart value and entry, helper, kvx:// links
// (registry key, handler entry, the user's default), shortcuts, icon, own
// "Installed apps" entry and data files of the data folder; the running
// program file; the program file of the data folder; and, after a delay,
// the data folder itself. An old launcher folder is emptied and removed the
// same way. Every registry, shortcut and file error is ignored; only a
// running program file that cannot be deleted fails ("cannot remove the
// launcher executable").
Status uninstall_self(const Paths& paths, UninstallSelfOptions options = {});

// Copies the launcher's program file over `target`. The copy is written
// beside the target and then renamed over it, so a running target is
// replaced whole. When that fails while the target exists, the target is
// renamed to <target>.old (an earlier one deleted first) and the copy is
// made again; when that copy fails too, the target is put back. Errors:
// "cannot copy the launcher to {}" (the target) with the copy's error as
// cause; "cannot copy the launcher to {}: {}" (the target, the first copy's
// error) with the rename's error as cause.
Status copy_launcher_exe(const std::filesystem::path& source, const std::filesystem::path& target);

// Deletes <folder>/kvx-launcher.old, left behind by a self-update. Never
// fails; a missing file is fine.
void remove_old_exe(const std::filesystem::path& folder);
void remove_old_exe(const Paths& paths);

// Whether the running program is <folder>/kvx-launcher, both with links
// resolved; false when either cannot be resolved.
bool is_installed_copy(const std::filesystem::path& folder);
bool is_installed_copy(const Paths& paths);

// Whether the running program lies directly in `folder`, both with links
// resolved; false when either cannot be resolved.
bool exe_is_in_folder(const std::filesystem::path& folder);

// Deletes the data files of kLauncherDataFiles in `folder`: a folder (not a
// link to one) with all its content, anything else as a file. Never fails.
void remove_data_files(const std::filesystem::path& folder);

// Whether a folder may be removed with all its content: never a root, one
// of the system's folders, the home folder, its hidden data, configuration,
// state and cache folders, the temporary folder or one of the XDG user
// folders, nor a folder that holds one of them. Compared both as written
// (made absolute) and with links resolved.
bool folder_may_be_removed(const std::filesystem::path& folder);

// Starts the delayed removal of `folder`: a detached process that waits
// `wait`, removes the folder with all its content and then its parent
// folder when that is empty. Refused (with a warning) for a root, a system
// or user folder or a folder that holds one; the parent is left alone when
// it is such a folder. Never fails: a failure is logged as "cannot schedule
// removal of {}: {}".
void schedule_self_delete(const std::filesystem::path& folder,
                          std::chrono::milliseconds wait = kSelfDeleteWait);

}  // namespace kvx
