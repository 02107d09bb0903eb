// Shortcuts on Windows: .lnk files written by the shell's own link object,
// which Explorer, the Start menu and the taskbar read.
#include "sys/src/shortcut.hpp"

#include <shlobj.h>
#include <shobjidl.h>

#include "base/src/path_text.hpp"
#include "sys/src/spawn.hpp"
#include "sys/src/win/com.hpp"
#include "sys/src/win/known_folders.hpp"
#include "sys/src/win/wide.hpp"

namespace kvx::sys {

std::optional<std::filesystem::path> start_menu_programs() {
  return win::known_folder(FOLDERID_Programs);
}

Status write_shortcut(const std::filesystem::path& link, const Shortcut& shortcut) {
  win::ComScope com;
  if (!com.usable()) return fail(win::com_error(com.result()));
  win::ComRef<IShellLinkW> shell_link;
  HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                shell_link.put_void());
  if (FAILED(hr)) return fail(win::com_error(hr));

  const std::wstring target = shortcut.target.wstring();
  hr = shell_link->SetPath(target.c_str());
  if (SUCCEEDED(hr) && !shortcut.target_is_folder) {
    const std::wstring arguments = win::wide(join_arguments(shortcut.arguments));
    hr = shell_link->SetArguments(arguments.c_str());
    if (SUCCEEDED(hr) && !shortcut.working_dir.empty())
      hr = shell_link->SetWorkingDirectory(shortcut.working_dir.wstring().c_str());
  }
  // The description shows as the shortcut's tooltip; one that repeats the
  // name tells nothing.
  if (SUCCEEDED(hr) && !shortcut.comment.empty() && shortcut.comment != shortcut.name)
    hr = shell_link->SetDescription(win::wide(shortcut.comment).c_str());
  // An icon of the Linux icon theme is only a name; Windows takes a file.
  if (SUCCEEDED(hr) && !shortcut.icon_location.empty()) {
    const std::filesystem::path icon = path_from_utf8(shortcut.icon_location);
    if (icon.is_absolute()) hr = shell_link->SetIconLocation(icon.wstring().c_str(), 0);
  }
  if (FAILED(hr)) return fail(win::com_error(hr));

  win::ComRef<IPersistFile> file;
  hr = shell_link->QueryInterface(IID_IPersistFile, file.put_void());
  if (FAILED(hr)) return fail(win::com_error(hr));
  hr = file->Save(link.wstring().c_str(), TRUE);
  if (FAILED(hr)) return fail(win::com_error(hr));
  return {};
}

}  // namespace kvx::sys
