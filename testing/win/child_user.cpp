/*
 * Sets up the folders and the environment for programs that a test starts with a desktop of their
 * own. The constructor first insists on the test's registry, then creates the temporary folder,
 * records the desktop and start menu folders in the registry, and last fills the environment.
 */
#include "testing/child_user.hpp"

#include <stdexcept>
#include <string>

#include <windows.h>

#include "base/src/env.hpp"
#include "base/src/path_text.hpp"
#include "testing/run_program.hpp"

namespace kvx::testing {
namespace {

namespace fs = std::filesystem;

// The shell reads the user's folders from here, in the current user's
// registry.
constexpr const wchar_t* kShellFolders =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

void set_shell_folder(const wchar_t* name, const fs::path& folder) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kShellFolders, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    throw std::runtime_error("cannot set the test user's folders");
  const std::wstring value = folder.wstring();
  // The size is in bytes and counts the closing zero: a path of 10 characters gives 22.
  const LSTATUS rc =
      RegSetValueExW(key, name, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  // Closed before the result is checked, so that the throw leaves no key open.
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) throw std::runtime_error("cannot set the test user's folders");
}

}  // namespace

ChildUser::ChildUser(const fs::path& root) : desktop_(root / "desktop") {
  // Without the test's own registry the folders would be set for the real
  // user.
  if (!env_value("KVX_TEST_REGISTRY_KEY"))
    throw std::logic_error("ChildUser needs the test's registry (TestRegistry) first");
  fs::create_directories(root / "tmp");
  set_shell_folder(L"Desktop", desktop_);
  set_shell_folder(L"Programs", root / "start-menu");
  environment_ = current_environment();
  // Only the copy changes; this process keeps its own TEMP and TMP.
  environment_["TEMP"] = environment_["TMP"] = path_to_utf8(root / "tmp");
}

}  // namespace kvx::testing
