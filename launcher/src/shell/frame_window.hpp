// The window's frame as the shell runs it: what runs every frame (worker
// events, timers, the close rules, the panels, the one open dialog, the
// actions, the toasts), the theme and scale applied to the shell, the
// resize band along the window's edges, and the application object the
// shell runs.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "launcher/src/controller/actions.hpp"
#include "launcher/src/controller/frame.hpp"
#include "launcher/src/controller/launcher_app.hpp"
#include "launcher/src/engine/platform_locks.hpp"
#include "launcher/src/foundation/deeplink.hpp"
#include "launcher/src/foundation/paths.hpp"
#include "launcher/src/foundation/window_options.hpp"
#include "launcher/src/views/input.hpp"

namespace kvx {

class Shell;
class ShellApp;

// The controller's entry points that the frame calls: the worker events
// before the timers, the scheduled update-all, the settings save after a
// background check changed them, a handed-over link, and the app a closing
// document returns to. An entry that is not set is skipped.
struct FrameHooks {
  std::function<void(LauncherApp&, Shell&)> handle_worker_events{};
  std::function<void(LauncherApp&, Shell&, bool forced)> update_all{};
  std::function<void(LauncherApp&, Shell&)> save_settings_with_toast{};
  std::function<void(LauncherApp&, Shell&, DeepLink)> open_deep_link{};
  // Carries out the frame's UI actions in the order they were pushed.
  std::function<void(LauncherApp&, Shell&, std::vector<UiAction>&)> apply_actions{};
};

// One frame of the main window. Called only by the shell.
void update(LauncherApp& app, Shell& shell, const FrameHooks& hooks);

// Applies the theme setting (following the system's app mode for "System")
// and the interface scale, each only when it differs from what was applied.
void apply_theme_and_scale(LauncherApp& app, Shell& shell);

// Takes a link that another start handed over through pending-url.txt and
// opens it; a text that is no link is logged and dropped.
void poll_pending_link(LauncherApp& app, Shell& shell, const FrameHooks& hooks);

// Resize cursors over the 5-point band along the window's edges, and a
// native resize when the primary button goes down there; the press is then
// hidden from the widgets drawn after it. The edge under the pointer, whose
// cursor the frame shows again once its widgets are drawn.
std::optional<WindowEdge> handle_window_edges(Shell& shell);
void show_edge_cursor(Shell& shell, WindowEdge edge);

// A close of the main window was requested in this frame.
bool viewport_close_requested(Shell& shell);
bool window_maximized(Shell& shell);

// The window's application object as the shell runs it: built with
// build_app, then the theme and scale applied before the first frame.
std::unique_ptr<ShellApp> create_app(Shell& shell, const Paths& paths, const WindowOptions& options,
                                     LockFile lock, FrameHooks hooks = {});

}  // namespace kvx
