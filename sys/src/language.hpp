// The user's display language: the locale variables on Linux, the user's
// preferred display languages on Windows.
#pragma once

#include <string_view>

namespace kvx::sys {

// True when the user's display language is German. On Linux it follows the
// locale variables in gettext's order: LANGUAGE (its first entry, ignored
// when the locale is C or POSIX), then LC_ALL, LC_MESSAGES and LANG, the
// first one set and not empty deciding. On Windows the first of the user's
// preferred display languages decides.
bool display_language_is_german();

// Whether a locale or language name has German as its primary language:
// "de", "de_AT.UTF-8", "de_CH@euro", "de-DE" are German.
bool language_name_is_german(std::string_view name);

// The Linux decision from given values (null or empty means "not set").
bool locale_names_german(const char* language, const char* lc_all, const char* lc_messages,
                         const char* lang);

}  // namespace kvx::sys
