// The user's display language, as the locale variables tell it.
#pragma once

#include <string_view>

namespace kvx::sys {

// True when the user's display language is German. Follows the locale
// variables in gettext's order: LANGUAGE (its first entry, ignored when the
// locale is C or POSIX), then LC_ALL, LC_MESSAGES and LANG, the first one set
// and not empty deciding. "de", "de_AT.UTF-8", "de_CH@euro" are German.
bool display_language_is_german();

// The decision above from given values (null or empty means "not set").
bool locale_names_german(const char* language, const char* lc_all, const char* lc_messages,
                         const char* lang);

}  // namespace kvx::sys
