// A private X display for tests of the real window: Xvfb on a display
// number it picks itself, openbox as the window manager, real X input
// through xdotool and screenshots through ImageMagick's import, kept as
// test artefacts under <build>/test-artefacts.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/run_program.hpp"
#include "testing/window_session.hpp"

namespace kvx::testing {

// The window's place and inner size on the screen, as xdotool gives it.
using XGeometry = WindowGeometry;

class XSession {
 public:
  struct Options {
    bool window_manager = true;
    int width = 1600;
    int height = 1000;
  };
  // Starts the display and, when asked, the window manager, and waits until
  // both are ready (a few seconds at most). ok() tells whether they are.
  XSession();
  explicit XSession(Options options);
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  bool ok() const { return ok_; }
  // Why the session could not start.
  const std::string& problem() const { return problem_; }
  // ":N"
  const std::string& display() const { return display_; }

  // `env` with this session's DISPLAY.
  std::map<std::string, std::string> env(std::map<std::string, std::string> env) const;
  // Runs an X client (xdotool, xprop, import) on this display.
  Outcome run(const std::string& program, const std::vector<std::string>& args) const;

  // The first window of the class once it is mapped; none after `limit`.
  std::optional<std::string> wait_for_window(const std::string& window_class,
                                             std::chrono::milliseconds limit) const;
  // The window's position and inner size on the screen.
  std::optional<XGeometry> geometry(const std::string& window) const;
  // The window manager's active window; empty when none.
  std::string active_window() const;
  // A window property as xprop prints it.
  std::string property(const std::string& window, const std::string& name) const;

  // Real input: the pointer moves, presses and releases; keys by X name.
  void mouse_move(int x, int y) const;
  void mouse_down(int button = 1) const;
  void mouse_up(int button = 1) const;
  void key(const std::string& name) const;

  // Asks the window manager to maximise the window or restore it (the
  // EWMH _NET_WM_STATE message, as a title bar's double click would).
  bool set_maximized(const std::string& window, bool maximized) const;
  // Asks the window manager to close the window (the EWMH
  // _NET_CLOSE_WINDOW message): it sends the window WM_DELETE_WINDOW, as
  // its own close button or Alt+F4 does.
  bool close_window(const std::string& window) const;
  // The name of the cursor shown now (such as "left_side" while the window
  // manager resizes from the left edge); empty when it has none.
  std::string cursor_name() const;

  // Saves a screenshot of the screen (or of one window) as
  // <build>/test-artefacts/<name>.png; its path, empty when it failed.
  std::filesystem::path screenshot(const std::string& name,
                                   const std::optional<std::string>& window = {}) const;

 private:
  bool start_display(const Options& options);
  bool start_window_manager();

  bool ok_ = false;
  std::string problem_;
  std::string display_;
  std::filesystem::path home_;
  pid_t xvfb_ = -1;
  pid_t wm_ = -1;
};

}  // namespace kvx::testing
