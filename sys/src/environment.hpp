// The Windows environment as the program reads it: references in texts
// that Windows would expand (ExpandEnvironmentStrings), such as "%NAME%"
// forms in registry values, and the folders its variables name.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kvx::sys {

// %NAME% replaced by the variable's value when it is set and is valid UTF-8;
// everything else, a lone '%' too, stays as written. On Linux the closing
// '%' of an unknown name may open the next reference; on Windows the system
// expands the text (ExpandEnvironmentStrings), names in any case.
std::string expand_environment_strings(std::string_view text);

// The Windows environment variables that name folders of the system or of
// the user, never an app's own.
enum class FolderVariable {
  ProgramFiles,           // ProgramFiles
  ProgramFilesX86,        // ProgramFiles(x86)
  ProgramW6432,           // ProgramW6432
  CommonProgramFiles,     // CommonProgramFiles
  CommonProgramFilesX86,  // CommonProgramFiles(x86)
  CommonProgramW6432,     // CommonProgramW6432
  ProgramData,            // ProgramData
  AllUsersProfile,        // ALLUSERSPROFILE
  Public,                 // PUBLIC
  UserProfile,            // USERPROFILE
  AppData,                // APPDATA
  LocalAppData,           // LOCALAPPDATA
  Temp,                   // TEMP
  Tmp,                    // TMP
  SystemRoot,             // SystemRoot
};

// The folder the variable names, read when called; none when it is not set
// or empty. Nothing sets these here unless the user does, but a folder
// named there is still never taken for an app's own.
std::optional<std::filesystem::path> folder_variable(FolderVariable variable);

}  // namespace kvx::sys
