// The window face's entry: one main window per user and data folder. A
// second start hands its link to the window that runs and brings that
// window to the front; otherwise the borderless main window opens and runs
// until it is closed.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "base/src/error.hpp"
#include "launcher/src/engine/platform_locks.hpp"
#include "launcher/src/foundation/paths.hpp"
#include "launcher/src/foundation/window_options.hpp"
#include "launcher/src/shell/shell.hpp"

namespace kvx {

// Builds the window's application object once the window exists. It is
// given the folders, the options and the open launcher.lock, which the
// object keeps for as long as the window lives.
using AppCreator = std::function<std::unique_ptr<ShellApp>(
    Shell& shell, const Paths& paths, const WindowOptions& options, LockFile lock)>;

// How long a start after the launcher's own update or install waits for
// the previous process to let go of launcher.lock.
struct WindowStartWaits {
  std::chrono::milliseconds handover{15000};
  std::chrono::milliseconds step{250};
};

// The main window's settings: title and application name "KVX Launcher",
// class "kvx-launcher", 1180 × 720 points at start, at least 860 × 540,
// centred, without system title bar and frame, the built-in logo as icon
// (none when it does not decode).
ShellOptions launcher_viewport();

// Runs the window face with the program's application object.
Status run_gui(const Paths& paths, const WindowOptions& options);
// The same with the application object built by `create`.
Status run_gui(const Paths& paths, const WindowOptions& options, const AppCreator& create,
               WindowStartWaits waits = {});

}  // namespace kvx
