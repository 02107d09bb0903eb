// The controller as the frame calls it: the shell seen through GuiContext,
// and the frame's hooks wired to the worker events, update-all, the settings
// save, links and the app a closing document returns to.
#pragma once

#include "launcher/src/controller/gui_context.hpp"
#include "launcher/src/shell/frame_window.hpp"
#include "launcher/src/shell/shell.hpp"

namespace kvx {

class ShellGui : public GuiContext {
 public:
  ShellGui(LauncherApp& app, Shell& shell) : app_(app), shell_(shell) {}
  double input_time() const override { return shell_.time(); }
  TextureManager& textures() override { return shell_.textures(); }
  void set_clipboard(std::string_view text) override { shell_.set_clipboard_text(text); }
  void close_window() override { shell_.request_close(); }
  void focus_window() override { shell_.focus_handle()(); }
  void apply_theme_and_scale() override { kvx::apply_theme_and_scale(app_, shell_); }

 private:
  LauncherApp& app_;
  Shell& shell_;
};

FrameHooks controller_hooks();

}  // namespace kvx
