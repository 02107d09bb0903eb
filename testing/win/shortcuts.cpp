/*
 * Reads a shell link file through COM and gives its program and working directory, or nothing when
 * loading or reading it fails.
 */
#include "testing/shortcuts.hpp"

#include <windows.h>

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <string>

namespace kvx::testing {

std::optional<ShortcutStart> read_shortcut(const std::filesystem::path& link) {
  // Joined for this call; a thread that joined already keeps its own.
  const HRESULT joined = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::optional<ShortcutStart> out;
  IShellLinkW* shell_link = nullptr;
  IPersistFile* file = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&shell_link))) &&
      SUCCEEDED(shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
      SUCCEEDED(file->Load(link.c_str(), STGM_READ))) {
    std::wstring program(MAX_PATH, L'\0'), folder(MAX_PATH, L'\0');
    // GetPath answers S_FALSE when the link has no path, which SUCCEEDED would accept, hence S_OK;
    // SLGP_RAWPATH leaves environment variables unexpanded.
    if (shell_link->GetPath(program.data(), MAX_PATH, nullptr, SLGP_RAWPATH) == S_OK &&
        SUCCEEDED(shell_link->GetWorkingDirectory(folder.data(), MAX_PATH)))
      out = ShortcutStart{program.c_str(), folder.c_str()};
  }
  if (file) file->Release();
  if (shell_link) shell_link->Release();
  // S_FALSE from a thread that had joined before also counts and needs this call; the interfaces
  // are released before it.
  if (SUCCEEDED(joined)) CoUninitialize();
  return out;
}

}  // namespace kvx::testing
