// What the window's controller asks of the window shell while it applies
// worker events and UI actions: the input clock, the texture registry, the
// clipboard and closing the window. The frame hands the shell in through
// this interface, so that the controller's decisions run in tests without a
// display.
#pragma once

#include <string_view>

#include "ui/src/textures.hpp"

namespace kvx {

class GuiContext {
 public:
  virtual ~GuiContext() = default;
  // The GUI toolkit's input time: seconds since the window opened.
  virtual double input_time() const = 0;
  virtual TextureManager& textures() = 0;
  virtual void set_clipboard(std::string_view text) = 0;
  // Closes the window at the end of this frame; the frame's close handling
  // (jobs still running, the helper at exit) runs as for any close.
  virtual void close_window() = 0;
  // Gives the window the input focus (a link opened from outside).
  virtual void focus_window() = 0;
  // Applies the settings' theme and interface scale at once, as the frame
  // does before its first frame.
  virtual void apply_theme_and_scale() = 0;
};

}  // namespace kvx
