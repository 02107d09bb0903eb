// Small helpers for texts and lists of texts that every layer needs alike.
// Joining a list is fmt::join.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kvx {

// Whether the list holds the text (exact match).
bool contains(const std::vector<std::string>& list, std::string_view item);

// The text without the slashes at its end: an address or a path that is
// joined with "/" and a name.
std::string_view without_trailing_slashes(std::string_view text);

}  // namespace kvx
