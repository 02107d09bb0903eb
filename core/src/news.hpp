// The news feed: short posts (announcements and release notes) that the
// maker publishes in the repository's signed news.json. Callers check the
// signature first; reading here trusts its bytes. A feed is used whole or
// not at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/error.hpp"
#include "core/src/datetime.hpp"
#include "core/src/version.hpp"

namespace kvx {

// What a post is about: "post" or "release".
enum class NewsKind { Post, Release };

struct NewsPost {
  std::string id;
  NewsKind kind = NewsKind::Post;
  std::string title;
  std::string title_de;
  std::string body;
  std::string body_de;
  std::optional<std::string> app_id;
  std::optional<Version> version;
  bool important = false;
  bool pinned = false;  // stays at the top of the list
  DateTime published_at;
  std::optional<DateTime> expires_at;  // hidden from this instant on
  std::string author;
};

struct NewsFeed {
  uint32_t format = 0;
  uint64_t revision = 0;  // publication counter of the feed
  DateTime updated_at;
  std::vector<NewsPost> posts;  // in the order of the file
};

// Reads news.json and checks it. A reading failure is "news.json is not
// valid" over the reader's message; a failed check is returned as it is.
Result<NewsFeed> parse_news_feed(std::string_view bytes);

// The format, at most 200 posts, every post, and each id once.
Status validate_news_feed(const NewsFeed& feed);

// The id, the titles (at least one, each at most 150 characters), the
// bodies (at most 20,000 characters each), the app id, and an expiry after
// the publication.
Status validate_news_post(const NewsPost& post);

// The posts to show at `now`: those not expired, pinned ones first, newer
// ones first within each group, the file's order among equals. The pointers
// point into the feed.
std::vector<const NewsPost*> visible_news_posts(const NewsFeed& feed, const DateTime& now);

// The trimmed title (body) to show: the text of the active language, or the
// other one when that is empty. Empty only when both are.
std::string post_title(const NewsPost& post, bool german);
std::string post_body(const NewsPost& post, bool german);

}  // namespace kvx
