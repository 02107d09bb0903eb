/*
 * Works out what the app list's panel shows and where its strip and banner controls sit, from
 * plain values and without drawing; only the notice texts depend on the current language.
 */
#include "launcher/src/views/app_list_panel.hpp"

#include <algorithm>

#include "base/src/utf8.hpp"
#include "core/src/texts.hpp"

namespace kvx {

// The order matters: a configuration error hides even a loaded catalog, and emptiness counts only
// once there is a catalog.
ListPanelState list_panel_state(bool config_error, bool has_catalog, bool failed, bool list_empty) {
  if (config_error) return ListPanelState::NotConfigured;
  if (!has_catalog) return failed ? ListPanelState::Unreachable : ListPanelState::Loading;
  return list_empty ? ListPanelState::Empty : ListPanelState::List;
}

EmptyNotice empty_notice(std::string_view search, bool category_set,
                         const std::vector<std::string>& hits_elsewhere) {
  // A search of blanks alone counts as no search.
  const bool searching = !trim_unicode(search).empty();
  if (!searching && !category_set)
    return {std::string(tr("No apps yet")),
            std::string(tr("Tarnwick has not published any apps yet."))};
  EmptyNotice notice{std::string(tr("No results")), std::string(tr("No app matches your search."))};
  // With only a category set, hits elsewhere are ignored.
  if (searching && !hits_elsewhere.empty()) {
    std::string joined;
    for (const std::string& hit : hits_elsewhere) {
      if (!joined.empty()) joined += ", ";
      joined += hit;
    }
    notice.body = tr_fmt("Found in: {}", joined);
  }
  return notice;
}

NewsStripLayout news_strip_layout(float x0, float x1, float cy, float read_label_width) {
  NewsStripLayout l;
  l.close = {ImVec2(x1 - 44, cy - 14), ImVec2(x1 - 16, cy + 14)};
  const float width = read_label_width + 32;
  l.read = {ImVec2(l.close.min.x - 10 - width, cy - 15), ImVec2(l.close.min.x - 10, cy + 15)};
  l.title_left = x0 + 48;
  // The 64 is the title's 48 inset plus a gap of 16 before the read button; narrow strips still
  // get 80.
  l.title_width = std::max(l.read.min.x - x0 - 64, 80.0f);
  return l;
}

PlacedRect banner_action_rect(float x1, float cy, float label_width) {
  // A label of 100 gives 136, raised to 190; one of 170 gives 206.
  const float width = std::max(label_width + 36, 190.0f);
  return {ImVec2(x1 - 16 - width, cy - 15), ImVec2(x1 - 16, cy + 15)};
}

float banner_fraction(const JobView& job) {
  if (!job.progress || job.progress->total == 0) return 0;
  return std::min(static_cast<float>(static_cast<double>(job.progress->done) /
                                     static_cast<double>(job.progress->total)),
                  1.0f);
}

}  // namespace kvx
