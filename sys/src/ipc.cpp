// The part of the message windows that both systems share.
#include "sys/src/ipc.hpp"

#include <algorithm>

namespace kvx::sys {

bool is_valid_window_class(std::string_view window_class) {
  if (window_class.empty() || window_class.size() > kMaxWindowClass) return false;
  return std::all_of(window_class.begin(), window_class.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '#';
  });
}

}  // namespace kvx::sys
