// Line and indentation helpers shared by the readers of `.env` templates and
// Compose files. Internal to the docker module.
#pragma once

#include <string_view>
#include <vector>

namespace kvx::docker_text {

// The text without Unicode white space at its end.
std::string_view trim_end(std::string_view s);

// Bytes of white space at the start of a line (all of them for a blank line).
size_t indentation(std::string_view s);

bool starts_with(std::string_view s, std::string_view prefix);

}  // namespace kvx::docker_text
