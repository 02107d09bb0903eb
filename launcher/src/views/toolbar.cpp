/*
 * Computes what the toolbar and the navigation row show and where it goes, as plain values without
 * drawing. The caller measures its labels first and passes the widths in; an absent width or empty
 * tab list leaves that control out of the layout. The exception is sort_combo, which runs a real
 * ImGui combo box inside a rectangle such as the one toolbar_layout gives for it.
 */
#include "launcher/src/views/toolbar.hpp"

#include <algorithm>

#include "core/src/texts.hpp"
#include "ui/src/fonts.hpp"

namespace kvx {

ToolbarState toolbar_state(bool checking, bool has_worker, size_t updatable, bool programs_selected,
                           size_t jobs) {
  ToolbarState s;
  s.spinner = checking && has_worker;
  s.update_all_shown = updatable > 0 && programs_selected;
  // When the button is hidden it also stays disabled with an empty label.
  if (s.update_all_shown) {
    // Every update already has its job once the queue holds as many.
    s.update_all_enabled = jobs < updatable;
    s.update_all_label = tr_fmt("Update all ({})", updatable);
  }
  return s;
}

ToolbarLayout toolbar_layout(float x0, float x1, float cy,
                             std::optional<float> update_all_label_width) {
  ToolbarLayout l;
  l.check = {ImVec2(x0 + 16, cy - 16), ImVec2(x0 + 48, cy + 16)};
  // The button grows to the right with its label, 18 points of padding on each side: a label of 80
  // gives x0 + 62 to x0 + 178.
  if (update_all_label_width)
    l.update_all = {ImVec2(x0 + 62, cy - 16),
                    ImVec2(x0 + 62 + *update_all_label_width + 36, cy + 16)};
  l.list = {ImVec2(x1 - 48, cy - 16), ImVec2(x1 - 16, cy + 16)};
  l.grid = {ImVec2(x1 - 84, cy - 16), ImVec2(x1 - 52, cy + 16)};
  l.search = {ImVec2(x1 - 316, cy - 16), ImVec2(x1 - 96, cy + 16)};
  l.sort = {ImVec2(x1 - 496, cy - 15), ImVec2(x1 - 326, cy + 15)};
  l.sort_caption_right = x1 - 496 - 10;
  return l;
}

NavLayout nav_layout(float x0, float x1, float y0, float y1, const std::vector<NavTabSize>& tabs,
                     std::optional<float> sets_label_width, bool has_choices) {
  NavLayout l;
  const float cy = (y0 + y1) / 2;
  float x = x0 + 10;
  if (!tabs.empty()) {
    float left = x0 + 10;
    float right = left;
    for (const NavTabSize& t : tabs) {
      // A tab is its two text widths plus 52. With x0 = 0, a label of 60 and a count of 8, it
      // spans 10 to 130, the next would start at 132, and after a single tab the divider is at 140
      // and the chips start at 150.
      right = left + t.label + t.count + 52;
      l.tabs.push_back({ImVec2(left, y0), ImVec2(right, y1)});
      left = right + 2;
    }
    l.divider_x = (right + 2) + 8;
    x = (right + 2) + 18;
  }
  float right_limit = x1 - 16;
  if (sets_label_width) {
    const float w = *sets_label_width + 36;
    l.sets = PlacedRect{ImVec2(right_limit - w, cy - 14), ImVec2(right_limit, cy + 14)};
    // Sets is placed before the chips because it moves their right limit: its width and a 12-point
    // gap come off the room that the 80-point test below sees.
    right_limit = right_limit - w - 12;
  }
  if (has_choices && right_limit - x >= 80)
    l.chips = PlacedRect{ImVec2(x, y0 + 1), ImVec2(right_limit, y1 - 1)};
  return l;
}

SortMode sort_combo(const PlacedRect& rect, SortMode current) {
  SortMode chosen = current;
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(rect.min);
  const float font_size = ImGui::GetFontSize();
  // ImGui derives the combo's height from font size plus twice the vertical padding, so this
  // padding makes it fill the rectangle's height.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                      ImVec2(10, std::max((rect.height() - font_size) / 2, 0.0f)));
  ImGui::SetNextItemWidth(rect.width());
  const std::string label(sort_mode_label(current));
  if (ImGui::BeginCombo("##kvx-sort", label.c_str())) {
    for (SortMode mode : {SortMode::NameAsc, SortMode::NameDesc, SortMode::RecentlyUpdated}) {
      if (ImGui::Selectable(std::string(sort_mode_label(mode)).c_str(), mode == current))
        chosen = mode;
    }
    ImGui::EndCombo();
  }
  ImGui::PopStyleVar();
  ImGui::SetCursorScreenPos(cursor);
  return chosen;
}

}  // namespace kvx
