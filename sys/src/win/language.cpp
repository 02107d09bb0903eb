// The display language on Windows: the user's preferred display languages,
// the first one deciding.
#include "sys/src/language.hpp"

#include <string>
#include <vector>

#include <windows.h>

#include "sys/src/win/wide.hpp"

namespace kvx::sys {

bool display_language_is_german() {
  ULONG count = 0;
  ULONG size = 0;
  if (GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) && size > 0) {
    // A list of names ("de-DE\0en-US\0\0").
    std::vector<wchar_t> names(size);
    if (GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, names.data(), &size) && count > 0)
      return language_name_is_german(win::utf8(names.data()));
  }
  return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_GERMAN;
}

}  // namespace kvx::sys
