// The German texts of the user interface. Every text the user sees is written
// in English where it is used; that English literal is the key into one
// built-in table, and tr / tr_fmt give its German text while German is
// active. Console output and the log stay English: their texts are no keys.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/i18n.hpp"

namespace kvx {

// One row of the table: an English key, matched byte for byte, and its German
// text.
struct TextPair {
  std::string_view english{};
  std::string_view german{};
};

// Every row of the table, ordered for the look-up (by length, then bytes).
// For checks over the whole table; places of use call tr or tr_fmt.
std::span<const TextPair> german_table();

// The German text of a key, or nullopt when `english` is no key. Exact match:
// case, spaces and typographic characters count.
std::optional<std::string_view> german_text(std::string_view english);

// The German text while German is active and the table has one, otherwise
// `english` itself. Allocates nothing: the result views the table or the
// given text, so it lives as long as the given text does.
std::string_view tr(std::string_view english);

// tr, then the "{}" places filled with the arguments in order. The German
// sentence may put a place elsewhere, but the order of arguments is the key's.
std::string tr_fmt(std::string_view english, const std::vector<std::string>& args);

template <PlaceholderArgument... Args>
std::string tr_fmt(std::string_view english, const Args&... args) {
  return fill_placeholders(tr(english), args...);
}

}  // namespace kvx
