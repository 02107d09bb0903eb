// The known folders on Windows: the shell's own (SHGetKnownFolderPath),
// which follow the user's moved folders (a desktop on another drive, a
// renamed Downloads folder).
#include "sys/src/folders.hpp"

#include "base/src/env.hpp"
#include "base/src/path_text.hpp"
#include "sys/src/win/known_folders.hpp"

namespace kvx::sys {

namespace fs = std::filesystem;

namespace win {

std::optional<fs::path> known_folder(REFKNOWNFOLDERID id) {
  wchar_t* text = nullptr;
  // KF_FLAG_DONT_VERIFY: the name, even where the folder was removed; the
  // callers create what they write to.
  const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &text);
  std::optional<fs::path> out;
  if (SUCCEEDED(hr) && text && *text) out = fs::path(text);
  CoTaskMemFree(text);  // also when the call failed
  return out;
}

std::optional<fs::path> user_program_files() {
  if (auto folder = known_folder(FOLDERID_UserProgramFiles)) return folder;
  if (auto local = known_folder(FOLDERID_LocalAppData)) return *local / "Programs";
  return std::nullopt;
}

}  // namespace win

std::optional<fs::path> local_app_data() {
  return win::known_folder(FOLDERID_LocalAppData);
}

std::optional<fs::path> roaming_app_data() {
  return win::known_folder(FOLDERID_RoamingAppData);
}

std::optional<fs::path> profile() {
  return win::known_folder(FOLDERID_Profile);
}

std::optional<fs::path> desktop() {
  return win::known_folder(FOLDERID_Desktop);
}

std::optional<fs::path> downloads() {
  return win::known_folder(FOLDERID_Downloads);
}

std::optional<fs::path> temp_dir() {
  // TMP, TEMP, USERPROFILE, else the Windows folder: the system always
  // names one.
  std::wstring buf(MAX_PATH + 1, L'\0');
  for (;;) {
    const DWORD n = GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
    if (n == 0) break;
    if (n < buf.size()) {
      buf.resize(n);
      // Without the trailing separator, like every other folder here.
      fs::path folder(buf);
      if (folder.has_relative_path() && !folder.has_filename()) folder = folder.parent_path();
      return folder;
    }
    buf.resize(n + 1);
  }
  if (auto local = local_app_data()) return *local / "Temp";
  return std::nullopt;
}

Result<fs::path> platform_root() {
  // The system keeps its state itself; this folder only holds what the
  // program keeps beside it.
  if (auto v = env_value("KVX_PLATFORM_ROOT")) return path_from_utf8(*v);
  if (auto local = local_app_data()) return *local / "kvx-platform";
  return fail(
      "cannot locate the platform folder: KVX_PLATFORM_ROOT and the local application "
      "data folder are both unknown");
}

}  // namespace kvx::sys
