/*
 * Checks how a news feed is read from JSON, which rules a post must meet, which posts are shown in
 * which order, and how the two languages stand in for each other. The tests keep two kinds of
 * failure apart: text that cannot be read gives a fixed outer message with the reader's message as
 * its cause, while a broken rule is reported alone. The helpers build valid values by default, so
 * a case changes just what it is about.
 */
#include "core/src/news.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace kvx {
namespace {

constexpr std::string_view kHead = R"("format":1,"revision":3,"updated_at":"2025-03-01T10:00:00Z")";

std::string feed_json(const std::string& posts) {
  return "{" + std::string(kHead) + ",\"posts\":[" + posts + "]}";
}

// An empty extra leaves out the title. Such a post can still be read and fails only at the later
// check, which the tests use to tell the two stages apart.
std::string post_json(const std::string& id, const std::string& extra = R"("title":"T")") {
  return R"({"id":")" + id + R"(","published_at":"2025-03-01T10:00:00Z")" +
         (extra.empty() ? "" : "," + extra) + "}";
}

DateTime at(const char* text) {
  return parse_date_time(text).value();
}

// Passes validate_news_post as it stands, so a case that changes one field tests one rule.
NewsPost post(std::string id = "news-1") {
  NewsPost p;
  p.id = std::move(id);
  p.title = "Title";
  p.published_at = at("2025-03-01T10:00:00Z");
  return p;
}

TEST(NewsFeed, ReadsEveryField) {
  // The first post fills the fields, with an explicit null and a "new" array that must not make
  // the reading fail. The second has only an id, a title and a date, to show the defaults.
  auto feed = parse_news_feed(feed_json(
      R"({"id":"release-2-0","kind":"release","title":" Two ","title_de":"Zwei","body":"b",)"
      R"("body_de":"bd","app_id":"demo","version":"2.0.0-beta.1","important":true,"pinned":true,)"
      R"("published_at":"2025-03-01T12:00:00+02:00","expires_at":null,"author":"Team","new":[1]},)" +
      post_json("plain")));
  ASSERT_TRUE(feed) << feed.error().chain_text();
  EXPECT_EQ(feed->revision, 3u);
  ASSERT_EQ(feed->posts.size(), 2u);
  const NewsPost& p = feed->posts[0];
  EXPECT_EQ(p.kind, NewsKind::Release);
  // Reading keeps the outer spaces; post_title trims them when the title is shown.
  EXPECT_EQ(p.title, " Two ");
  EXPECT_EQ(p.app_id, "demo");
  EXPECT_EQ(p.version->to_string(), "2.0.0-beta.1");
  EXPECT_TRUE(p.important && p.pinned);
  // 12:00 at +02:00 is 10:00 UTC, so both texts give the same instant.
  EXPECT_EQ(p.published_at, at("2025-03-01T10:00:00Z"));
  EXPECT_FALSE(p.expires_at);
  EXPECT_EQ(p.author, "Team");
  const NewsPost& q = feed->posts[1];
  EXPECT_EQ(q.kind, NewsKind::Post);
  EXPECT_FALSE(q.app_id || q.version || q.important || q.pinned);
  EXPECT_EQ(q.body, "");

  // Without a posts field the feed is still valid and simply has no posts.
  auto empty = parse_news_feed("{" + std::string(kHead) + "}");
  ASSERT_TRUE(empty) << empty.error().chain_text();
  EXPECT_TRUE(empty->posts.empty());
}

TEST(NewsFeed, AReadingFailureIsNotValidOverTheReadersMessage) {
  // feed_json("[]") puts an array where a post object belongs, and the last row is a valid feed
  // with one character too many behind it.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"format":1,"revision":3})", "missing field `updated_at`"},
      {feed_json(post_json("a1", R"("kind":"Release")")),
       "unknown variant `Release`, expected `post` or `release`"},
      {feed_json(post_json("a1", R"("title":null)")), "invalid type: null, expected a string"},
      {feed_json(post_json("a1", R"("version":"1.2")")), "invalid version text \"1.2\""},
      {feed_json(post_json("a1", R"("expires_at":"2025-03-01")")), "invalid date-time text"},
      {feed_json(post_json("a1", R"("title":"a","title":"b")")), "duplicate field `title`"},
      {feed_json(R"({"id":"a1"})"), "missing field `published_at`"},
      {feed_json("[]"), "invalid type: sequence, expected struct NewsPost"},
      {"[]", "invalid type: sequence, expected struct NewsFeed"},
      {feed_json("") + "x", "trailing characters"},
  };
  for (const auto& [json, message] : cases) {
    auto feed = parse_news_feed(json);
    ASSERT_FALSE(feed) << json;
    EXPECT_EQ(feed.error().message(), "news.json is not valid") << json;
    ASSERT_NE(feed.error().cause(), nullptr);
    // rfind with position 0 tests for a prefix, so the reader may add more behind the expected
    // text.
    EXPECT_EQ(feed.error().cause()->message().rfind(message, 0), 0u)
        << feed.error().cause()->message();
  }
}

