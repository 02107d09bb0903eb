// What the launcher reads from and writes into the system: the "Installed
// apps" entries of all programs and their matching with catalog apps, the
// launcher's own registry entries (autostart, the kvx:// link scheme, its own
// "Installed apps" entry), two system settings it follows, and the shortcuts
// of the installed copy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/src/error.hpp"
#include "core/src/catalog.hpp"
#include "core/src/version.hpp"
#include "sys/src/registry.hpp"

namespace kvx {

// ---- Registry values ------------------------------------------------------

// A registry value as text: REG_SZ, REG_EXPAND_SZ or REG_MULTI_SZ; the
// UTF-16 data decoded with U+FFFD for invalid units, trailing NULs dropped,
// the NULs inside a REG_MULTI_SZ turned into line breaks, REG_EXPAND_SZ not
// expanded. None for any other type.
std::optional<std::string> registry_text(const sys::RegValue& value);
// A registry value as number: REG_DWORD with 4 bytes (little-endian) or
// REG_DWORD_BIG_ENDIAN with 4 bytes. None for anything else.
std::optional<uint32_t> registry_number(const sys::RegValue& value);

// ---- "Installed apps" entries ---------------------------------------------

// One entry of Windows' "Installed apps" list.
struct UninstallEntry {
  std::string display_name{};  // as read, never blank
  // "HKCU" or "HKLM", the parent path and the sub-key name joined by '\'.
  std::string reg_key{};
  std::optional<std::filesystem::path> install_location{};
  std::optional<std::filesystem::path> display_icon{};  // only a program (.exe) path
  std::optional<std::string> uninstall_string{};
  std::optional<std::string> quiet_uninstall_string{};
  std::optional<Version> display_version{};

