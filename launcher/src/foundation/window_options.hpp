// How the window was asked to open: the link it opens first and the flags
// that the command line, a self-update or a self-install pass on.
#pragma once

#include <optional>
#include <string>

namespace kvx {

struct WindowOptions {
  std::optional<std::string> url{};
  bool portable = false;
  bool updated = false;
  bool installed = false;
  friend bool operator==(const WindowOptions&, const WindowOptions&) = default;
};

}  // namespace kvx
