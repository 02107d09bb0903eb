// The system's and the user's known folders on Windows, as the shell names
// them, with the roots of the fixed drives.
#include "sys/src/system_folders.hpp"

#include "sys/src/folders.hpp"
#include "sys/src/win/known_folders.hpp"

namespace kvx::sys {

std::vector<std::filesystem::path> system_folders() {
  static const KNOWNFOLDERID* const kFolders[] = {
      // The system's
      &FOLDERID_Windows, &FOLDERID_System, &FOLDERID_SystemX86, &FOLDERID_ProgramFiles,
      &FOLDERID_ProgramFilesX86, &FOLDERID_ProgramFilesX64, &FOLDERID_ProgramFilesCommon,
      &FOLDERID_ProgramFilesCommonX86, &FOLDERID_ProgramFilesCommonX64, &FOLDERID_ProgramData,
      &FOLDERID_UserProfiles, &FOLDERID_Public, &FOLDERID_PublicDesktop, &FOLDERID_PublicDocuments,
      &FOLDERID_PublicDownloads, &FOLDERID_CommonStartMenu, &FOLDERID_CommonPrograms,
      &FOLDERID_CommonStartup,
      // The user's
      &FOLDERID_Profile, &FOLDERID_LocalAppData, &FOLDERID_LocalAppDataLow,
      &FOLDERID_RoamingAppData, &FOLDERID_Desktop, &FOLDERID_Documents, &FOLDERID_Downloads,
      &FOLDERID_Music, &FOLDERID_Pictures, &FOLDERID_Videos, &FOLDERID_Templates,
      &FOLDERID_Favorites, &FOLDERID_StartMenu, &FOLDERID_Programs, &FOLDERID_Startup,
      &FOLDERID_SavedGames, &FOLDERID_Links, &FOLDERID_Contacts, &FOLDERID_SendTo,
      &FOLDERID_UserProgramFilesCommon};
  std::vector<std::filesystem::path> out;
  for (const KNOWNFOLDERID* id : kFolders)
    if (auto folder = win::known_folder(*id)) out.push_back(*folder);
  if (auto programs = win::user_program_files()) out.push_back(*programs);
  if (auto t = temp_dir()) out.push_back(*t);
  // The root of every fixed drive ("C:\"): never one app's folder.
  wchar_t drives[512];
  const DWORD n = GetLogicalDriveStringsW(static_cast<DWORD>(std::size(drives)), drives);
  if (n > 0 && n < std::size(drives))
    for (const wchar_t* d = drives; *d; d += wcslen(d) + 1)
      if (GetDriveTypeW(d) == DRIVE_FIXED) out.emplace_back(d);
  return out;
}

}  // namespace kvx::sys
