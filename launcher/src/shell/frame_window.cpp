// The frame's drawing and its use of the shell; the rules it follows are in
// frame.cpp.
#include "launcher/src/shell/frame_window.hpp"

#include <utility>

#include <imgui.h>

#include "base/src/threads.hpp"
#include "core/src/logger.hpp"
#include "core/src/texts.hpp"
#include "launcher/src/controller/derived.hpp"
#include "launcher/src/controller/frame.hpp"
#include "launcher/src/controller/running.hpp"
#include "launcher/src/controller/saves.hpp"
#include "launcher/src/dialogs/dialog_frame.hpp"
#include "launcher/src/engine/engine_self.hpp"
#include "launcher/src/engine/platform.hpp"
#include "launcher/src/foundation/deeplink.hpp"
#include "launcher/src/foundation/schedule.hpp"
#include "launcher/src/shell/shell.hpp"
#include "launcher/src/views/input.hpp"
#include "launcher/src/views/panels.hpp"
#include "launcher/src/views/title_bar.hpp"
#include "ui/src/theme.hpp"
#include "ui/src/toast.hpp"

namespace kvx {

namespace {

constexpr std::string_view kTarget = "kvx_launcher::app";

CursorKind cursor_for(EdgeCursor cursor) {
  switch (cursor) {
    case EdgeCursor::ResizeHorizontal:
      return CursorKind::ResizeHorizontal;
    case EdgeCursor::ResizeVertical:
      return CursorKind::ResizeVertical;
    case EdgeCursor::ResizeNwSe:
      return CursorKind::ResizeNwSe;
    case EdgeCursor::ResizeNeSw:
      return CursorKind::ResizeNeSw;
  }
  return CursorKind::Default;
}

ResizeDirection direction_for(WindowEdge edge) {
  switch (edge) {
    case WindowEdge::Left:
      return ResizeDirection::West;
    case WindowEdge::Right:
      return ResizeDirection::East;
    case WindowEdge::Top:
      return ResizeDirection::North;
    case WindowEdge::Bottom:
      return ResizeDirection::South;
    case WindowEdge::TopLeft:
      return ResizeDirection::NorthWest;
    case WindowEdge::TopRight:
      return ResizeDirection::NorthEast;
    case WindowEdge::BottomLeft:
      return ResizeDirection::SouthWest;
    case WindowEdge::BottomRight:
      return ResizeDirection::SouthEast;
  }
  return ResizeDirection::South;
}

void draw_panels(LauncherApp& app, Shell& shell, std::vector<UiAction>& actions) {
  const ImGuiIO& io = ImGui::GetIO();
  ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), io.DisplaySize,
                                                to_imu32(palette().background));

  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  ImGui::Begin("kvx_root", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoBringToFrontOnFocus |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav);
  ImGui::PopStyleVar(3);
  // The close button asks like the system does, so a close while jobs run
  // is held back the same way.
  WindowCommands window{
      .close = [&shell] { shell.request_close(); },
      .begin_move = [&shell] { shell.begin_move(); },
      .minimize = [&shell] { shell.minimize(); },
      .toggle_maximized = [&shell] { shell.toggle_maximized(); },
      .maximized = window_maximized(shell),
  };
  // The panels read the window's state and fill in only the view cache.
  draw_panel_set(std::as_const(app), app.view_cache, window, actions);
  ImGui::End();
}

// The open dialog, drawn above the panels; the rules of its closing are the
// dialog frame's.
void draw_dialog_step(LauncherApp& app, Shell& shell, std::vector<UiAction>& actions) {
  // The shell counts frames from 0; the dialog frame takes 0 for "not drawn".
  if (dialog_step(app, shell.frame_number() + 1, actions)) shell.request_repaint();
}

void draw_outline() {
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  ImGui::GetForegroundDrawList()->AddRect(ImVec2(0.5f, 0.5f), ImVec2(size.x - 0.5f, size.y - 0.5f),
                                          to_imu32(palette().strong_line), 0.0f, 0, 1.0f);
}

// The launcher's own window, as the shell runs it.
class LauncherWindow final : public ShellApp {
 public:
  LauncherWindow(std::unique_ptr<LauncherApp> app, FrameHooks hooks)
      : app_(std::move(app)), hooks_(std::move(hooks)) {}
  void update(Shell& shell) override { kvx::update(*app_, shell, hooks_); }
  void on_exit(Shell&) override { kvx::on_exit(*app_); }

 private:
  std::unique_ptr<LauncherApp> app_;
  FrameHooks hooks_;
};

}  // namespace

bool viewport_close_requested(Shell& shell) {
  return shell.close_requested();
}
bool window_maximized(Shell& shell) {
  return shell.maximized();
}

std::optional<WindowEdge> handle_window_edges(Shell& shell) {
  const ImGuiIO& io = ImGui::GetIO();
  const WindowBounds window{0.0f, 0.0f, io.DisplaySize.x, io.DisplaySize.y};
  const BandInput band =
      band_input(window, ImGui::IsMousePosValid(&io.MousePos), io.MousePos.x, io.MousePos.y,
                 window_maximized(shell), ImGui::IsMouseClicked(ImGuiMouseButton_Left, false));
  if (!band.edge) return std::nullopt;
  show_edge_cursor(shell, *band.edge);
  if (band.take_press) {
    // Before the panels are drawn: the widget under the band must not take
    // the press (and fire on its release) while the window is resized.
    shell.begin_resize(direction_for(*band.edge));
    hide_primary_button();
  }
  return band.edge;
}

