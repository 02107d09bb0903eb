/*
 * Builds the address that reports a counted event: the two enums become fixed words, while app id
 * and version go through the encoder, so a '&' or '=' inside them cannot start another query
 * field.
 */
#include "core/src/counter_url.hpp"

#include <fmt/format.h>

#include "base/src/strings.hpp"

namespace kvx {

std::string download_counter_url(std::string_view base, CounterEvent event, CounterSource source,
                                 std::string_view app_id, std::string_view version) {
  base = without_trailing_slashes(base);
  const char* event_word = event == CounterEvent::Download ? "download" : "install";
  // Any source other than Web and Launcher ends up as "android", including an enumerator added
  // later.
  const char* source_word = source == CounterSource::Web        ? "web"
                            : source == CounterSource::Launcher ? "launcher"
                                                                : "android";
  return fmt::format("{}/{}?event={}&source={}&app={}&version={}", base, "stats.php", event_word,
                     source_word, percent_encode(app_id), percent_encode(version));
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Unsigned, because a negative char would index outside kHex; the UTF-8 bytes C3 BC give
  // "%C3%BC".
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace kvx
