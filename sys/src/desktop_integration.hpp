// What Windows reads from the registry and from a program's own file: the
// start of a program at login (the Run value), the handler of a link scheme
// (HKCU\Software\Classes\<scheme>) and the program's icon.
//
// On Windows these functions write those registry values themselves, with
// the program in quotes and each argument one word, so that a path with
// blanks never becomes two arguments; the icon is the program file's own, so
// there is no icon file to write and no folder or file name below (the
// functions that name one give none there).
//
// On Linux the same functions write the same values into the registry,
// which keeps them as on Windows (the program reads them back to know its
// state), and the files that desktops read instead: the icon in the user's
// icon theme, an autostart entry, the scheme handler's desktop entry and
// mimeapps.list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/error.hpp"

namespace kvx::sys {

// ---- Program icons ---------------------------------------------------------

// The sizes of the icon theme folders an icon is written for: every size
// that panels, menus and launchers ask for, 16 to 256 pixels.
inline constexpr uint32_t kIconThemeSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// The user's icon theme folder: <local app data>/icons/hicolor.
std::optional<std::filesystem::path> user_icon_theme();

struct IconPicture {
  uint32_t size = 0;           // width and height in pixels
  std::vector<uint8_t> png{};  // the picture as a PNG file
};

// Writes each picture as <icon theme>/<size>x<size>/apps/<name>.png, each
// file replaced whole. `name` is the icon's name in desktop entries (no
// folder, no extension). Errors: "cannot write the icon {}" (the file) with
// the system's error as cause; a name with '/' or a leading '.' is refused.
// Windows writes nothing (the name is still checked).
Status write_theme_icon(std::string_view name, std::span<const IconPicture> pictures);

// Removes the icon's files of every size of kIconThemeSizes, and then the
// size and theme folders that are left empty. Never fails.
void remove_theme_icon(std::string_view name);

// ---- Autostart ---------------------------------------------------------------

// The user's autostart folder: <roaming app data>/autostart.
std::optional<std::filesystem::path> autostart_folder();

struct AutostartEntry {
  std::string name{};               // the Run value's name, also the file's
  std::filesystem::path program{};  // full path of the program
  std::vector<std::string> args{};  // its arguments, each one word
  std::string comment{};
  std::string icon{};  // an icon name of the theme, may be empty
};

// Sets the Run value <name> of HKCU to the program in quotes and its
// arguments. Linux: first writes <autostart folder>/<name>.desktop, which
// desktops start at login (removed again when the value cannot be set).
// Errors: the system's error, with "cannot write the autostart entry {}"
// (the file; the name on Windows) as context.
Status write_autostart_entry(const AutostartEntry& entry);
// Removes the Run value (and on Linux then that file); a missing one counts
// as removed. Error: the system's.
Status remove_autostart_entry(std::string_view name);
// The path of that file, none when the autostart folder is unknown.
std::optional<std::filesystem::path> autostart_entry_path(std::string_view name);

// ---- Link schemes ------------------------------------------------------------

struct SchemeHandler {
  std::string scheme{};      // e.g. "kvx"
  std::string desktop_id{};  // file name of the handler's entry
  std::string name{};
  std::string comment{};
  std::string icon{};
  std::filesystem::path program{};
  std::vector<std::string> args{};  // before the link, each one word
};

// The user's applications folder (where the handler's entry is written):
// <local app data>/applications.
std::optional<std::filesystem::path> applications_folder();
// The user's MIME association file: <roaming app data>/mimeapps.list.
std::optional<std::filesystem::path> mime_apps_file();

// Makes the program the user's default handler of scheme links: the key
// HKCU\Software\Classes\<scheme> ("URL:<name>", "URL Protocol",
// DefaultIcon and shell\open\command with the link as the last argument,
// in quotes). Linux also writes its
// entry <applications>/<desktop_id> (hidden from menus, MimeType
// x-scheme-handler/<scheme>, the link as the last argument), sets
// "x-scheme-handler/<scheme>=<desktop_id>;" in the [Default Applications]
// group of mimeapps.list (every other line of that file kept as it was) and
// refreshes the desktop database when update-desktop-database is there.
// Errors: the first failing write's, with "cannot register the {}:// links"
// (the scheme) as context.
Status register_scheme_handler(const SchemeHandler& handler);

// Undoes register_scheme_handler: removes the scheme's key. Linux also
// removes the entry and the default line
// when it still names `desktop_id` (another program's default is left), a
// group that is then empty and a mimeapps.list that then holds nothing.
// Never fails.
void unregister_scheme_handler(std::string_view scheme, std::string_view desktop_id);

// The text of mimeapps.list with the default handler of `mime_type` set to
// `desktop_id` (nullopt: removed when it names `only_if`), every other line
// kept. Plain text in and out, so tests can show each case (Linux build).
std::string with_default_handler(std::string_view text, std::string_view mime_type,
                                 const std::optional<std::string>& desktop_id,
                                 std::string_view only_if = {});

// ---- The desktop's trust ----------------------------------------------------

// Marks a launcher file on the desktop as trusted where the desktop keeps
// such a mark (gio's metadata::trusted); the file's execute bit is the other
// half. Best effort: a desktop without that mark needs nothing more, nor
// does Windows.
void mark_trusted(const std::filesystem::path& file);

}  // namespace kvx::sys
