// The toolbar and the navigation row: the two strips under the title bar.
// The toolbar holds the check-for-updates button (a spinner while a check
// runs), "Update all ({})", the grid/list toggle, the search field and the
// sort choice; the navigation row one tab per app group with its count, the
// category chips of the selected group and the "Sets" button.
//
// The geometry and the states are plain functions; the panel bodies that
// draw them are in panels.hpp.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "launcher/src/foundation/settings.hpp"
#include "launcher/src/views/placed_buttons.hpp"

namespace kvx {

// What the toolbar shows of the check and update-all buttons.
struct ToolbarState {
  bool spinner = false;           // a check runs: spinner instead of the button
  bool update_all_shown = false;  // there is something to update, in Programs
  bool update_all_enabled = false;
  std::string update_all_label{};  // "Update all ({})"
  friend bool operator==(const ToolbarState&, const ToolbarState&) = default;
};
ToolbarState toolbar_state(bool checking, bool has_worker, size_t updatable, bool programs_selected,
                           size_t jobs);

// Where the toolbar's controls go in a toolbar from x0 to x1 with vertical
// centre cy; `update_all_label_width` when the button is shown.
struct ToolbarLayout {
  PlacedRect check{};
  std::optional<PlacedRect> update_all{};
  PlacedRect grid{}, list{};
  PlacedRect search{};
  PlacedRect sort{};
  float sort_caption_right = 0;
  friend bool operator==(const ToolbarLayout&, const ToolbarLayout&) = default;
};
ToolbarLayout toolbar_layout(float x0, float x1, float cy,
                             std::optional<float> update_all_label_width);

// One tab of the navigation row: its label's and its count's widths.
struct NavTabSize {
  float label = 0;
  float count = 0;
};

struct NavLayout {
  std::vector<PlacedRect> tabs{};     // one per tab, or none without tabs
  std::optional<float> divider_x{};   // after the last tab
  std::optional<PlacedRect> sets{};   // the "Sets" button
  std::optional<PlacedRect> chips{};  // the category strip
  friend bool operator==(const NavLayout&, const NavLayout&) = default;
};
// `tabs` is empty unless two or more groups are shown; `sets_label_width`
// when the Sets button is shown; chips only when there are choices and at
// least 80 points are left for them.
NavLayout nav_layout(float x0, float x1, float y0, float y1, const std::vector<NavTabSize>& tabs,
                     std::optional<float> sets_label_width, bool has_choices);

// The sort choice: a combo box "kvx-sort" as wide as the rectangle showing
// the current value's label (sort_mode_label) and offering the three orders; the value chosen
// this frame, else `current`.
SortMode sort_combo(const PlacedRect& rect, SortMode current);

}  // namespace kvx
