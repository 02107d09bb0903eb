#include "ui/src/builtin_fonts.hpp"

namespace kvx {

// The font packages are dependencies of the Linux program: their files are
// read where they are installed.
std::optional<std::string_view> carried_font(const std::filesystem::path&) {
  return std::nullopt;
}

}  // namespace kvx
