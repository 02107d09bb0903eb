// Environment variables as the program reads them.
#pragma once

#include <optional>
#include <string>

namespace kvx {

// The value of the environment variable `name`, or nothing when it is not
// set or set to the empty text: an empty value would name no folder, no
// proxy and no number, so the program treats it as absent everywhere.
std::optional<std::string> env_value(const char* name);

}  // namespace kvx
