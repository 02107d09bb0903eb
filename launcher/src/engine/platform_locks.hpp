// Lock files and the notification-area helper process.
//
// Several launcher processes of one user may run at once (the window,
// command-line runs, the helper started with "--tray", the copies that
// replace or remove the launcher); they coordinate through exclusive
// non-blocking locks on files in the data folder and through messages to
// the helper's hidden window.
//
// A helper serves one data folder, and messages go only to the helper of
// the data folder they concern: the helper's window is titled with its data
// folder's identity (tray_window_title), and a message names the title it is
// meant for. So closing the helper of an old folder, or of another
// KVX_LAUNCHER_HOME, never reaches another folder's helper.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/error.hpp"
#include "sys/src/ipc.hpp"
#include "sys/src/lock.hpp"

namespace kvx {

// An open lock file with its exclusive lock; dropping it releases the lock,
// the file stays.
using LockFile = sys::FileLock;

inline constexpr std::string_view kLauncherLockFile = "launcher.lock";
inline constexpr std::string_view kTrayLockFile = "tray.lock";
inline constexpr std::string_view kMigrateLockFile = "migrate.lock";

// The helper's hidden window, and the main window as other processes find
// it (by its title, among windows of other classes than the helper's and
// the message boxes').
inline constexpr std::string_view kTrayWindowClass = "KVXLauncherTray";
inline constexpr std::string_view kLauncherWindowClass = "KVXLauncherWindow";
inline constexpr std::string_view kLauncherWindowTitle = "KVX Launcher";
inline constexpr std::string_view kDialogWindowClass = "#32770";

// Messages to the helper: show the "still running" hint, then refresh the
// icon (WM_APP+3); end the helper (WM_CLOSE).
inline constexpr uint32_t kTrayHintMessage = sys::kWmApp + 3;
inline constexpr uint32_t kTrayCloseMessage = sys::kWmClose;

// Creates the folder with its parents, then takes the lock of the file
// (created when missing, never truncated) without waiting. A LockFile, none
// when someone else holds it, or an error when the folder or file cannot be
// made or opened.
Result<std::optional<LockFile>> try_lock_file(const std::filesystem::path& folder,
                                              const std::filesystem::path& path);
// True only when the file exists and another handle holds its lock.
bool lock_is_held(const std::filesystem::path& path);

// try_lock_file for <data folder>/launcher.lock.
Result<std::optional<LockFile>> try_launcher_lock(const std::filesystem::path& folder);
// The same, tried again every `step` while someone else holds it, until
// `wait` has passed (no attempt after that); none when it was held all the
// time.
Result<std::optional<LockFile>> acquire_launcher_lock(
    const std::filesystem::path& folder, std::chrono::milliseconds wait,
    std::chrono::milliseconds step = std::chrono::milliseconds(250));

// The title of the helper's window of a data folder: the folder's full path
// with links resolved, so that every spelling of one folder gives one title.
std::string tray_window_title(const std::filesystem::path& folder);
// The helper's hidden window for its data folder.
Result<sys::MessageWindow> create_tray_window(const std::filesystem::path& folder);
// The main window's message window, through which another launcher process
// brings it to the front (sys::kWmBringToFront).
Result<sys::MessageWindow> create_launcher_window();

// The waits of the stop functions: polls of the helper's lock file.
struct HelperWaits {
  std::chrono::milliseconds poll{100};
  int attempts = 30;
};

// Starts the helper of the data folder unless one runs; a running one is
// asked to show its hint when `hint` is set. Fails only when the start does.
Status ensure_tray_helper(const std::filesystem::path& folder, bool hint);
// Starts <folder>/kvx-launcher --tray, without any check.
Status start_tray_helper(const std::filesystem::path& folder);
// Stops the helper, then starts it; failures are only logged.
void restart_tray_helper(const std::filesystem::path& folder, HelperWaits waits = {});
// Closes the data folder's helper and waits (about 3 s at most) until it is
// gone.
void stop_tray_helper(const std::filesystem::path& folder, HelperWaits waits = {});
// Closes the helper of an old data folder; whether one was running there.
bool stop_old_tray_helper(const std::filesystem::path& old_folder, HelperWaits waits = {});

// Brings a running main window to the front; whether one was found.
bool focus_launcher_window();

}  // namespace kvx
