/*
 * Expands %NAME% references in one pass from left to right, and maps each FolderVariable to the
 * variable whose value becomes its path. Both read the environment at the time of the call and
 * keep nothing between calls.
 */
#include "sys/src/environment.hpp"

#include <cstdlib>

#include "base/src/env.hpp"
#include "base/src/utf8.hpp"

namespace kvx::sys {

std::string expand_environment_strings(std::string_view text) {
  std::string out;
  // Everything before pos is already in out; a '%' without a partner ends the loop and leaves the
  // rest to the last append.
  size_t pos = 0;
  while (pos < text.size()) {
    size_t open = text.find('%', pos);
    if (open == std::string_view::npos) break;
    size_t close = text.find('%', open + 1);
    if (close == std::string_view::npos) break;
    out.append(text.substr(pos, open - pos));
    std::string name(text.substr(open + 1, close - open - 1));
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    // A value goes in as it is and is not scanned again, so a '%' inside it opens no reference.
    if (value && is_valid_utf8(value)) {
      out.append(value);
      pos = close + 1;
    } else {
      // Leaves the closing '%' unread, as it may open the next reference: with A unset and B set
      // to "x", "%A%B%" first gives "%A", then "x".
      out.append(text.substr(open, close - open));
      pos = close;
    }
  }
  out.append(text.substr(pos));
  return out;
}

namespace {

// The spelling matters where names are case-sensitive, as with getenv on Linux.
const char* variable_name(FolderVariable variable) {
  switch (variable) {
    case FolderVariable::ProgramFiles:
      return "ProgramFiles";
    case FolderVariable::ProgramFilesX86:
      return "ProgramFiles(x86)";
    case FolderVariable::ProgramW6432:
      return "ProgramW6432";
    case FolderVariable::CommonProgramFiles:
      return "CommonProgramFiles";
    case FolderVariable::CommonProgramFilesX86:
      return "CommonProgramFiles(x86)";
    case FolderVariable::CommonProgramW6432:
      return "CommonProgramW6432";
    case FolderVariable::ProgramData:
      return "ProgramData";
    case FolderVariable::AllUsersProfile:
      return "ALLUSERSPROFILE";
    case FolderVariable::Public:
      return "PUBLIC";
    case FolderVariable::UserProfile:
      return "USERPROFILE";
    case FolderVariable::AppData:
      return "APPDATA";
    case FolderVariable::LocalAppData:
      return "LOCALAPPDATA";
    case FolderVariable::Temp:
      return "TEMP";
    case FolderVariable::Tmp:
      return "TMP";
    case FolderVariable::SystemRoot:
      return "SystemRoot";
  }
  // Reached only by a value that is none of the enumerators.
  return "";
}

}  // namespace

std::optional<std::filesystem::path> folder_variable(FolderVariable variable) {
  if (auto v = env_value(variable_name(variable))) return std::filesystem::path(*v);
  return std::nullopt;
}

}  // namespace kvx::sys
