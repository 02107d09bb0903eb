// The window shell: one top-level window with its GUI context, renderer and
// event loop, on which the launcher's window is drawn frame by frame.
//
// The UI thread sleeps until something happens (input, a wake-up from
// another thread) or until the next repaint that a screen asked for is due,
// so an idle window costs next to no CPU. Other threads never draw; they
// ask for a repaint through the shell's repaint handle.
//
// Sizes are given in points: the GUI context works in points (the
// toolkit's fonts are baked at points × pixel_scale() pixels, and the input
// is turned into points every frame), where a point is pixel_scale() pixels:
// the interface scale times the monitor's content scale.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/error.hpp"
#include "ui/src/images.hpp"
#include "ui/src/pending.hpp"
#include "ui/src/textures.hpp"

namespace kvx {

// The edge or corner a resize starts from.
enum class ResizeDirection { North, South, East, West, NorthEast, NorthWest, SouthEast, SouthWest };

// The pointer's shape over the window.
enum class CursorKind {
  Default,
  PointingHand,
  Text,
  ResizeHorizontal,
  ResizeVertical,
  ResizeNwSe,  // diagonal: north-west / south-east
  ResizeNeSw,  // diagonal: north-east / south-west
  Move,
  NotAllowed,
};

// The GUI toolkit's cursor (an ImGuiMouseCursor) for a kind: what
// set_cursor asks the toolkit for.
int toolkit_cursor(CursorKind cursor);

struct ShellOptions {
  std::string title{};
  // The window's class and instance name on X11 (what desktop files and
  // window rules match).
  std::string app_id{};
  // Inner size at start and the smallest inner size, in points.
  float width = 800;
  float height = 600;
  float min_width = 0;
  float min_height = 0;
  // Without decorations the window has no system title bar and frame.
  bool decorated = true;
  // Centred on the primary monitor's work area at start.
  bool centered = false;
  // Not premultiplied RGBA; none: the system's default icon.
  std::optional<RgbaImage> icon{};
  // Points to pixels, before the monitor's content scale.
  float ui_scale = 1.0f;
  // When set, this file is written once the first frame is on screen; it
  // holds that moment as Unix time in seconds (for start-up measurements).
  std::filesystem::path first_frame_file{};
};

// What a screen may ask of the window during a frame. Only the methods
// marked thread-safe may be called outside the UI thread. run_shell gives
// the real window's shell; frames can also run on a shell without a window
// (drawing tests and benchmarks), which is why this is an interface.
class Shell {
 public:
  virtual ~Shell() = default;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Seconds since the window opened: the input time of the frame.
  virtual double time() const = 0;
  // 0 for the first frame.
  virtual std::uint64_t frame_number() const = 0;

  // Another frame as soon as possible, or after `seconds` at the latest.
  // Without a request the next frame comes with the next input.
  virtual void request_repaint() = 0;
  virtual void request_repaint_after(double seconds) = 0;
  // A request for a new frame from any thread (thread-safe; harmless once
  // the window is gone).
  virtual RepaintRequest repaint_handle() const = 0;
  // Brings the window to the front from any thread: restored when
  // minimised, shown, raised and focused in the next frame (thread-safe;
  // harmless once the window is gone).
  virtual std::function<void()> focus_handle() const = 0;

  // A close was asked for in this frame (the window's own close, the
  // window manager, or request_close in the previous frame). Unless
  // cancel_close is called during the frame, the window closes after it.
  virtual bool close_requested() const = 0;
  virtual void cancel_close() = 0;
  // Asks for a close that the next frame sees as close_requested.
  virtual void request_close() = 0;
  // Closes the window after this frame, whatever else was asked.
  virtual void close() = 0;

  // The window manager's own move or resize, started at the pointer while
  // the primary button is held; where no window manager does that, the
  // shell follows the pointer itself until the button is released. The
  // press is the move's: from the call until the release the widgets see
  // the primary button up.
  virtual void begin_move() = 0;
  virtual void begin_resize(ResizeDirection direction) = 0;
  virtual bool maximized() const = 0;
  virtual void toggle_maximized() = 0;
  virtual void minimize() = 0;

