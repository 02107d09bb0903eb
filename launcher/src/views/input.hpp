// The input the window reacts to beyond its widgets: its only keyboard
// shortcuts (F5, Ctrl+F, Escape, and the arrow keys inside the gallery),
// pointer clicks, and the resize band along the edges of the undecorated
// window.
#pragma once

#include <optional>

namespace kvx {

// ---- Keys and pointer, for the current frame --------------------------------
// A key counts as pressed when it went down in this frame, auto-repeat
// included; several presses in one frame count as one. Modifiers are only
// tested where named.

bool refresh_key_pressed();      // F5
bool search_shortcut_pressed();  // Ctrl+F
bool escape_pressed();
bool arrow_left_pressed();
bool arrow_right_pressed();

enum class PointerButton { Primary = 0, Secondary = 1, Middle = 2 };
// A release of the button in this frame that completed a click (the pointer
// did not travel further than the drag threshold while the button was down).
bool pointer_button_clicked(PointerButton button);
// A release of the button in this frame that completed a double click.
bool pointer_button_double_clicked(PointerButton button);

// ---- Window edges ------------------------------------------------------------

// The width of the resize band inside each edge of the window, in points.
inline constexpr float kResizeBand = 5.0f;

// Where on the window's border the pointer is.
enum class WindowEdge { Left, Right, Top, Bottom, TopLeft, TopRight, BottomLeft, BottomRight };

// The pointer cursor shown over an edge.
enum class EdgeCursor { ResizeHorizontal, ResizeVertical, ResizeNwSe, ResizeNeSw };

struct WindowBounds {
  float left = 0.0f, top = 0.0f, right = 0.0f, bottom = 0.0f;
};

// The edge under the pointer at (x, y), each bound included; none inside
// the band's inner limit. The left and right edges come first, with their
// corners.
std::optional<WindowEdge> window_edge_at(const WindowBounds& window, float x, float y);

EdgeCursor edge_cursor(WindowEdge edge);

// What the band does with the pointer in one frame. Over the band its resize
// cursor is shown, whatever lies under it; a press of the primary button
// there starts a resize and is the band's alone: no widget under the band
// sees it, nor its release. A maximised window has no band; nor has an
// unknown pointer (outside the window).
struct BandInput {
  std::optional<WindowEdge> edge{};  // where the pointer is: its cursor and resize
  bool take_press = false;           // the primary press of this frame starts a resize
  friend bool operator==(const BandInput&, const BandInput&) = default;
};
BandInput band_input(const WindowBounds& window, bool pointer_known, float x, float y,
                     bool maximized, bool primary_pressed);

// Hides the primary pointer button from every widget for the rest of this
// frame: no press, no hold and no release. The button then counts as having
// been up in this frame, so that the release that ends a press taken this
// way is no release either (the window shell keeps the button up until
// then).
void hide_primary_button();

}  // namespace kvx