TEST(NewsFeed, CheckFailuresComeWithoutTheReadingContext) {
  // 200 posts are the most a feed may have. The 201 others have a bad id, no title and repeat each
  // other, so the expected message shows that the count is checked before the single posts.
  std::string posts_200, posts_201_bad;
  for (int i = 0; i < 200; ++i) posts_200 += (i ? "," : "") + post_json(fmt::format("p{}", i));
  for (int i = 0; i < 201; ++i) posts_201_bad += (i ? "," : "") + post_json("X", "");

  // The rows also fix the order of the checks. The feed of format 2 holds a post with a bad id and
  // no title, yet only the format is reported.
  const std::pair<std::string, std::string> cases[] = {
      {feed_json(post_json("only", "")), "a post needs a title"},
      {feed_json(posts_201_bad), "the news feed has more than 200 posts"},
      {R"({"format":2,"revision":3,"updated_at":"2025-03-01T10:00:00Z","posts":[{"id":"X",)"
       R"("published_at":"2025-03-01T10:00:00Z"}]})",
       "news uses format 2, but this program only understands format 1 \xE2\x80\x93 please update"},
      {feed_json(post_json("same") + "," + post_json("other") + "," + post_json("same")),
       "news post 'same' exists twice"},
      // The second post's own fault comes before the repeated id.
      {feed_json(post_json("same") + "," + post_json("same", "")), "a post needs a title"},
  };
  for (const auto& [json, message] : cases) {
    auto feed = parse_news_feed(json);
    ASSERT_FALSE(feed) << json.substr(0, 200);
    EXPECT_EQ(feed.error().chain_text(), message);
  }
  auto full = parse_news_feed(feed_json(posts_200));
  ASSERT_TRUE(full) << full.error().chain_text();
  EXPECT_EQ(full->posts.size(), 200u);
}

TEST(NewsPost, Checks) {
  struct Case {
    const char* what;
    NewsPost post;
    const char* error;  // nullptr: passes
  };
  auto with = [](auto change) {
    NewsPost p = post();
    change(p);
    return p;
  };
  const std::string u150(150, 'u');
  std::string umlaut_20000;
  // Each letter takes two bytes, so the text has 40000 bytes but 20000 characters and passes only
  // if characters are counted.
  for (int i = 0; i < 20000; ++i) umlaut_20000 += "\xC3\xBC";
  // Titles are trimmed before they are counted: two spaces on each side of 150 letters make 154
  // characters and still pass. A body is counted with its spaces, so 20000 letters and one space
  // are too many. A tab in a title is refused with the message for the length, while a line break
  // is accepted. Expiry must lie strictly after publication.
  const Case cases[] = {
      {"plain", post(), nullptr},
      {"bad id", with([](NewsPost& p) { p.id = "News"; }), "invalid news id 'News'"},
      {"short id", with([](NewsPost& p) { p.id = "a"; }), "invalid news id 'a'"},
      {"150", with([&](NewsPost& p) { p.title = "  " + u150 + "  "; }), nullptr},
      {"151", with([&](NewsPost& p) { p.title = u150 + "u"; }),
       "the title can have at most 150 characters"},
      {"tab", with([](NewsPost& p) { p.title = "a\tb"; }),
       "the title can have at most 150 characters"},
      {"line break", with([](NewsPost& p) { p.title = "a\r\nb"; }), nullptr},
      {"German 151", with([&](NewsPost& p) { p.title_de = u150 + "u"; }),
       "the title can have at most 150 characters"},
      {"German only", with([](NewsPost& p) {
         p.title = " ";
         p.title_de = "Nur";
       }),
       nullptr},
      {"no title", with([](NewsPost& p) {
         p.title = " \n";
         p.title_de = "";
       }),
       "a post needs a title"},
      {"body 20000", with([&](NewsPost& p) { p.body = umlaut_20000; }), nullptr},
      {"body 20001", with([&](NewsPost& p) { p.body = umlaut_20000 + "x"; }),
       "the text of a post can have at most 20000 characters"},
      {"spaces count in a body", with([&](NewsPost& p) { p.body_de = umlaut_20000 + " "; }),
       "the text of a post can have at most 20000 characters"},
      {"app id", with([](NewsPost& p) { p.app_id = "My App"; }),
       "invalid app id 'My App' in a post"},
      {"good app id", with([](NewsPost& p) { p.app_id = "my-app"; }), nullptr},
      {"expires at publication", with([](NewsPost& p) { p.expires_at = p.published_at; }),
       "a post cannot expire before it is published"},
      {"expires before", with([](NewsPost& p) { p.expires_at = at("2025-01-01T00:00:00Z"); }),
       "a post cannot expire before it is published"},
      {"expires a second later",
       with([](NewsPost& p) { p.expires_at = at("2025-03-01T10:00:01Z"); }), nullptr},
      {"published in the future",
       with([](NewsPost& p) { p.published_at = at("2999-01-01T00:00:00Z"); }), nullptr},
  };
  for (const auto& c : cases) {
    auto st = validate_news_post(c.post);
    if (!c.error) {
      EXPECT_TRUE(st) << c.what << ": " << st.error().chain_text();
    } else {
      ASSERT_FALSE(st) << c.what;
      EXPECT_EQ(st.error().chain_text(), c.error) << c.what;
    }
  }
}

