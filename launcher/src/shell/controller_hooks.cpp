/*
 * Fills the table of callbacks through which the frame reaches the controller, wrapping the shell
 * in a ShellGui for one call where the controller needs it.
 */
#include "launcher/src/shell/controller_hooks.hpp"

#include "launcher/src/controller/actions.hpp"
#include "launcher/src/controller/events.hpp"
#include "launcher/src/controller/jobs.hpp"

namespace kvx {

FrameHooks controller_hooks() {
  FrameHooks hooks;
  hooks.handle_worker_events = [](LauncherApp& app, Shell& shell) {
    ShellGui gui(app, shell);
    handle_worker_events(app, gui);
  };
  hooks.update_all = [](LauncherApp& app, Shell&, bool forced) { update_all(app, forced); };
  hooks.save_settings_with_toast = [](LauncherApp& app, Shell&) { save_settings_with_toast(app); };
  hooks.open_deep_link = [](LauncherApp& app, Shell& shell, DeepLink link) {
    ShellGui gui(app, shell);
    open_deep_link(app, gui, std::move(link));
  };
  hooks.apply_actions = [](LauncherApp& app, Shell& shell, std::vector<UiAction>& actions) {
    ShellGui gui(app, shell);
    // Each action is moved from but stays in the vector, so update() still finds the list
    // non-empty afterwards and asks for a repaint.
    for (UiAction& action : actions) apply_action(app, gui, std::move(action));
  };
  return hooks;
}

}  // namespace kvx
