#include "sys/src/language.hpp"

namespace kvx::sys {

// The primary language of a name: the part before '_', '.', '@', ':' or '-'.
bool language_name_is_german(std::string_view name) {
  size_t end = name.find_first_of("_.@:-");
  std::string_view primary = name.substr(0, end);
  return primary.size() == 2 && (primary[0] == 'd' || primary[0] == 'D') &&
         (primary[1] == 'e' || primary[1] == 'E');
}

}  // namespace kvx::sys
