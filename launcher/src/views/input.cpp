/*
 * Answers per-frame questions about keys and clicks from ImGui's input state, and works out which
 * resize edge lies under the pointer. The key and click queries and hide_primary_button first
 * check for a current ImGui context, without which there is no input state to read. band_input
 * builds on window_edge_at and decides whether a press belongs to the resize band.
 * hide_primary_button then clears the button in ImGui's shared state, so it affects only widgets
 * that run after it in the frame.
 */
#include "launcher/src/views/input.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>

namespace kvx {

namespace {

// The shell feeds Dear ImGui the window system's key codes, so the keys
// without a named slot in ImGui are asked for by those codes.
bool key_pressed(int key) {
  return ImGui::GetCurrentContext() && ImGui::IsKeyPressed(key, true);
}

bool named_key_pressed(ImGuiKey_ key) {
  return ImGui::GetCurrentContext() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), true);
}

}  // namespace

bool refresh_key_pressed() {
  return key_pressed(GLFW_KEY_F5);
}

bool search_shortcut_pressed() {
  // Ctrl is read at the moment of the call, so an auto-repeat of a held F counts as soon as Ctrl
  // joins it.
  return key_pressed(GLFW_KEY_F) && ImGui::GetIO().KeyCtrl;
}

bool escape_pressed() {
  return named_key_pressed(ImGuiKey_Escape);
}
bool arrow_left_pressed() {
  return named_key_pressed(ImGuiKey_LeftArrow);
}
bool arrow_right_pressed() {
  return named_key_pressed(ImGuiKey_RightArrow);
}

bool pointer_button_clicked(PointerButton button) {
  if (!ImGui::GetCurrentContext()) return false;
  const ImGuiIO& io = ImGui::GetIO();
  const int b = static_cast<int>(button);
  // Both sides are squared, which saves a square root. With a threshold of 6 the limit is 36: a
  // drag of 5 gives 25 and is a click, one of exactly 6 is not.
  return io.MouseReleased[b] &&
         io.MouseDragMaxDistanceSqr[b] < io.MouseDragThreshold * io.MouseDragThreshold;
}

bool pointer_button_double_clicked(PointerButton button) {
  if (!ImGui::GetCurrentContext()) return false;
  const ImGuiIO& io = ImGui::GetIO();
  const int b = static_cast<int>(button);
  // The last click count outlives the press, so it can still be read on the release. A third quick
  // click makes it 3, which is no double click.
  return pointer_button_clicked(button) && io.MouseClickedLastCount[b] == 2;
}

std::optional<WindowEdge> window_edge_at(const WindowBounds& w, float x, float y) {
  const bool top = y <= w.top + kResizeBand;
  const bool bottom = y >= w.bottom - kResizeBand;
  // In a window from 0 to 800 by 0 to 600, x = 5 is still on the left edge and x = 6 is not; (3,
  // 597) gives BottomLeft because 597 >= 595. Where the window is narrower than two bands, left
  // wins over right and top over bottom.
  if (x <= w.left + kResizeBand) {
    if (top) return WindowEdge::TopLeft;
    if (bottom) return WindowEdge::BottomLeft;
    return WindowEdge::Left;
  }
  if (x >= w.right - kResizeBand) {
    if (top) return WindowEdge::TopRight;
    if (bottom) return WindowEdge::BottomRight;
    return WindowEdge::Right;
  }
  if (top) return WindowEdge::Top;
  if (bottom) return WindowEdge::Bottom;
  return std::nullopt;
}

EdgeCursor edge_cursor(WindowEdge edge) {
  switch (edge) {
    case WindowEdge::Left:
    case WindowEdge::Right:
      return EdgeCursor::ResizeHorizontal;
    case WindowEdge::Top:
    case WindowEdge::Bottom:
      return EdgeCursor::ResizeVertical;
    case WindowEdge::TopLeft:
    case WindowEdge::BottomRight:
      return EdgeCursor::ResizeNwSe;
    case WindowEdge::TopRight:
    case WindowEdge::BottomLeft:
      return EdgeCursor::ResizeNeSw;
  }
  // The switch handles all eight edges; this line only serves a value outside the enumeration.
  return EdgeCursor::ResizeHorizontal;
}

BandInput band_input(const WindowBounds& window, bool pointer_known, float x, float y,
                     bool maximized, bool primary_pressed) {
  BandInput input;
  if (maximized || !pointer_known) return input;
  input.edge = window_edge_at(window, x, y);
  input.take_press = input.edge.has_value() && primary_pressed;
  return input;
}

void hide_primary_button() {
  if (!ImGui::GetCurrentContext()) return;
  ImGuiIO& io = ImGui::GetIO();
  constexpr int b = ImGuiMouseButton_Left;
  io.MouseDown[b] = false;
  io.MouseClicked[b] = false;
  io.MouseDoubleClicked[b] = false;
  io.MouseClickedCount[b] = 0;
  io.MouseReleased[b] = false;
  // "Up" in this frame: the next frame sees neither a release nor a press
  // while the button stays hidden.
  io.MouseDownDuration[b] = -1.0f;
  io.MouseDownDurationPrev[b] = -1.0f;
}

}  // namespace kvx
