// The one case-insensitive order of names that every list of the program
// shares: app names, undefined category ids, and the programs and services
// found running in an app's folder. Both texts are lower-cased with the full
// Unicode mapping (unicode_lower) and compared byte by byte, a prefix first.
// No locale plays a part, so accented and non-Latin letters sort after all
// ASCII letters, and texts that differ only in case are equal: a stable sort
// keeps them in the order they arrived.
#pragma once

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/text_case.hpp"

namespace kvx {

// Whether `a` comes before `b`.
bool name_less_ci(std::string_view a, std::string_view b);

// Sorts `items` stably by the name that `name_of` gives for each, in the
// order of name_less_ci. Each name is lower-cased once, not once per
// comparison, which keeps a list of thousands cheap enough for every frame.
template <class T, class NameOf>
void sort_by_name_ci(std::vector<T>& items, NameOf name_of) {
  if (items.size() < 2) return;
  std::vector<std::string> keys;
  keys.reserve(items.size());
  for (const T& item : items) keys.push_back(unicode_lower(std::string_view(name_of(item))));
  std::vector<size_t> order(items.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t x, size_t y) { return keys[x] < keys[y]; });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (size_t i : order) sorted.push_back(std::move(items[i]));
  items = std::move(sorted);
}

}  // namespace kvx
