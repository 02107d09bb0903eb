// Painting helpers shared by the app views' source files: texts laid out on
// one row as written (no capitals, no letter spacing), widgets placed at a
// rectangle without moving the layout cursor, and the rounding of layout
// values to the 1/32 point the layout works in.
#pragma once

#include <cmath>
#include <string>
#include <string_view>

#include <imgui.h>

#include "ui/src/fonts.hpp"
#include "ui/src/widgets.hpp"

namespace kvx::view {

// The text on one row as written.
inline Galley line_galley(std::string_view text, FontRef font, Color color) {
  Galley g;
  g.rows.emplace_back(text);
  g.font = font;
  g.color = color;
  g.size = ImVec2(row_width(text, font, 0), font.size);
  return g;
}

// Rounds to the layout's 1/32 point.
inline float round_32(float v) {
  return std::round(v * 32.0f) / 32.0f;
}

inline ImVec2 center_of(ImVec2 min, ImVec2 max) {
  return ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2);
}

// Runs an interaction placed at min..max and puts the layout cursor back,
// so that placed widgets never move the content that follows them.
class CursorKeeper {
 public:
  CursorKeeper() : pos_(ImGui::GetCursorScreenPos()) {}
  ~CursorKeeper() { ImGui::SetCursorScreenPos(pos_); }
  CursorKeeper(const CursorKeeper&) = delete;
  CursorKeeper& operator=(const CursorKeeper&) = delete;

 private:
  ImVec2 pos_;
};

}  // namespace kvx::view
