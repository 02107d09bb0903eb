// The environment on Windows: the system expands the references itself, and
// the folders come from the process's own (UTF-16) environment block.
#include "sys/src/environment.hpp"

#include <windows.h>

#include "sys/src/win/wide.hpp"

namespace kvx::sys {
namespace {

// The value of a variable as the system keeps it; none when it is not set
// or empty.
std::optional<std::wstring> wide_variable(const wchar_t* name) {
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return std::nullopt;  // not set (ERROR_ENVVAR_NOT_FOUND) or empty
    if (n < value.size()) {
      value.resize(n);
      return value;
    }
    value.resize(n);  // n is the size needed, with the terminating NUL
  }
}

const wchar_t* variable_name(FolderVariable variable) {
  switch (variable) {
    case FolderVariable::ProgramFiles:
      return L"ProgramFiles";
    case FolderVariable::ProgramFilesX86:
      return L"ProgramFiles(x86)";
    case FolderVariable::ProgramW6432:
      return L"ProgramW6432";
    case FolderVariable::CommonProgramFiles:
      return L"CommonProgramFiles";
    case FolderVariable::CommonProgramFilesX86:
      return L"CommonProgramFiles(x86)";
    case FolderVariable::CommonProgramW6432:
      return L"CommonProgramW6432";
    case FolderVariable::ProgramData:
      return L"ProgramData";
    case FolderVariable::AllUsersProfile:
      return L"ALLUSERSPROFILE";
    case FolderVariable::Public:
      return L"PUBLIC";
    case FolderVariable::UserProfile:
      return L"USERPROFILE";
    case FolderVariable::AppData:
      return L"APPDATA";
    case FolderVariable::LocalAppData:
      return L"LOCALAPPDATA";
    case FolderVariable::Temp:
      return L"TEMP";
    case FolderVariable::Tmp:
      return L"TMP";
    case FolderVariable::SystemRoot:
      return L"SystemRoot";
  }
  return L"";
}

}  // namespace

std::string expand_environment_strings(std::string_view text) {
  const std::wstring in = win::wide(text);
  if (in.empty()) return std::string(text);
  std::wstring out(in.size() + 256, L'\0');
  for (;;) {
    const DWORD n =
        ExpandEnvironmentStringsW(in.c_str(), out.data(), static_cast<DWORD>(out.size()));
    // Nothing the system could expand: the text stays as written.
    if (n == 0) return std::string(text);
    if (n <= out.size()) {
      out.resize(n - 1);  // n counts the terminating NUL
      return win::utf8(out);
    }
    out.resize(n);
  }
}

std::optional<std::filesystem::path> folder_variable(FolderVariable variable) {
  if (auto v = wide_variable(variable_name(variable))) return std::filesystem::path(*v);
  return std::nullopt;
}

}  // namespace kvx::sys
