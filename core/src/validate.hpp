// Checks that every record from the update repository passes before the
// program uses it, and the shared checks other modules call: identifiers,
// bounded texts and https links.
#pragma once

#include <string_view>

#include "core/src/error.hpp"

namespace kvx {

// Ids of apps, categories, sets, documents, news posts and variants: 2 to 48
// bytes of a-z, 0-9 and '-', no '-' at either end, no "--".
bool is_valid_id(std::string_view id);

// The trimmed text has `minimum` to `maximum` characters and the whole text
// holds no control character but CR and LF.
Status check_text(std::string_view text, std::string_view label, size_t minimum, size_t maximum);

// A link that may be opened or downloaded: "https://", a host, at most 500
// bytes, no white space or control characters.
Status validate_https_link(std::string_view link);

}  // namespace kvx
