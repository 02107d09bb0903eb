/*
 * Channel text comes from the JSON enum table but is read back against two literals here, so a new
 * channel needs both.
 */
#include "core/src/channel.hpp"

#include "base/src/utf8.hpp"

namespace kvx {

std::string_view channel_name(Channel c) {
  return json::enum_text(c);
}

Result<Channel> parse_channel(std::string_view text) {
  std::string word = ascii_lower(trim_unicode(text));
  if (word == "stable") return Channel::Stable;
  if (word == "beta") return Channel::Beta;
  return failf("unknown channel '{}' (expected 'stable' or 'beta')", word);
}

}  // namespace kvx
