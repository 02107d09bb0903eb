// Unicode lower and upper case, language-neutral: lower case for comparing
// names and searching, upper case for labels in capitals; the same rules in
// every part of the program.
#pragma once

#include <string>
#include <string_view>

namespace kvx {

// The full lower-case mapping of valid UTF-8 text (one character may become
// several), with Unicode's context rules (a final capital sigma becomes ς).
std::string unicode_lower(std::string_view text);

// The full upper-case mapping (ß becomes SS), for labels shown in capitals.
std::string unicode_upper(std::string_view text);

// Appends the lower case of one character, without context (a capital sigma
// always becomes σ).
void append_lower(std::string& out, char32_t cp);

// Whether unicode_lower(text) contains `lowered_query` (a text already
// lower-cased). The same answer as lowering and searching, without building
// the lower-case copy for the common case: searches run over every app of
// the catalog on every frame.
bool contains_lowered(std::string_view text, std::string_view lowered_query);

}  // namespace kvx
