/*
 * Coordinates the launcher's processes through two means: an exclusive lock on a file in the data
 * folder, which tells whether a process is running, and a message posted to a window, which asks
 * that process to act. Helper windows are looked up by class and by a title derived from the data
 * folder, so the code that creates the window and the code that searches for it must both go
 * through tray_window_title. Stopping a helper is a request followed by polling its lock file, so
 * the wait can run out while the helper still lives.
 */
#include "launcher/src/engine/platform_locks.hpp"

#include <system_error>
#include <thread>
#include <vector>

#include "base/src/path_text.hpp"
#include "core/src/logger.hpp"
#include "launcher/src/engine/programs.hpp"
#include "launcher/src/foundation/paths.hpp"
#include "sys/src/lock_probe.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kPlatformTarget = "kvx_launcher::platform";

fs::path helper_program(const fs::path& folder) {
  return folder / kLauncherExeName;
}

Status start_helper(const fs::path& folder, bool hint) {
  std::vector<std::string> args{"--tray"};
  if (hint) args.emplace_back("--hint");
  return spawn_detached(helper_program(folder), args);
}

std::optional<sys::WindowRef> find_tray_window(const fs::path& folder) {
  return sys::find_window(kTrayWindowClass, tray_window_title(folder));
}

}  // namespace

Result<std::optional<LockFile>> try_lock_file(const fs::path& folder, const fs::path& path) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec)
    return fail(
        os_error(fmt::format("cannot create the folder '{}'", path_to_utf8(folder)), ec.value()));
  return LockFile::try_acquire(path);
}

bool lock_is_held(const fs::path& path) {
  return sys::lock_is_held(path);
}

Result<std::optional<LockFile>> try_launcher_lock(const fs::path& folder) {
  return try_lock_file(folder, folder / kLauncherLockFile);
}

Result<std::optional<LockFile>> acquire_launcher_lock(const fs::path& folder,
                                                      std::chrono::milliseconds wait,
                                                      std::chrono::milliseconds step) {
  const auto deadline = Clock::now() + wait;
  for (;;) {
    // An error ends the wait at once; only a lock held elsewhere is tried again. The first try
    // comes before the deadline check, so a zero wait still makes one. With a wait of 600 ms and a
    // step of 250 ms, tries come at about 0, 250, 500 and 750 ms.
    auto lock = KVX_TRY(try_launcher_lock(folder));
    if (lock) return lock;
    if (Clock::now() >= deadline) return std::optional<LockFile>();
    std::this_thread::sleep_for(step);
  }
}

std::string tray_window_title(const fs::path& folder) {
  std::error_code ec;
  fs::path full = fs::weakly_canonical(fs::absolute(folder, ec), ec);
  // Fallback when links cannot be resolved: the absolute path tidied as text, and below it the
  // given path if even that fails.
  if (ec) full = fs::absolute(folder, ec).lexically_normal();
  if (ec) full = folder.lexically_normal();
  return path_to_utf8(full);
}

Result<sys::MessageWindow> create_tray_window(const fs::path& folder) {
  return sys::MessageWindow::create(std::string(kTrayWindowClass), tray_window_title(folder));
}

Result<sys::MessageWindow> create_launcher_window() {
  return sys::MessageWindow::create(std::string(kLauncherWindowClass),
                                    std::string(kLauncherWindowTitle));
}

Status ensure_tray_helper(const fs::path& folder, bool hint) {
  auto lock = try_lock_file(folder, folder / kTrayLockFile);
  // Three outcomes: an error, an empty optional (held elsewhere), or a lock now held here.
  if (lock && !*lock) {
    // A helper runs.
    if (!hint) return {};
    auto window = find_tray_window(folder);
    if (!window || !sys::post_message(*window, {kTrayHintMessage, 0, 0}))
      log_warn(kPlatformTarget, "cannot reach the notification-area helper");
    return {};
  }
  // Free (released at once, so that the new helper can take it), or not
  // testable: start the helper either way.
  if (lock) lock->reset();
  return start_helper(folder, hint);
}

Status start_tray_helper(const fs::path& folder) {
  return start_helper(folder, false);
}

void restart_tray_helper(const fs::path& folder, HelperWaits waits) {
  stop_tray_helper(folder, waits);
  if (auto r = start_helper(folder, false); !r)
    log_warn(kPlatformTarget, "cannot start the notification-area helper: {}",
             r.error().chain_text());
}

void stop_tray_helper(const fs::path& folder, HelperWaits waits) {
  auto window = find_tray_window(folder);
  // Without a window to ask, there is nothing to wait for.
  if (!window || !sys::post_message(*window, {kTrayCloseMessage, 0, 0})) return;
  for (int i = 0; i < waits.attempts; ++i) {
    auto lock = try_lock_file(folder, folder / kTrayLockFile);
    // Getting the lock shows that the helper has let go of it; returning releases it again. An
    // error also ends the polling.
    if (!lock || *lock) return;
    std::this_thread::sleep_for(waits.poll);
  }
}

bool stop_old_tray_helper(const fs::path& old_folder, HelperWaits waits) {
  const fs::path lock = old_folder / kTrayLockFile;
  // Only probes the lock, since try_lock_file would create the old folder anew.
  if (!lock_is_held(lock)) return false;
  if (auto window = find_tray_window(old_folder))
    (void)sys::post_message(*window, {kTrayCloseMessage, 0, 0});
  for (int i = 0; i < waits.attempts && lock_is_held(lock); ++i)
    std::this_thread::sleep_for(waits.poll);
  // Reports that a helper was running at the start, even if it has not ended yet.
  return true;
}

bool focus_launcher_window() {
  for (const auto& window : sys::find_windows(kLauncherWindowTitle)) {
    if (window.window_class == kTrayWindowClass || window.window_class == kDialogWindowClass)
      continue;
    // A window that cannot be reached does not end the search; the next match is tried.
    if (sys::post_message(window, {sys::kWmBringToFront, 0, 0})) return true;
  }
  return false;
}

}  // namespace kvx
