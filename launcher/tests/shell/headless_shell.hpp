// A shell without a window, for frames of the launcher's window run in a
// headless ImGui context (drawing tests, the frame benchmark). Its clock and
// frame number are set by the caller; everything the frame asks of it is
// recorded for the caller to read back.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "launcher/src/shell/shell.hpp"

namespace kvx::testing {

// Textures that live nowhere: every image gets a new number.
class NullUploader final : public TextureUploader {
 public:
  TextureId create_texture(std::string_view, const ColorImage&, const TextureOptions&) override {
    return ++last_;
  }
  void free_texture(TextureId) noexcept override {}

 private:
  TextureId last_ = 0;
};

class HeadlessShell final : public Shell {
 public:
  // ---- Set by the caller ----
  double now = 0.0;
  std::uint64_t frame = 0;
  bool close_asked = false;  // close_requested of the next frame
  bool is_maximized = false;

  // ---- Recorded during the frames ----
  double repaint_after = std::numeric_limits<double>::infinity();  // the earliest asked for
  int repaints = 0;
  bool close_cancelled = false;
  bool closed = false;
  std::vector<ResizeDirection> resizes{};
  int moves = 0;
  int close_requests = 0;
  int minimizes = 0;
  std::optional<CursorKind> cursor{};  // of the last frame
  std::string clipboard{};

  // Before each frame: what the frame asked for last time is forgotten.
  void begin_frame() {
    repaint_after = std::numeric_limits<double>::infinity();
    cursor.reset();
    close_cancelled = false;
    closed = false;
  }
  // After each frame: the next frame number, and a request_close becomes
  // the next frame's close request.
  void end_frame() {
    ++frame;
    close_asked = close_pending_;
    close_pending_ = false;
  }

  double time() const override { return now; }
  std::uint64_t frame_number() const override { return frame; }
  void request_repaint() override { ++repaints; }
  void request_repaint_after(double seconds) override {
    repaint_after = std::min(repaint_after, seconds);
  }
  RepaintRequest repaint_handle() const override {
    return [] {};
  }
  std::function<void()> focus_handle() const override {
    return [] {};
  }
  bool close_requested() const override { return close_asked; }
  void cancel_close() override { close_cancelled = true; }
  void request_close() override {
    close_pending_ = true;
    ++close_requests;
  }
  void close() override { closed = true; }
  void begin_move() override { ++moves; }
  void begin_resize(ResizeDirection direction) override { resizes.push_back(direction); }
  bool maximized() const override { return is_maximized; }
  void toggle_maximized() override { is_maximized = !is_maximized; }
  void minimize() override { ++minimizes; }
  // Asks the toolkit, as the real shell does, so that a cursor a widget
  // sets afterwards wins over this one, as it would on screen.
  void set_cursor(CursorKind kind) override {
    cursor = kind;
    ImGui::SetMouseCursor(toolkit_cursor(kind));
  }
  std::string clipboard_text() const override { return clipboard; }
  void set_clipboard_text(std::string_view text) override { clipboard = std::string(text); }
  TextureManager& textures() override { return textures_; }
  void set_ui_scale(float scale) override { scale_ = scale; }
  float ui_scale() const override { return scale_; }
  float pixel_scale() const override { return scale_; }

 private:
  bool close_pending_ = false;
  float scale_ = 1.0f;
  TextureManager textures_{std::make_shared<NullUploader>()};
};

}  // namespace kvx::testing
