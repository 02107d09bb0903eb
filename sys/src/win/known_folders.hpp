// The user's and the system's known folders as the shell names them.
#pragma once

#include <filesystem>
#include <optional>

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

namespace kvx::sys::win {

// SHGetKnownFolderPath without creating the folder; none when the system
// does not know it here.
std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id);

// The user's own programs folder (FOLDERID_UserProgramFiles). Windows
// defines it as %LOCALAPPDATA%\Programs, which stands in where the system
// does not name it (Wine).
std::optional<std::filesystem::path> user_program_files();

}  // namespace kvx::sys::win
