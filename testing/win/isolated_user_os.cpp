#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <stdexcept>
#include <string>

#include "base/src/path_text.hpp"
#include "testing/isolated_user_os.hpp"

namespace kvx::testing {
namespace {

namespace fs = std::filesystem;

// Where the shell reads the user's folders from, and where the profiles lie.
constexpr const wchar_t* kUserShellFolders =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr const wchar_t* kProfileList =
    L"Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

void set_text(HKEY root, const wchar_t* key, const wchar_t* name, const fs::path& value) {
  HKEY opened = nullptr;
  LSTATUS rc = RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &opened, nullptr);
  if (rc == ERROR_SUCCESS) {
    const std::wstring& text = value.native();
    rc = RegSetValueExW(opened, name, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(opened);
  }
  if (rc != ERROR_SUCCESS) throw std::runtime_error("cannot set the test user's folders");
}

fs::path known_folder(REFKNOWNFOLDERID id) {
  wchar_t* text = nullptr;
  fs::path out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &text)) && text) out = text;
  CoTaskMemFree(text);
  return out;
}

bool inside(const fs::path& path, const fs::path& root) {
  const fs::path rel = path.lexically_normal().lexically_relative(root.lexically_normal());
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

std::filesystem::path use_own_user_folders(const std::filesystem::path& root) {
  // The profile is <ProfilesDirectory>\<user name>, read from the machine's
  // key (the test's own): the name is the system's to choose.
  set_text(HKEY_LOCAL_MACHINE, kProfileList, L"ProfilesDirectory", root / "users");
  const fs::path home = known_folder(FOLDERID_Profile);
  // A system that does not take it from there would have the tests write
  // into the real user's folders.
  if (!inside(home, root))
    throw std::runtime_error("the profile folder of the test's user is not its own: " +
                             path_to_utf8(home));
  const fs::path start_menu = root / "config" / "Microsoft" / "Windows" / "Start Menu";
  const std::pair<const wchar_t*, fs::path> folders[] = {
      {L"Desktop", home / "Desktop"},
      {L"Personal", home / "Documents"},
      {L"{374DE290-123F-4565-9164-39C4925E467B}", home / "Downloads"},
      {L"Local AppData", root / "data"},
      {L"AppData", root / "config"},
      {L"Start Menu", start_menu},
      {L"Programs", start_menu / "Programs"},
      {L"Startup", start_menu / "Programs" / "Startup"},
  };
  // Made, as Windows has them: the shell's dialogs start in them.
  for (const auto& [name, folder] : folders) {
    set_text(HKEY_CURRENT_USER, kUserShellFolders, name, folder);
    fs::create_directories(folder);
  }
  if (known_folder(FOLDERID_Desktop) != home / "Desktop")
    throw std::runtime_error("the shell does not take the test user's desktop");
  return home;
}

}  // namespace kvx::testing
