// On Linux a path is bytes, and the program's texts are the same bytes.
#include "base/src/path_text.hpp"

namespace kvx {

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::string(text));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  return path.native();
}

}  // namespace kvx
