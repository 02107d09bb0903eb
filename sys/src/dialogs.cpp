/*
 * Picks the path of a saved file when no dialog can ask. save_without_dialog uses the name as
 * given, so it must already be cut to one piece by plain_file_name: joined to the folder, an
 * absolute path would replace it.
 */
#include "sys/src/dialogs_support.hpp"

#include <fmt/format.h>

#include "base/src/path_text.hpp"

namespace kvx::sys {

namespace fs = std::filesystem;

std::string plain_file_name(std::string_view suggested, std::string_view extension) {
  // Windows also takes '\\' as a separator, and a drive's ':' would name a
  // stream of another file.
#ifdef _WIN32
  constexpr std::string_view kSeparators = "/\\:";
#else
  constexpr std::string_view kSeparators = "/";
#endif
  // Without a separator, npos + 1 wraps to 0 and the whole name stays; "a/" leaves nothing and
  // gets the fallback name.
  std::string name(suggested.substr(suggested.find_last_of(kSeparators) + 1));
  if (name.empty() || name == "." || name == "..") name = "download." + std::string(extension);
  return name;
}

fs::path free_name(const fs::path& folder, const std::string& name) {
  const fs::path plain = path_from_utf8(name);
  const fs::path stem = plain.stem();
  const fs::path ext = plain.extension();
  fs::path candidate = folder / plain;
  std::error_code ec;
  // The link itself is checked, not its target, so a dangling link also counts as taken. A status
  // that cannot be read ends the search.
  for (int n = 2; fs::exists(fs::symlink_status(candidate, ec)); ++n)
    candidate =
        folder / (stem.native() + fs::path(fmt::format(" ({})", n)).native() + ext.native());
  return candidate;
}

std::optional<SaveTarget> save_without_dialog(const std::optional<fs::path>& folder,
                                              const std::string& name) {
  if (!folder) return std::nullopt;
  std::error_code ec;
  fs::create_directories(*folder, ec);
  return SaveTarget{free_name(*folder, name), false};
}

}  // namespace kvx::sys
