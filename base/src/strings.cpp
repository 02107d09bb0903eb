/*
 * Small text helpers that copy nothing.
 */
#include "base/src/strings.hpp"

#include <algorithm>

namespace kvx {

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  // Still points into the caller's buffer: "a//" gives "a", "/" gives an empty view.
  return text;
}

}  // namespace kvx
