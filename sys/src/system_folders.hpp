// Folders of the system and of the user that are never the folder of one
// application: the places that Windows keeps in its known-folder and
// environment variables (Program Files, the profile, AppData) have these
// counterparts here.
#pragma once

#include <filesystem>
#include <vector>

namespace kvx::sys {

// Windows: the system's and the user's known folders (Windows, Program
// Files, ProgramData, the profiles, AppData, the user's programs folder, the
// desktop, documents, downloads, the Start menu ...), the temporary folder
// and the roots of the fixed drives.
//
// Linux: the system's own folders (/, /usr, /bin, /etc, /opt, /var, /home, ...),
// the user's home folder, its hidden data, configuration, state and cache
// folders, the temporary folder and the XDG user folders (desktop,
// documents, downloads, music, pictures, videos, templates, public share:
// from their environment variables, from user-dirs.dirs in the
// configuration folder, and at their usual places below the home folder).
// Read when called; duplicates are possible.
std::vector<std::filesystem::path> system_folders();

}  // namespace kvx::sys
