// The program's language: one process-wide flag that says whether texts are
// German, the user's choice that sets it, and the filling of "{}" places in
// texts.
#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "core/src/datetime.hpp"

namespace kvx {

// The user's choice of language; Auto follows the system.
enum class Language { Auto, English, German };

// Sets the process-wide language flag from a choice. Auto asks the system
// for the user's display language (German in every regional variant).
void set_language(Language language);
// Whether German is active; false until the first set_language.
bool is_german();

// The label of a choice in the language selector.
std::string_view language_choice_label(Language language);

// The name a choice is stored under in settings.json: "Auto", "English",
// "German".
std::string_view language_name(Language language);
// The choice of a stored name (exact, case-sensitive); nullopt for any other
// text.
std::optional<Language> parse_language(std::string_view name);

// The German text when one is given and German is active, else the English
// one. An empty German text still counts as given.
std::string pick_localized(std::string_view english, std::optional<std::string_view> german);

// Puts the arguments, in order, into the "{}" places of `text`. Places left
// without an argument stay "{}", arguments left over are dropped, and the
// inserted texts are never searched again. There is no escape: every other
// brace is copied as it is.
std::string fill_placeholders(std::string_view text, const std::vector<std::string>& args);

namespace detail {
// The plain text form of an argument: whole numbers in decimal without
// grouping or leading zeros, everything else as fmt writes it (texts
// unchanged).
template <class T>
std::string placeholder_text(const T& value) {
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>) {
    char buf[24];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
  } else {
    return fmt::to_string(value);
  }
}
}  // namespace detail

// Anything with a plain text form: texts, whole numbers of any integer type,
// sizes already made into text.
template <class T>
concept PlaceholderArgument = fmt::is_formattable<T>::value;

// The same with arguments of any such type.
template <PlaceholderArgument... Args>
std::string fill_placeholders(std::string_view text, const Args&... args) {
  return fill_placeholders(text, std::vector<std::string>{detail::placeholder_text(args)...});
}

// ---- Number, size and date texts ----------------------------------------
// The size, rate and duration texts are the same in both languages (a point
// as decimal mark); counts and dates follow the language. None depends on
// the C locale.

// 1234567 -> "1,234,567" (English) or "1.234.567" (German).
std::string format_count(uint64_t count, bool german);
// "1023 B", "1.50 KB", "10.0 KB", "100 KB", ... up to TB in steps of 1024.
std::string human_size(uint64_t bytes);
// human_size of a rate, with "/s"; negative or NaN rates count as 0.
std::string speed_text(double bytes_per_second);
// "0:59", "12:05", "1:00:00", "27:03:09"; negative or NaN counts as 0.
std::string duration_text(double seconds);
// The local calendar date of a moment: "5. März 2025" or "Mar 5, 2025".
std::string date_text(const DateTime& moment);
// How long ago a moment was: "just now", "{} min ago", "{} h ago",
// "1 day ago", "{} days ago", else the date (German forms likewise).
std::string relative_time_text(const DateTime& moment);
std::string relative_time_text(const DateTime& moment, const DateTime& now);

}  // namespace kvx
