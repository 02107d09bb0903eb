// Shortcuts: files in the Start menu or on the desktop that start a program
// or open a folder. On Windows they are the shell's .lnk files; on Linux
// desktop entries (.desktop files), which the desktop and the application
// menus show the way Windows shows .lnk files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/error.hpp"

namespace kvx::sys {

// The file name extension of a shortcut, with its dot.
#ifdef _WIN32
inline constexpr std::string_view kShortcutExtension = ".lnk";
#else
inline constexpr std::string_view kShortcutExtension = ".desktop";
#endif

// The user's Start menu programs folder: on Windows the shell's
// (FOLDERID_Programs); on Linux the applications folder of the user's data
// folder ($XDG_DATA_HOME/applications, else ~/.local/share/applications).
// None when the folder is unknown.
std::optional<std::filesystem::path> start_menu_programs();

struct Shortcut {
  std::filesystem::path target{};       // full path of the program or folder
  bool target_is_folder = false;        // a folder is opened, not started
  std::filesystem::path working_dir{};  // where the program starts (none: not written)
  // An icon name of the theme, or a file's path. Windows takes only a file
  // (its first icon); without one it shows the target's own icon.
  std::string icon_location{};
  std::string name{};     // the shown name (on Windows: the file's name)
  std::string comment{};  // the description; none when empty or the name
  // What the Linux desktop needs beyond Windows' shortcut fields, for
  // programs only: the window class that ties the program's windows to the
  // entry, the menu categories, the MIME types it opens. Windows has none
  // of them, nor the two flags below the arguments.
  std::string startup_wm_class{};
  std::vector<std::string> categories{};
  std::vector<std::string> mime_types{};
  std::vector<std::string> arguments{};  // after the program, each one word
  bool takes_url = false;                // a link given by the desktop comes last (%u)
  bool hidden = false;                   // not shown in menus (NoDisplay)
};

// The desktop entry of a shortcut (Linux): every value escaped as the
// desktop entry rules require, so that no path or text can add a key or an
// argument.
std::string desktop_entry_text(const Shortcut& shortcut);

// Writes the shortcut file at `link` (creating or replacing it; the folder
// must exist). On Windows a .lnk through the shell (IShellLinkW), the
// arguments quoted so that each comes back as one; on Linux with mode 0755,
// since desktops start only executable entries from the desktop folder.
// Error: the system's error alone.
Status write_shortcut(const std::filesystem::path& link, const Shortcut& shortcut);

}  // namespace kvx::sys
