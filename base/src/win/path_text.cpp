// On Windows a path is UTF-16. The conversions are the system's own, which
// replace what is malformed instead of throwing as std::filesystem::u8path
// and path::u8string() do: a damaged name from a file or another program
// must not end the program.
#include "base/src/path_text.hpp"

#include "base/src/win/wide.hpp"

namespace kvx {

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(win::wide(text));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  return win::utf8(path.native());
}

}  // namespace kvx
