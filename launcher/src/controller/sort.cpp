/*
 * Puts the window's lists in display order, in place. sort_apps picks one of three app orders:
 * both name orders share one ascending sort, while the release-time order sorts indices against a
 * table of times. Documents are only split into two groups, not sorted.
 */
#include "launcher/src/controller/sort.hpp"

#include <numeric>
#include <optional>

#include "core/src/catalog_query.hpp"
#include "core/src/name_order.hpp"

namespace kvx {

void sort_by_name_asc(std::vector<const AppEntry*>& apps) {
  sort_by_name_ci(apps, [](const AppEntry* app) -> const std::string& { return app->name; });
}

void sort_by_name_desc(std::vector<const AppEntry*>& apps) {
  sort_by_name_asc(apps);
  std::reverse(apps.begin(), apps.end());
}

void sort_recently_updated(std::vector<const AppEntry*>& apps) {
  if (apps.size() < 2) return;
  // The release times are looked up once per app, not once per comparison.
  std::vector<std::optional<DateTime>> times;
  times.reserve(apps.size());
  for (const AppEntry* app : apps) times.push_back(latest_release_time(*app));
  std::vector<size_t> order(apps.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // An app without a time never goes before another, and one with a time goes before it. With the
  // times none, March and May the order becomes 2, 1, 0. Two equal times, or two missing ones,
  // compare false both ways and keep their places.
  std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
    if (!times[x]) return false;
    return !times[y] || *times[y] < *times[x];
  });
  std::vector<const AppEntry*> sorted;
  sorted.reserve(apps.size());
  for (size_t i : order) sorted.push_back(apps[i]);
  apps = std::move(sorted);
}

void sort_apps(std::vector<const AppEntry*>& apps, SortMode mode) {
  switch (mode) {
    case SortMode::NameAsc:
      sort_by_name_asc(apps);
      return;
    case SortMode::NameDesc:
      sort_by_name_desc(apps);
      return;
    case SortMode::RecentlyUpdated:
      sort_recently_updated(apps);
      return;
  }
}

void sort_category_ids(std::vector<std::string>& ids) {
  sort_by_name_ci(ids, [](const std::string& id) -> const std::string& { return id; });
}

bool document_in_ui_language(const AppDoc& doc, bool german) {
  // The match is exact, so "de-AT" counts as foreign even while German is active.
  return doc.language.empty() || doc.language == (german ? "de" : "en");
}

void docs_language_first(std::vector<const AppDoc*>& docs, bool german) {
  std::stable_partition(docs.begin(), docs.end(),
                        [&](const AppDoc* doc) { return document_in_ui_language(*doc, german); });
}

}  // namespace kvx
