// The desktop that the real window's tests drive: on Linux a private X
// display with openbox (testing/xsession.hpp), driven with xdotool; on
// Windows the desktop the test program runs on (under Wine the prefix's own
// display), driven with the system's input (SendInput). Positions are the
// screen's pixels; a window is named by an id as text (its X id, or its
// HWND as a number).
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/background_program.hpp"
#include "testing/test_artefacts.hpp"
#include "ui/src/images.hpp"

namespace kvx::testing {

// A window's inner area on the screen.
struct WindowGeometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// An edge or corner of a window, where a press resizes it.
enum class Edge { Left, Right, Top, Bottom, TopLeft, TopRight, BottomLeft, BottomRight };

class WindowSession {
 public:
  // Starts what the desktop needs (on Linux the display and its window
  // manager) and waits until it is ready; ok() tells whether it is.
  WindowSession();
  ~WindowSession();
  WindowSession(const WindowSession&) = delete;
  WindowSession& operator=(const WindowSession&) = delete;

  bool ok() const;
  // Why the desktop could not start.
  std::string problem() const;

  // `env` with what a program needs to show its window here.
  std::map<std::string, std::string> env(std::map<std::string, std::string> env) const;

  // The launcher's window, started as `program`, once it is shown; none
  // after `limit`.
  std::optional<std::string> wait_for_window(const BackgroundProgram& program,
                                             std::chrono::milliseconds limit) const;
  // Gives the window the focus (and waits until it has it).
  void activate(const std::string& window) const;
  std::optional<WindowGeometry> geometry(const std::string& window) const;
  // Sets the window's inner size and waits until it has it.
  bool resize(const std::string& window, int width, int height) const;
  // Asks the window to close as its close button or the window manager
  // does.
  bool close(const std::string& window) const;
  // Whether a window of the launcher is shown now.
  bool shown(const BackgroundProgram& program) const;
  // The launcher's windows shown now, of whichever process.
  std::vector<std::string> launcher_windows() const;

  // The part of the screen that windows are placed in and maximised to.
  std::optional<WindowGeometry> work_area() const;
  // The window manager's states: minimised, maximised (or restored), and
  // the window that has the focus. The requests return once asked; the
  // state follows soon after.
  bool minimize(const std::string& window) const;
  bool minimized(const std::string& window) const;
  bool set_maximized(const std::string& window, bool maximized) const;
  bool active(const std::string& window) const;
  // Whether the window manager (on Windows the system's size loop) is
  // sizing the window from `edge` now: the window has handed it the press
  // on that edge, and it follows the pointer until the release.
  bool sizing_from(const std::string& window, Edge edge) const;

  // Real input: the pointer moves, the primary button, keys by X name
  // ("Escape", "ctrl+f", "BackSpace"), text and the wheel.
  void mouse_move(int x, int y) const;
  void mouse_down() const;
  void mouse_up() const;
  void key_down(const std::string& key) const;
  void key_up(const std::string& key) const;
  void type(const std::string& text) const;
  void scroll(int clicks, bool down) const;

  // The window's pixels; empty when they cannot be read.
  RgbaImage capture(const std::string& window) const;
  // Saves the window (or the whole screen) as
  // <build>/test-artefacts/<name>.png; its path, empty when it failed.
  std::filesystem::path screenshot(const std::string& name,
                                   const std::optional<std::string>& window = {}) const;
  // The text on the clipboard; empty when none.
  std::string clipboard() const;

  // The system's own part (on Linux the X display), for tests of one
  // system's window alone.
  struct State;
  State& os() const { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

}  // namespace kvx::testing