TEST(NewsVisible, ExpiredPostsGoPinnedFirstNewestFirst) {
  NewsFeed feed;
  auto add = [&](const char* id, const char* published, bool pinned,
                 std::optional<DateTime> expires = std::nullopt) {
    NewsPost p = post(id);
    p.published_at = at(published);
    p.pinned = pinned;
    p.expires_at = expires;
    feed.posts.push_back(p);
  };
  const DateTime now = at("2025-06-01T12:00:00Z");
  // The posts are added out of order, so the expected result cannot come from the feed's own
  // order.
  add("old-pinned", "2024-06-01T00:00:00Z", true);
  add("today", "2025-06-01T08:00:00Z", false);
  add("same-a", "2025-05-01T00:00:00Z", false);
  // Hidden at now: a post is shown only while the time lies before its expiry.
  add("expires-now", "2025-05-01T00:00:00Z", false, now);
  add("same-b", "2025-05-01T00:00:00Z", false);
  add("future", "2026-01-01T00:00:00Z", false);
  add("expires-soon", "2025-04-01T00:00:00Z", false, DateTime{now.seconds - 1, 999999999});
  add("new-pinned", "2025-05-15T00:00:00Z", true, DateTime{now.seconds + 1, 0});

  std::vector<std::string> ids;
  for (const NewsPost* p : visible_news_posts(feed, now)) ids.push_back(p->id);
  // Pinned posts come first even when older, then the newest date wins. The future post is shown
  // and leads the unpinned ones. same-a and same-b have equal dates and keep their order from the
  // feed.
  EXPECT_EQ(ids, (std::vector<std::string>{"new-pinned", "old-pinned", "future", "today", "same-a",
                                           "same-b"}));

  // One nanosecond earlier: the post expiring now is still shown, the one
  // expiring then is not.
  ids.clear();
  for (const NewsPost* p : visible_news_posts(feed, DateTime{now.seconds - 1, 999999999}))
    ids.push_back(p->id);
  EXPECT_EQ(ids, (std::vector<std::string>{"new-pinned", "old-pinned", "future", "today", "same-a",
                                           "expires-now", "same-b"}));
  EXPECT_EQ(feed.posts[0].id, "old-pinned");  // the feed itself keeps its order
}

TEST(NewsTexts, EachLanguageFallsBackToTheOther) {
  struct Case {
    const char* en;
    const char* de;
    bool german;
    const char* shown;
  };
  // A text of nothing but white space counts as missing, and the other language takes its place.
  // The chosen text is trimmed, and if both are blank the result is empty.
  const Case cases[] = {
      {"News", "  ", true, "News"},
      {" ", "Neuigkeiten ", false, "Neuigkeiten"},
      {" News ", "Neu", true, "Neu"},
      {" News ", "Neu", false, "News"},
      {"", "", true, ""},
      {" ", "\n", false, ""},
  };
  for (const auto& c : cases) {
    NewsPost p;
    p.title = c.en;
    p.title_de = c.de;
    p.body = c.en;
    p.body_de = c.de;
    EXPECT_EQ(post_title(p, c.german), c.shown) << c.en << "|" << c.de << "|" << c.german;
    EXPECT_EQ(post_body(p, c.german), c.shown) << c.en << "|" << c.de << "|" << c.german;
  }
}

}  // namespace
}  // namespace kvx
