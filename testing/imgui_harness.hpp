// A headless ImGui context for drawing tests: the program's real fonts, a
// display size, injected mouse and keys, frames run on demand, and what the
// last frame drew, read back from its draw lists. No window and no GL: the
// font atlas is built in memory and given a dummy texture id.
//
// Typical use:
//
//   ImGuiHarness ui;                        // 1180 × 720 points, scale 1
//   auto body = [&] { clicked |= button("Install", ButtonStyle::plain()).clicked; };
//   ui.click({40, 16}, body);               // hover, press, release: four frames
//   EXPECT_TRUE(clicked);
//   auto label = ui.find_text("INSTALL");   // what the last frame drew
//   ASSERT_TRUE(label);  EXPECT_NEAR(label->min.x, ..., 1);
//
// frame_in_window runs the body inside a borderless window that covers the
// display with no padding, so the layout cursor starts at (0, 0); frame runs
// it bare (the body opens its own windows). The look is the program's own:
// install_fonts' fonts and dark style (call set_light_mode to switch).
//
// Keys use GLFW's key codes, as the real window's backend does: the body
// asks ImGui::IsKeyPressed(GLFW_KEY_F5) in tests and in the program alike,
// and ImGui's own keys (Tab, arrows, Enter, Ctrl+A ...) are mapped the same
// way. Time advances by delta_time per frame (1/60 s unless set).
//
// Several harnesses may live at once; each frame makes its own context
// current. All harnesses of one scale share one font atlas, built once.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

namespace kvx::testing {

// One run of glyphs that the frame drew in one font, colour and row.
struct DrawnText {
  std::string text;     // spaces restored from the gaps between glyphs
  ImVec2 min{}, max{};  // the glyph quads' bounds
  ImU32 color = 0;
  const ImFont* font = nullptr;
  float size = 0;  // the size in points it was drawn at
};

// One vertex of a shape (anything that is not a glyph).
struct DrawnVertex {
  ImVec2 pos{};
  ImU32 color = 0;
};

class ImGuiHarness {
 public:
  explicit ImGuiHarness(ImVec2 display = ImVec2(1180, 720), float scale = 1);
  ~ImGuiHarness();
  ImGuiHarness(const ImGuiHarness&) = delete;
  ImGuiHarness& operator=(const ImGuiHarness&) = delete;

  ImGuiContext* context() const { return context_; }
  ImGuiIO& io();
  // Makes this harness's context current (frames do it themselves).
  void make_current();

  // ---- Frames ----
  using Body = std::function<void()>;
  // NewFrame, body, Render. The draw data stays readable until the next
  // frame.
  void frame(const Body& body);
  // The same inside a full-display borderless window named "harness" with
  // no padding.
  void frame_in_window(const Body& body);
  void frames(int count, const Body& body);
  void set_delta_time(float seconds);
  double time() const;  // ImGui's clock: the sum of the frames' delta times

  // ---- Input, applied from the next frame on ----
  void move_mouse(ImVec2 pos);
  void mouse_down(int button = 0);
  void mouse_up(int button = 0);
  void key_down(int glfw_key);
  void key_up(int glfw_key);
  void set_modifiers(bool ctrl, bool shift, bool alt, bool super = false);
  void type_text(std::string_view utf8);
  // Moves to `pos` and clicks with the primary button, running the body in
  // a window each frame: two frames hovering (ImGui finds hovered windows
  // from the previous frame), one pressed, one released.
  void click(ImVec2 pos, const Body& body);
  // Presses and releases a key, one frame each.
  void press_key(int glfw_key, const Body& body);

  // ---- What the last frame drew ----
  std::vector<DrawnText> texts() const;
  // The first run whose text equals `text`.
  std::optional<DrawnText> find_text(std::string_view text) const;
  // Every run's text, joined with " | ", for failure messages.
  std::string all_text() const;
  std::vector<DrawnVertex> shape_vertices() const;
  // Bounds of the shape vertices of exactly this colour; none when absent.
  // They include ImGui's anti-aliasing fringe: up to 1.5 points beyond the
  // shape for lines and outlines, half a point for fills.
  std::optional<std::pair<ImVec2, ImVec2>> color_bounds(ImU32 color) const;
  // Whether any shape vertex inside min..max has exactly this colour.
  bool has_color_in(ImU32 color, ImVec2 min, ImVec2 max) const;
  // The cursor the last frame asked for.
  ImGuiMouseCursor mouse_cursor() const { return cursor_; }

 private:
  ImGuiContext* context_ = nullptr;
  ImFontAtlas* atlas_ = nullptr;
  float scale_ = 1;
  ImGuiMouseCursor cursor_ = ImGuiMouseCursor_Arrow;
};

}  // namespace kvx::testing
