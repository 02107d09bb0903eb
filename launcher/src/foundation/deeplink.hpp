// kvx: links that open the launcher at a place, and the hand-over file
// through which a second start passes its link to the running window.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kvx {

struct DeepLinkNews {
  friend bool operator==(const DeepLinkNews&, const DeepLinkNews&) = default;
};
struct DeepLinkInstall {
  std::string app_id;
  friend bool operator==(const DeepLinkInstall&, const DeepLinkInstall&) = default;
};
struct DeepLinkApp {
  std::string app_id;
  friend bool operator==(const DeepLinkApp&, const DeepLinkApp&) = default;
};
using DeepLink = std::variant<DeepLinkNews, DeepLinkInstall, DeepLinkApp>;

// kvx://news, kvx://install/<id>, kvx://app|docker|python/<id> (also with
// "kvx:" alone); none for anything else.
std::optional<DeepLink> parse_deep_link(std::string_view text);

// The hand-over file's name in the data folder.
inline constexpr std::string_view kPendingLinkFile = "pending-url.txt";

// Writes the link for the running window; a failure is logged and lost.
void hand_over_link(const std::filesystem::path& folder, std::string_view link);

// Takes the handed-over link, deleting the file; none when there is none or
// it is empty or 300 bytes or longer.
std::optional<std::string> take_pending_link(const std::filesystem::path& folder);

}  // namespace kvx
