// Shortcuts read back in tests the way the desktop reads them.
#pragma once

#include <filesystem>
#include <optional>

namespace kvx::testing {

// What a shortcut starts and where.
struct ShortcutStart {
  std::filesystem::path program;
  std::filesystem::path folder;
};

// On Linux the desktop entry's program (the first word of Exec, its quotes
// and escapes undone) and its Path; on Windows the .lnk file's target and
// working folder through the shell's link object. None when the file
// cannot be read as a shortcut.
std::optional<ShortcutStart> read_shortcut(const std::filesystem::path& link);

}  // namespace kvx::testing
