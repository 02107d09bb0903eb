// The display language on Linux: the locale variables.
#include "sys/src/language.hpp"

#include <cstdlib>
#include <cstring>

namespace kvx::sys {
namespace {

// An empty variable counts as unset, so an empty LC_ALL falls through to LC_MESSAGES.
bool set(const char* v) {
  return v && *v;
}

}  // namespace

bool locale_names_german(const char* language, const char* lc_all, const char* lc_messages,
                         const char* lang) {
  const char* locale = set(lc_all)        ? lc_all
                       : set(lc_messages) ? lc_messages
                       : set(lang)        ? lang
                                          : nullptr;
  // No locale at all counts as C too. With LANGUAGE=de and LANG=C.UTF-8 the "C." prefix makes this
  // true, so LANGUAGE is ignored and the answer comes from "C.UTF-8" itself.
  bool c_locale = !locale || std::strcmp(locale, "C") == 0 || std::strcmp(locale, "POSIX") == 0 ||
                  std::strncmp(locale, "C.", 2) == 0;
  if (set(language) && !c_locale) return language_name_is_german(language);
  if (!locale) return false;
  return language_name_is_german(locale);
}

bool display_language_is_german() {
  return locale_names_german(std::getenv("LANGUAGE"), std::getenv("LC_ALL"),
                             std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

}  // namespace kvx::sys