  friend bool operator==(const UninstallEntry&, const UninstallEntry&) = default;
};

// The entries by lower-cased reg_key, with their name and version.
using EntrySnapshot =
    std::unordered_map<std::string, std::pair<std::string, std::optional<Version>>>;

// The parent paths of the three Uninstall keys: HKCU and HKLM's, and HKLM's
// view for 32-bit programs.
inline constexpr std::string_view kUninstallPath =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
inline constexpr std::string_view kUninstallPath32 =
    "Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// The sub-key of the launcher's own entry, which no scan lists.
inline constexpr std::string_view kOwnUninstallKey = "KVX.Launcher";

// Every readable entry of the three Uninstall keys (HKCU, HKLM, HKLM 32-bit),
// in that order and within a key in enumeration order. Never fails.
std::vector<UninstallEntry> scan_uninstall_entries();
// One entry; none when it is skipped (no usable DisplayName, a system
// component, an update of another entry) or cannot be opened.
std::optional<UninstallEntry> read_uninstall_entry(std::string_view root_label, sys::RegRoot root,
                                                   std::string_view parent_path,
                                                   std::string_view subkey);
// The entry a stored reg_key names, read fresh; none when the text is not
// one of the three Uninstall keys followed by a sub-key, or the entry is gone
// or skipped. The result's reg_key has the canonical spelling.
std::optional<UninstallEntry> read_entry_by_reg_key(std::string_view reg_key);

// How well the entry's names match the app: 3 the same name, 2 the same
// name apart from versions and architectures, 1 the sub-key name matches
// that way, 0 no match.
int score_entry_for_app(const AppEntry& app, const UninstallEntry& entry);

// An entry with the texts its names are matched by, worked out once for a
// scan that many apps are matched against.
struct KeyedEntry {
  const UninstallEntry* entry = nullptr;
  std::string_view display{};  // the display name, trimmed
  std::string display_key{};   // strip_version_tokens of the display name
  std::string subkey_key{};    // strip_version_tokens of the sub-key name
};
// The entries with their keys, in the same order; they point into
// `entries`, which must outlive them.
std::vector<KeyedEntry> key_entries(const std::vector<UninstallEntry>& entries);

// The entry with the stored key (case of A-Z ignored), else the first of the
// best-scored entries; none when nothing scores.
std::optional<UninstallEntry> pick_installed_entry(const std::vector<UninstallEntry>& entries,
                                                   const AppEntry& app,
                                                   const std::optional<std::string>& stored_key);
// The same over entries keyed once.
std::optional<UninstallEntry> pick_installed_entry(const std::vector<KeyedEntry>& entries,
                                                   const AppEntry& app,
                                                   const std::optional<std::string>& stored_key);
// A fresh scan and pick_installed_entry.
std::optional<UninstallEntry> find_installed_entry(const AppEntry& app,
                                                   const std::optional<std::string>& stored_key);
// The only entry whose name key (more than 4 bytes) begins with one of the
// app's name keys or is the beginning of one; none when none or several do.
std::optional<UninstallEntry> find_entry_by_similar_name(const std::vector<UninstallEntry>& entries,
                                                         const AppEntry& app);

// The entries by lower-cased reg_key; a later entry replaces an earlier one
// with the same key.
EntrySnapshot index_uninstall_entries(const std::vector<UninstallEntry>& entries);
// A fresh scan, indexed.
EntrySnapshot snapshot_installed_entries();
// A fresh scan's entries that are not in the snapshot or whose name or
// version changed since, in scan order.
std::vector<UninstallEntry> new_installed_entries(const EntrySnapshot& snapshot);

// ---- The launcher's own registry entries ----------------------------------

// The maker's web site, written into the launcher's "Installed apps" entry.
inline constexpr std::string_view kMakerWebsite = "https://tarnwick.example";

inline constexpr std::string_view kRunPath = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kAutostartValue = "KVX Launcher";
inline constexpr std::string_view kLinkSchemePath = "Software\\Classes\\kvx";

// The desktop's names for what Windows keeps in the registry and in the
// program file: the program's icon in the user's icon theme, the window
// class that ties the window to its menu entry, the entry that handles
// kvx:// links (hidden from menus: the menu entry starts the program
// without arguments).
inline constexpr std::string_view kLauncherIconName = "kvx-launcher";
inline constexpr std::string_view kLauncherWmClass = "kvx-launcher";
inline constexpr std::string_view kLinkHandlerEntry = "kvx-launcher-links.desktop";
// The description of the launcher's desktop entries.
inline constexpr std::string_view kLauncherComment =
    "Install, update and open the apps Tarnwick publishes";

// Enable: the Run value "KVX Launcher" starts the installed copy in the
// given data folder with --tray, and the desktop's autostart entry of the
// same name does the same at login; disable: removes both (absent counts as
// done). Enabling writes the entry first and takes it back when the value
// cannot be written; disabling removes the value first; so the two never
// disagree after a success, and the value alone decides after a failure.
Status set_autostart(bool enable, const std::filesystem::path& folder);
// Registers the kvx:// link scheme for the installed copy in the folder:
// the registry values, and the desktop's handler entry with the user's
// default for x-scheme-handler/kvx.
Status register_links(const std::filesystem::path& folder);
// Removes the kvx:// link scheme: the registry key with its subkeys, the
// handler entry and the user's default when it still names that entry.
// Never fails.
void unregister_links();
// Writes the launcher's own "Installed apps" entry: the given program path
// and install folder, its version, publisher, uninstall commands, today's
// date and the program's size.
Status write_uninstall_entry(const std::filesystem::path& program,
                             const std::filesystem::path& install_folder);
// "Windows 11 Pro 23H2 (build 22631.2861)" from the system's version values;
// "Windows" when they cannot be read. Never fails.
std::string windows_version_text();
// Whether the system asks apps to use a light theme. Never fails: false
// (dark) when the setting cannot be read.
bool system_uses_light_theme();

// ---- Shortcuts ------------------------------------------------------------

// The name of the launcher's shortcuts, without the extension.
inline constexpr std::string_view kShortcutName = "KVX Launcher";

// The Start menu folder of the maker, "Tarnwick" in the user's Start menu
// programs folder; none when that folder is unknown.
std::optional<std::filesystem::path> start_menu_folder();
// The file name of the launcher's shortcuts: "KVX Launcher" and the
// system's shortcut extension.
std::string shortcut_file_name();
// Writes a shortcut at `link` that starts `target` in `folder` without
// arguments, with "KVX Launcher" as its name and the program's icon (the
// built-in logo, written into the user's icon theme); creates the link's
// folder. Errors: "cannot create shortcut" (the target cannot be read), the
// system's error (the folder), "cannot write shortcut".
Status create_shortcut(const std::filesystem::path& link, const std::filesystem::path& target,
                       const std::filesystem::path& folder);
// Writes the program's icon (kLauncherIconName) at every size of the icon
// theme from the built-in logo. Errors: the logo does not decode or encode,
// or the files cannot be written.
Status write_launcher_icon();
// Removes that icon. Never fails.
void remove_launcher_icon();

}  // namespace kvx
