// The central panel's decisions: which whole-panel state it shows (not
// configured, unreachable, loading, no apps or no results, or the list),
// the texts of the empty notices, the geometry of the news strip and of the
// launcher-update banner and the banner's progress. The panel body that
// draws them is in panels.hpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/src/controller/launcher_app.hpp"
#include "launcher/src/views/placed_buttons.hpp"

namespace kvx {

enum class ListPanelState { NotConfigured, Unreachable, Loading, Empty, List };
// `failed`: the catalog check failed (only while no catalog is shown);
// `list_empty`: the filtered list of the selected group has no app.
ListPanelState list_panel_state(bool config_error, bool has_catalog, bool failed, bool list_empty);

struct EmptyNotice {
  std::string heading{};
  std::string body{};
  friend bool operator==(const EmptyNotice&, const EmptyNotice&) = default;
};
// "No results" while a search or a category narrows the list (with the
// groups elsewhere that have hits for the search), else "No apps yet".
EmptyNotice empty_notice(std::string_view search, bool category_set,
                         const std::vector<std::string>& hits_elsewhere);

// The news strip's controls in a row from x0 to x1 with centre cy, for a
// "Read" label of the given width.
struct NewsStripLayout {
  PlacedRect close{};
  PlacedRect read{};
  float title_left = 0;
  float title_width = 0;  // the room of the one-row title
  friend bool operator==(const NewsStripLayout&, const NewsStripLayout&) = default;
};
NewsStripLayout news_strip_layout(float x0, float x1, float cy, float read_label_width);

// The banner's action area, for an "Update & restart" label of that width.
PlacedRect banner_action_rect(float x1, float cy, float label_width);

// The self-update's progress: 0 until its first report or while the total
// is unknown, else done ÷ total, at most 1.
float banner_fraction(const JobView& job);

}  // namespace kvx
