#include "sys/src/later_removal.hpp"

#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

#include "base/src/path_text.hpp"
#include "sys/src/win/process_start.hpp"

namespace kvx::sys {
namespace {

namespace fs = std::filesystem;
using win::Handle;

constexpr std::wstring_view kFolderVariable = L"KVX_REMOVE_FOLDER";
constexpr std::wstring_view kParentVariable = L"KVX_REMOVE_PARENT";

// cmd.exe reads the paths only from these variables, inside quotes, where
// '&', '|', '<', '>', '^', '!' (without delayed expansion) and blanks are
// plain characters. A quote would end the quoted part and a line break the
// command; no Windows path holds either. A '%' is refused too: Windows'
// cmd.exe reads a variable's value once, but others (Wine's) read "%NAME%"
// in it again, which would make another path of it.
Status check_path(const fs::path& path) {
  if (!path.is_absolute()) return failf("{} is not an absolute path", path_to_utf8(path));
  for (wchar_t c : path.native()) {
    if (c == L'"' || c < 0x20)
      return failf("{} holds a character that no Windows path may hold", path_to_utf8(path));
    if (c == L'%')
      return failf("{} holds a '%', which cmd.exe could read as a variable", path_to_utf8(path));
  }
  return {};
}

std::wstring upper(std::wstring_view text) {
  std::wstring out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](wchar_t c) { return static_cast<wchar_t>(std::towupper(c)); });
  return out;
}

std::wstring name_of(std::wstring_view entry) {
  // "=C:=C:\x" is a drive's current folder: its name starts after the '='.
  size_t eq = entry.find(L'=', 1);
  return upper(entry.substr(0, eq));
}

// This program's environment with the two paths set, as a sorted block.
std::vector<wchar_t> environment_with(const fs::path& folder,
                                      const std::optional<fs::path>& parent) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
      std::wstring entry(p);
      const std::wstring name = name_of(entry);
      if (name != kFolderVariable && name != kParentVariable) entries.push_back(std::move(entry));
    }
    FreeEnvironmentStringsW(block);
  }
  entries.push_back(std::wstring(kFolderVariable) + L"=" + folder.native());
  if (parent) entries.push_back(std::wstring(kParentVariable) + L"=" + parent->native());
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return name_of(a) < name_of(b); });
  std::vector<wchar_t> out;
  for (const auto& e : entries) {
    out.insert(out.end(), e.begin(), e.end());
    out.push_back(L'\0');
  }
  out.push_back(L'\0');
  return out;
}

}  // namespace

Status remove_folder_later(const fs::path& folder, const std::optional<fs::path>& parent,
                           std::chrono::milliseconds /*wait: the end of this process is known*/) {
  KVX_TRY(check_path(folder));
  if (parent) KVX_TRY(check_path(parent.value()));

  wchar_t system[MAX_PATH];
  const UINT n = GetSystemDirectoryW(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return fail(win::last_error());
  // cmd.exe of the system, never one named by PATH or COMSPEC.
  const fs::path cmd = fs::path(system) / L"cmd.exe";

  // The removal waits for the end of this process: it reads a line from a
  // pipe whose only writing end this process keeps open until it ends.
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, nullptr, 0)) return fail(win::last_error());
  Handle reader(read_end), writer(write_end);
  Handle nul = win::null_device(true);

  std::wstring script = L"set /p kvx_wait= >nul 2>&1 & rmdir /s /q \"%" +
                        std::wstring(kFolderVariable) + L"%\" >nul 2>&1";
  if (parent) script += L" & rmdir \"%" + std::wstring(kParentVariable) + L"%\" >nul 2>&1";
  win::StartSpec spec;
  spec.program = cmd;
  // /d: no AutoRun commands, /v:off: '!' is a plain character, /s /c: the
  // text between the first and the last quote is the command.
  spec.command_line = L"\"" + cmd.native() + L"\" /d /q /v:off /s /c \"" + script + L"\"";
  spec.folder = fs::path(system);
  spec.flags = CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | CREATE_BREAKAWAY_FROM_JOB;
  spec.std_in = reader.get();
  spec.std_out = nul.get();
  spec.std_err = nul.get();
  const std::vector<wchar_t> environment = environment_with(folder, parent);
  spec.environment = &environment;
  PROCESS_INFORMATION pi = KVX_TRY(win::start_process(spec));
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // Kept open on purpose until this process ends: the system closes it
  // then, and the removal's read comes to its end.
  (void)writer.release();
  return {};
}

}  // namespace kvx::sys
