// Shortcuts: files in the Start menu or on the desktop that start a program
// or open a folder. Here they are desktop entries (.desktop files), which the
// desktop and the application menus show the way Windows shows .lnk files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/error.hpp"

namespace kvx::sys {

// The file name extension of a shortcut, with its dot.
inline constexpr std::string_view kShortcutExtension = ".desktop";

// The user's Start menu programs folder: the applications folder of the
// user's data folder ($XDG_DATA_HOME/applications, else
// ~/.local/share/applications); none when no home folder is known.
std::optional<std::filesystem::path> start_menu_programs();

struct Shortcut {
  std::filesystem::path target{};       // full path of the program or folder
  bool target_is_folder = false;        // a folder is opened, not started
  std::filesystem::path working_dir{};  // where the program starts
  std::string icon_location{};          // path of the icon file
  std::string name{};                   // the shown name and description
};

// Writes the shortcut file at `link` (creating or truncating it; the folder
// must exist). A program target is started without arguments. Error: the
// system's error alone.
Status write_shortcut(const std::filesystem::path& link, const Shortcut& shortcut);

}  // namespace kvx::sys
