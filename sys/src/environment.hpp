// Environment references in texts that Windows would expand
// (ExpandEnvironmentStrings): "%NAME%" forms in registry values.
#pragma once

#include <string>
#include <string_view>

namespace kvx::sys {

// %NAME% replaced by the variable's value when it is set and is valid UTF-8;
// everything else, a lone '%' too, stays as written, and the closing '%' of
// an unknown name may open the next reference.
std::string expand_environment_strings(std::string_view text);

}  // namespace kvx::sys
