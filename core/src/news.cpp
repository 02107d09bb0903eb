/*
 * Turns the bytes of a news feed into checked posts, then picks, orders and words them for
 * display. The field tables in kvx::json drive the reading, and parse_news_feed hands the result
 * to validate_news_feed, which stops at the first failed check, so a caller gets either a whole
 * checked feed or an error. Display works on a feed the caller keeps: visible_news_posts returns
 * pointers into it, and post_title and post_body choose the language of each text. Nothing is kept
 * between calls.
 */
#include "core/src/news.hpp"

#include <algorithm>
#include <set>

#include "base/src/utf8.hpp"
#include "core/src/json.hpp"
#include "core/src/validate.hpp"

namespace kvx::json {

// The three tables must stay above parse_news_feed: a template specialization has to be declared
// before the code that first uses it.
template <>
struct Enum<NewsKind> {
  static constexpr std::array<std::pair<std::string_view, NewsKind>, 2> values = {
      {{"post", NewsKind::Post}, {"release", NewsKind::Release}}};
};

template <>
struct Record<NewsPost> {
  static constexpr std::string_view name = "NewsPost";
  static constexpr auto fields = std::make_tuple(
      required("id", &NewsPost::id), optional("kind", &NewsPost::kind),
      optional("title", &NewsPost::title), optional("title_de", &NewsPost::title_de),
      optional("body", &NewsPost::body), optional("body_de", &NewsPost::body_de),
      optional("app_id", &NewsPost::app_id), optional("version", &NewsPost::version),
      optional("important", &NewsPost::important), optional("pinned", &NewsPost::pinned),
      required("published_at", &NewsPost::published_at),
      optional("expires_at", &NewsPost::expires_at), optional("author", &NewsPost::author));
};

template <>
struct Record<NewsFeed> {
  static constexpr std::string_view name = "NewsFeed";
  static constexpr auto fields = std::make_tuple(
      required("format", &NewsFeed::format), required("revision", &NewsFeed::revision),
      required("updated_at", &NewsFeed::updated_at), optional("posts", &NewsFeed::posts));
};

}  // namespace kvx::json

namespace kvx {

namespace {

constexpr size_t kMaxPosts = 200;
constexpr size_t kMaxTitle = 150;
constexpr size_t kMaxBody = 20000;

// Unlike the catalog's texts, a post falls back in both directions: a post
// written only in German still shows its German text to English readers.
std::string pick_post_text(std::string_view english, std::string_view german, bool want_german) {
  english = trim_unicode(english);
  german = trim_unicode(german);
  // Both texts are trimmed by now, so one of blanks only counts as empty: with "Update" and "  ",
  // a German reader gets "Update".
  if (want_german) return std::string(german.empty() && !english.empty() ? english : german);
  return std::string(english.empty() ? german : english);
}

}  // namespace

Result<NewsFeed> parse_news_feed(std::string_view bytes) {
  auto feed = json::read<NewsFeed>(bytes);
  if (!feed) return fail(std::move(feed).error().context("news.json is not valid"));
  KVX_TRY(validate_news_feed(*feed));
  return std::move(*feed);
}

Status validate_news_feed(const NewsFeed& feed) {
  // Checked before the posts, so a feed with a refused format reports that and not some error in
  // its content.
  KVX_TRY(check_format_version("news", feed.format));
  if (feed.posts.size() > kMaxPosts)
    return failf("the news feed has more than {} posts", kMaxPosts);
  // The views point at the ids inside the feed, which stays unchanged during the loop, so no id is
  // copied.
  std::set<std::string_view> seen;
  for (const NewsPost& post : feed.posts) {
    KVX_TRY(validate_news_post(post));
    if (!seen.insert(post.id).second) return failf("news post '{}' exists twice", post.id);
  }
  return {};
}

Status validate_news_post(const NewsPost& post) {
  if (!is_valid_id(post.id)) return failf("invalid news id '{}'", post.id);
  KVX_TRY(check_text(post.title, "title", 0, kMaxTitle));
  KVX_TRY(check_text(post.title_de, "title", 0, kMaxTitle));
  // The minimum of 0 above lets either title be empty; this refuses a post where both are blank.
  if (trim_unicode(post.title).empty() && trim_unicode(post.title_de).empty())
    return fail("a post needs a title");
  // Counts characters, not bytes, and before trimming: 20000 pass, 20001 fail. Empty bodies are
  // allowed.
  if (utf8_char_count(post.body) > kMaxBody || utf8_char_count(post.body_de) > kMaxBody)
    return failf("the text of a post can have at most {} characters", kMaxBody);
  if (post.app_id && !is_valid_id(*post.app_id))
    return failf("invalid app id '{}' in a post", *post.app_id);
  // Equal times are refused too.
  if (post.expires_at && *post.expires_at <= post.published_at)
    return fail("a post cannot expire before it is published");
  return {};
}

std::vector<const NewsPost*> visible_news_posts(const NewsFeed& feed, const DateTime& now) {
  std::vector<const NewsPost*> posts;
  for (const NewsPost& post : feed.posts)
    if (!post.expires_at || *post.expires_at > now) posts.push_back(&post);
  // A pinned post from January comes before unpinned ones from May and March, in that order.
  std::stable_sort(posts.begin(), posts.end(), [](const NewsPost* a, const NewsPost* b) {
    if (a->pinned != b->pinned) return a->pinned;
    return a->published_at > b->published_at;
  });
  return posts;
}

std::string post_title(const NewsPost& post, bool german) {
  return pick_post_text(post.title, post.title_de, german);
}

std::string post_body(const NewsPost& post, bool german) {
  return pick_post_text(post.body, post.body_de, german);
}

}  // namespace kvx