void show_edge_cursor(Shell& shell, WindowEdge edge) {
  shell.set_cursor(cursor_for(edge_cursor(edge)));
}

void apply_theme_and_scale(LauncherApp& app, Shell& shell) {
  const Theme theme = app.settings.theme;
  const bool system_light = theme == Theme::System && system_uses_light_theme();
  const ThemeScaleChange change = theme_scale_change(theme, app.settings.ui_scale, system_light,
                                                     app.applied_light, app.applied_scale);
  if (change.set_light) set_light_mode(change.light);
  if (change.set_scale) shell.set_ui_scale(change.scale);
  app.applied_light = change.light;
  app.applied_scale = change.scale;
}

void poll_pending_link(LauncherApp& app, Shell& shell, const FrameHooks& hooks) {
  std::optional<std::string> text = take_pending_link(app.paths.dir);
  if (!text) return;
  if (std::optional<DeepLink> link = parse_deep_link(*text)) {
    if (hooks.open_deep_link) hooks.open_deep_link(app, shell, std::move(*link));
  } else {
    log_warn(kTarget, "ignoring the link '{}'", *text);
  }
}

void update(LauncherApp& app, Shell& shell, const FrameHooks& hooks) {
  app.ui_thread.check();
  if (app.worker) app.worker->picture_bounds->set(shell.picture_bounds());
  if (hooks.handle_worker_events) hooks.handle_worker_events(app, shell);
  // One copy of the installed apps for the whole frame, taken only when the
  // worker or the engine changed them: timers, panels, dialogs and actions
  // all read it.
  const FrameInstalled installed(app);
  const double t = shell.time();

  const PeriodicCheck check =
      periodic_check(t, app.last_update_check, app.worker.has_value(), app.jobs.empty());
  if (check.start_check) start_update_check(app);
  if (check.record_time) app.last_update_check = t;

  if (timer_due(t, app.last_running_refresh, kRunningRefreshPeriod)) {
    app.last_running_refresh = t;
    refresh_running_apps(app);
  }
  if (timer_due(t, app.last_link_poll, kLinkPollPeriod)) {
    app.last_link_poll = t;
    poll_pending_link(app, shell, hooks);
  }
  if (timer_due(t, app.last_slow_tick, kSlowTickPeriod)) {
    app.last_slow_tick = t;
    if (app.settings.theme == Theme::System) apply_theme_and_scale(app, shell);
    if (app.catalog && schedule_due(app.settings, app.paths)) {
      // The day is taken now; the small write goes to a thread of its own
      // so the frame never waits for the disk (without one, it is made here).
      auto mark = [paths = app.paths, today = local_now().date] {
        mark_schedule_done(paths, today);
      };
      if (!background_threads().start(mark)) mark();
      log_info(kTarget, "running the scheduled update");
      if (hooks.update_all) hooks.update_all(app, shell, true);
    }
  }

  std::vector<VersionCheckResult> finished;
  poll_version_checks(app.version_checks, finished);
  if (apply_server_versions(app.settings.packages, finished) && hooks.save_settings_with_toast)
    hooks.save_settings_with_toast(app, shell);

  take_result(app.python_scan, [&](const std::map<std::string, Version>& found) {
    if (app.catalog && apply_python_scan(app.settings.packages, *app.catalog, found) &&
        hooks.save_settings_with_toast)
      hooks.save_settings_with_toast(app, shell);
  });

  shell.request_repaint_after(kClockRepaint);

  const CloseDecision close = close_decision(viewport_close_requested(shell), app.jobs.empty(),
                                             app.self_update_running, app.closing);
  if (close.hold_and_cancel) {
    shell.cancel_close();
    for (auto& [id, job] : app.jobs) job.cancel->store(true);
    app.closing = true;
    push_toast(app.toasts, ToastKind::Info, std::string(tr("Closing")),
               std::string(tr("Cancelling running downloads…")));
  }
  if (close.close_now) shell.close();

  if (refresh_key_pressed() && app.worker) start_update_check(app);

  const std::optional<WindowEdge> edge = handle_window_edges(shell);
  // Drawing only collects what the user asked for; it is carried out after
  // everything is drawn, in the order it was asked.
  std::vector<UiAction> actions;
  draw_panels(app, shell, actions);
  draw_dialog_step(app, shell, actions);
  if (hooks.apply_actions) hooks.apply_actions(app, shell, actions);
  // What the actions changed is drawn in the next frame, without waiting for
  // more input.
  if (!actions.empty()) shell.request_repaint();
  show_toasts(app.toasts, kFooterHeight, t);
  draw_outline();
  // The widgets under the band have asked for their own cursors meanwhile;
  // over the band the resize cursor wins.
  if (edge) show_edge_cursor(shell, *edge);
  // What the toolkit's widgets asked for while they were drawn: a spinner
  // turning, a dialog settling its size, a toast running out.
  if (std::optional<double> after = take_ui_repaint_after()) shell.request_repaint_after(*after);
}

std::unique_ptr<ShellApp> create_app(Shell& shell, const Paths& paths, const WindowOptions& options,
                                     LockFile lock, FrameHooks hooks) {
  AppGui gui{&shell.textures(), shell.repaint_handle()};
  auto app = build_app(gui, paths, options, std::move(lock),
                       AppStart{.installed_copy = is_installed_copy(paths)});
  apply_theme_and_scale(*app, shell);
  return std::make_unique<LauncherWindow>(std::move(app), std::move(hooks));
}

}  // namespace kvx
