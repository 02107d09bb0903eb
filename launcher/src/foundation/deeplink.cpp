/*
 * Turns kvx: text into one of the link types and passes a link from one start to another through a
 * file in a shared folder. hand_over_link writes the file and take_pending_link reads and deletes
 * it. The text taken is only trimmed and measured; parse_deep_link judges whether it is a link.
 */
#include "launcher/src/foundation/deeplink.hpp"

#include <vector>

#include "base/src/files.hpp"
#include "base/src/strings.hpp"
#include "base/src/utf8.hpp"
#include "core/src/logger.hpp"
#include "core/src/validate.hpp"

namespace kvx {
namespace {

constexpr std::string_view kTarget = "kvx_launcher::deeplink";
constexpr size_t kMaxLinkBytes = 300;

}  // namespace

std::optional<DeepLink> parse_deep_link(std::string_view text) {
  std::string_view t = trim_unicode(text);
  std::string_view rest;
  if (t.substr(0, 6) == "kvx://")
    rest = t.substr(6);
  else if (t.substr(0, 4) == "kvx:")
    rest = t.substr(4);
  else
    return std::nullopt;

  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  rest = without_trailing_slashes(rest);

  std::vector<std::string_view> pieces;
  size_t start = 0;
  // Empty pieces are skipped and a query or fragment ends a piece: "install//foo?x=1" gives
  // "install" and "foo", and the rest is not looked at.
  while (start <= rest.size()) {
    size_t end = rest.find_first_of("/?#", start);
    if (end == std::string_view::npos) end = rest.size();
    if (end > start) pieces.push_back(rest.substr(start, end - start));
    if (pieces.size() == 2) break;  // further pieces are ignored
    start = end + 1;
  }
  if (pieces.empty()) return std::nullopt;
  std::string kind = ascii_lower(pieces[0]);
  // Tested before the count of pieces because news needs no id; whatever follows it is ignored.
  if (kind == "news") return DeepLinkNews{};
  if (pieces.size() < 2) return std::nullopt;
  std::string id = ascii_lower(pieces[1]);
  if (!is_valid_id(id)) return std::nullopt;
  if (kind == "install") return DeepLinkInstall{std::move(id)};
  if (kind == "app" || kind == "docker" || kind == "python") return DeepLinkApp{std::move(id)};
  return std::nullopt;
}

void hand_over_link(const std::filesystem::path& folder, std::string_view link) {
  // The atomic write keeps the reader from seeing half a link. A link not yet taken is replaced by
  // the newer one.
  auto st = write_file_atomic(folder / kPendingLinkFile, trim_unicode(link));
  if (!st) log_warn(kTarget, "cannot hand over {}: {}", link, st.error().chain_text());
}

std::optional<std::string> take_pending_link(const std::filesystem::path& folder) {
  const auto path = folder / kPendingLinkFile;
  auto text = read_file(path);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;  // left for a later look
  std::error_code ec;
  // Deleted before the length is checked, so an unusable link is not met again. If deleting fails,
  // the link is still returned.
  std::filesystem::remove(path, ec);
  std::string_view link = trim_unicode(*text);
  if (link.empty() || link.size() >= kMaxLinkBytes) return std::nullopt;
  return std::string(link);
}

}  // namespace kvx
