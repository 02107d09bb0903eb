#include "sys/src/environment.hpp"

#include <cstdlib>

#include "base/src/utf8.hpp"

namespace kvx::sys {

std::string expand_environment_strings(std::string_view text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t open = text.find('%', pos);
    if (open == std::string_view::npos) break;
    size_t close = text.find('%', open + 1);
    if (close == std::string_view::npos) break;
    out.append(text.substr(pos, open - pos));
    std::string name(text.substr(open + 1, close - open - 1));
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    if (value && is_valid_utf8(value)) {
      out.append(value);
      pos = close + 1;
    } else {
      out.append(text.substr(open, close - open));
      pos = close;
    }
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace kvx::sys
