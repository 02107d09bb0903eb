// Unicode lower case, language-neutral, for comparing names and searching:
// the same rules in every part of the program.
#pragma once

#include <string>
#include <string_view>

namespace kvx {

// The full lower-case mapping of valid UTF-8 text (one character may become
// several), with Unicode's context rules (a final capital sigma becomes ς).
std::string unicode_lower(std::string_view text);

// Appends the lower case of one character, without context (a capital sigma
// always becomes σ).
void append_lower(std::string& out, char32_t cp);

}  // namespace kvx
