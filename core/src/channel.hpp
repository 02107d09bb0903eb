// Release channels: stable and beta, stable sorting first.
#pragma once

#include <string_view>

#include "base/src/error.hpp"
#include "core/src/json.hpp"

namespace kvx {

enum class Channel { Stable = 0, Beta = 1 };

// "stable" or "beta": the text in files and on screen.
std::string_view channel_name(Channel c);

// Reads a channel name typed by the user: trimmed of Unicode white space,
// ASCII letters lower-cased, then "stable" or "beta"; anything else is
// "unknown channel '<word>' (expected 'stable' or 'beta')".
Result<Channel> parse_channel(std::string_view text);

}  // namespace kvx

namespace kvx::json {
template <>
struct Enum<Channel> {
  static constexpr std::array<std::pair<std::string_view, Channel>, 2> values = {
      {{"stable", Channel::Stable}, {"beta", Channel::Beta}}};
};
}  // namespace kvx::json