  // The pointer's shape for this frame (the GUI toolkit's own choice
  // otherwise).
  virtual void set_cursor(CursorKind cursor) = 0;

  virtual std::string clipboard_text() const = 0;
  virtual void set_clipboard_text(std::string_view text) = 0;

  // The renderer's textures, for images drawn by the screens.
  virtual TextureManager& textures() = 0;

  // The interface scale; the font atlas is rebuilt at the new scale before
  // the next frame.
  virtual void set_ui_scale(float scale) = 0;
  virtual float ui_scale() const = 0;
  // Pixels per point: the interface scale times the monitor content scale.
  virtual float pixel_scale() const = 0;

  // The largest picture the window can show whole: the renderer's largest
  // texture side, no larger than the screen. Pictures are scaled down to it
  // before they reach the renderer.
  virtual ImageFit picture_bounds() const { return kDefaultPictureBounds; }

 protected:
  Shell() = default;
};

// One window's program: drawn once per frame on the UI thread.
class ShellApp {
 public:
  virtual ~ShellApp() = default;
  virtual void update(Shell& shell) = 0;
  // Called once after the last frame, while the window still exists.
  virtual void on_exit(Shell&) {}
};

using ShellAppCreator = std::function<std::unique_ptr<ShellApp>(Shell&)>;

// Opens the window, builds the app with `creator` once the window and its
// renderer exist, and runs frames until the window closes. An error, with
// the window system's or renderer's own text, when the window cannot be
// opened (no display, no OpenGL context); the creator is then never called.
Status run_shell(const ShellOptions& options, const ShellAppCreator& creator);

// ---- Decisions of the shell, kept apart so that tests can call them ------

struct WindowRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const WindowRect&, const WindowRect&) = default;
};

// A window's start size and smallest size, in pixels.
struct WindowSizes {
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  friend bool operator==(const WindowSizes&, const WindowSizes&) = default;
};

// The sizes of a window that opens in `work_area` (the monitor's area
// without panels): the sizes in points times the pixel scale (the interface
// scale times the monitor's content scale, which follows the desktop's font
// DPI), each side never larger than the work area, so that the whole
// window, its title bar and Close button fit on the screen. A minimum of 0
// stays 0 (none); an empty work area (none known) limits nothing.
WindowSizes fit_window_sizes(float width, float height, float min_width, float min_height,
                             float pixel_scale, const WindowRect& work_area);

// The top-left corner that centres a window of the given size in the area.
std::pair<int, int> centered_position(const WindowRect& area, int width, int height);

// A move or resize followed by hand: the window's rectangle when the
// pointer has moved by (dx, dy) since the press, given the rectangle at the
// press. A resize never makes the window smaller than the minimum; the
// opposite edge stays where it was. `resize` none: a move.
WindowRect follow_pointer(const WindowRect& start, std::optional<ResizeDirection> resize, int dx,
                          int dy, int min_width, int min_height);

// A mouse button's press or release, with where the pointer was when it
// happened (the window's pixels).
struct PointerButtonEvent {
  int button = 0;
  bool down = false;
  double x = 0;
  double y = 0;
};

// What a frame's mouse input is: where the pointer is and which buttons are
// down.
struct PointerInput {
  double x = 0;
  double y = 0;
  std::array<bool, 5> down{};
};

// The mouse input of the next frame. The toolkit reads the pointer's place
// and the buttons once, when a frame starts. A frame that comes late (a busy
// machine, a slow frame before it) would see a press, its release and the
// move away after them only as they are at its start: the click lands where
// the pointer went afterwards, or is lost. So while button events wait
// (`pending`, oldest first), each frame takes the oldest one, with the
// pointer where it happened and the other buttons as the events so far left
// them (`shown`: the buttons as the last frame had them); with none waiting,
// the frame has `now`, the pointer and buttons as they are. `shown` becomes
// what the frame gets.
PointerInput next_pointer_input(std::deque<PointerButtonEvent>& pending, std::array<bool, 5>& shown,
                                const PointerInput& now);

// How long the UI thread may sleep: until `next_due` (seconds on the shell's
// clock; infinity: no repaint asked for), never negative. None: until the
// next event.
std::optional<double> wait_before_frame(double now, double next_due);

}  // namespace kvx
