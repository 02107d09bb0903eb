// The news and sets dialogs: which posts and rows they show, in which
// language, which buttons are enabled and what they push.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "core/src/version.hpp"
#include "launcher/src/dialogs/news_dialog.hpp"
#include "launcher/src/dialogs/sets_dialog.hpp"
#include "launcher/tests/controller/dialog_test_support.hpp"
#include "testing/imgui_harness.hpp"
#include "ui/src/markdown.hpp"

namespace kvx {
namespace {

using namespace dialog_testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Checks the news and sets dialogs first through the functions that pick posts, labels, statuses
// and button states, then through frames drawn in an ImGui harness. Small builders make posts and
// catalog entries, with times given as Unix seconds. A frame test puts its data into the app,
// draws through a `body` closure, finds a text and clicks it, and compares the pushed actions or
// the returned open flag. Long post bodies are laid out on another thread, so those tests draw
// repeatedly until the text appears.
DateTime at(int64_t seconds) {
  return DateTime::from_unix(seconds);
}

// The title is read from `p.id`, because `id` itself has been moved from by then.
NewsPost post(std::string id, int64_t published) {
  NewsPost p;
  p.id = std::move(id);
  p.title = "Title " + p.id;
  p.published_at = at(published);
  return p;
}

// With `released` false the channel map stays empty, which the sets dialog shows as "Coming soon".
// The kind does not place the entry: the caller chooses the catalog list it goes into.
AppEntry entry(std::string id, AppKind kind, bool released = true) {
  AppEntry a;
  a.id = id;
  a.name = "App " + id;
  a.kind = kind;
  if (released) {
    ChannelPointer p;
    p.version = *parse_version("1.0.0");
    p.installer = InstallerFile{};
    a.channels[Channel::Stable] = p;
  }
  return a;
}

TEST(NewsDialog, PostsShownAtAMoment) {
  NewsFeed feed;
  feed.posts = {post("old-pinned", 100), post("new", 500), post("expires-now", 400),
                post("expires-later", 300)};
  feed.posts[0].pinned = true;
  // The expiry moment itself no longer counts as shown: at 1000 a post that expires at 1000 is
  // gone, while one that expires at 1001 is still there.
  feed.posts[2].expires_at = at(1000);
  feed.posts[3].expires_at = at(1001);
  std::vector<std::string> ids;
  for (const NewsPost& p : news_posts_at(feed, at(1000))) ids.push_back(p.id);
  EXPECT_THAT(ids, ElementsAre("old-pinned", "new", "expires-later"));
  EXPECT_TRUE(news_posts_at(std::nullopt, at(0)).empty());
}

TEST(NewsDialog, BadgesMetaFeedAndAppButtons) {
  NewsPost p = post("p", 0);
  p.pinned = p.important = true;
  p.kind = NewsKind::Release;
  // An author of blanks counts as none, so only the date remains; " Anna " below is trimmed and
  // gets the separator dot.
  p.author = "   ";
  std::vector<std::string> pills;
  for (const auto& [text, color] : news_post_pills(p)) pills.push_back(text);
  EXPECT_THAT(pills, ElementsAre("Pinned post", "Important", "New version"));
  EXPECT_THAT(news_post_meta_parts(p), ElementsAre(date_text(p.published_at)));
  p.author = " Anna ";
  EXPECT_THAT(news_post_meta_parts(p), ElementsAre(date_text(p.published_at), "· Anna"));

  // The base address works with or without its final slash; the result has exactly one before the
  // file name.
  EXPECT_EQ(news_feed_address("https://repo.example/", false), "https://repo.example/news.xml");
  EXPECT_EQ(news_feed_address("https://repo.example", true), "https://repo.example/news-de.xml");
  EXPECT_EQ(news_width(600), 460);
  EXPECT_EQ(news_width(1000), 780);

  Catalog catalog;
  catalog.apps.push_back(entry("win", AppKind::App));
  catalog.android.push_back(entry("droid", AppKind::Android));
  catalog.packages.push_back(entry("db", AppKind::Docker));
  // The app id is looked up in all three catalog lists. Android and package entries set `package`,
  // which leads to another action than for a desktop app. An unknown id or none at all gives no
  // button.
  const struct {
    std::optional<std::string> app_id;
    bool has;
    bool package;
  } cases[] = {
      {"win", true, false},   {"droid", true, true},        {"db", true, true},
      {"nope", false, false}, {std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    p.app_id = c.app_id;
    auto button = news_app_button(catalog, p);
    ASSERT_EQ(button.has_value(), c.has) << c.app_id.value_or("-");
    // Past this point the id is known to be set, since the case without one expects no button; the
    // dereference below depends on that.
    if (!button) continue;
    EXPECT_EQ(button->label, "Open App " + *c.app_id);
    EXPECT_EQ(button->package, c.package);
  }
  EXPECT_FALSE(news_app_button(std::nullopt, p));
}

TEST(NewsDialog, FramesInBothLanguages) {
  TestApp app;
  testing::ImGuiHarness ui(ImVec2(1000, 800));
  std::vector<UiAction> actions;
  bool open = true;
  auto body = [&] { open = news_dialog(*app, app->view_cache, actions); };
  ui.frame_in_window(body);
  EXPECT_THAT(ui.all_text(), HasSubstr("No news yet."));
  EXPECT_FALSE(ui.find_text("RSS FEED")) << "no worker";

  NewsFeed feed;
  feed.posts = {post("a", 0)};
  feed.posts[0].title_de = "Titel auf Deutsch";
  feed.posts[0].body = "Some **news**";
  feed.posts[0].app_id = "droid";
  // The dialog uses the real clock, so one second after the epoch is long past. Both posts point
  // to the same app, but only the second is drawn, and the button found below is therefore its
  // own.
  feed.posts[0].expires_at = at(1);  // long expired: not shown
  feed.posts.push_back(post("b", 0));
  feed.posts[1].title = "";
  feed.posts[1].title_de = "Nur Deutsch";
  feed.posts[1].app_id = "droid";
  app->news = feed;
  app->catalog = Catalog{};
  app->catalog->android.push_back(entry("droid", AppKind::Android));
  ui.frame_in_window(body);
  ui.frame_in_window(body);
  EXPECT_THAT(ui.all_text(), HasSubstr("Nur Deutsch"));  // English empty: the German one
  EXPECT_THAT(ui.all_text(), Not(HasSubstr("Title a")));
  // The button draws its label in capitals, so the search has to use "OPEN APP DROID" and not the
  // label's own spelling.
  auto open_button = ui.find_text("OPEN APP DROID");
  ASSERT_TRUE(open_button) << ui.all_text();
  ui.click(ImVec2(open_button->min.x + 2, open_button->min.y + 2), body);
  EXPECT_THAT(describe(actions), ElementsAre("OpenPackage droid"));
  {
    // The language holds for this block only; English is back when the object is destroyed.
    German german(true);
    ui.frame_in_window(body);
    EXPECT_THAT(ui.all_text(), HasSubstr("APP DROID ÖFFNEN")) << ui.all_text();
  }
  actions.clear();
  // Draws an English frame again, since the last one was German and had no "CLOSE" to find.
  ui.frame_in_window(body);
  auto close = ui.find_text("CLOSE");
  ASSERT_TRUE(close);
  ui.click(ImVec2(close->min.x + 2, close->min.y + 2), body);
  EXPECT_FALSE(open);
}

// A long feed: only the posts in sight are laid out, so the Markdown cache
// holds a screenful of bodies, not one per post, and a frame parses nothing
// anew; scrolled to the end, the last posts show.
TEST(NewsDialog, OnlyThePostsInSightAreLaidOut) {
  // Short bodies are laid out in the frame, long ones on another thread
  // (a loading post keeps its estimated room).
  for (const size_t padding : {size_t{0}, kMarkdownInFrameBytes}) {
    // Names the padding in failure messages, as both rounds run the same checks.
    SCOPED_TRACE(padding);
    TestApp app;
    testing::ImGuiHarness ui(ImVec2(1000, 800));
    std::vector<UiAction> actions;
    auto body = [&] { news_dialog(*app, app->view_cache, actions); };
    NewsFeed feed;
    for (int i = 0; i < 200; ++i) {
      // Times fall from 1000 to 801, so p000 is the newest and p199 the oldest. Three digits keep
      // a title from being the beginning of another, which a text search could confuse.
      feed.posts.push_back(post(fmt::format("p{:03}", i), 1000 - i));
      feed.posts.back().body =
          fmt::format("Body of **post {}** with a [link](https://x.test/{}).", i, i);
      while (feed.posts.back().body.size() < padding) feed.posts.back().body += " More words.";
    }
    app->news = feed;
    for (int i = 0; i < 3; ++i) ui.frame_in_window(body);
    EXPECT_TRUE(ui.find_text("Title p000"));
    EXPECT_FALSE(ui.find_text("Title p199"));
    EXPECT_GT(app->view_cache.markdown_cache.size(), 0u);
    // Twelve is a generous screenful; with 200 posts in the feed, laying out the ones out of sight
    // would exceed it at once.
    EXPECT_LE(app->view_cache.markdown_cache.size(), 12u);

    // Scrolled down step by step to the end: each post measured once in sight.
    for (int i = 0; i < 400 && !ui.find_text("Title p199"); ++i) {
      // ImGui sends the wheel to the window under the pointer, so the mouse must rest over the
      // list.
      ui.move_mouse(ImVec2(500, 400));
      // `ImGui::GetIO` belongs to the current context, which has to be the harness's own before
      // the wheel is set.
      ui.make_current();
      // Negative scrolls down. ImGui clears the wheel at the end of a frame, so it is set anew for
      // each step.
      ImGui::GetIO().MouseWheel = -5;
      ui.frame_in_window(body);
    }
    EXPECT_TRUE(ui.find_text("Title p199")) << ui.all_text();
    EXPECT_FALSE(ui.find_text("Title p000"));
    // After passing all 200 posts the cache may hold more than a screenful, but it stays within
    // its capacity.
    EXPECT_LE(app->view_cache.markdown_cache.size(), MarkdownCache::kCapacity);
  }
}

// A post too long to lay out within a frame: the dialog keeps drawing,
// with "Loading…" in the post's place, until its text is laid out on
// another thread; in German too.
TEST(NewsDialog, ALongPostShowsLoadingUntilItsTextIsLaidOut) {
  TestApp app;
  testing::ImGuiHarness ui(ImVec2(1000, 800));
  std::vector<UiAction> actions;
  auto body = [&] { news_dialog(*app, app->view_cache, actions); };
  NewsFeed feed;
  feed.posts = {post("long", 0)};
  // These words are what the loop waits for. The search text stops before "long" because bold
  // words may be drawn as a separate piece.
  std::string text = "Start of the **long** post.\n\n";
  while (text.size() < (2u << 20)) text += "More words in one more paragraph of the long post.\n\n";
  feed.posts[0].body = text;
  // The same text in both languages, yet the German round must show the loading line as well: its
  // layout is not taken over from the English one.
  feed.posts[0].body_de = text;
  app->news = feed;
  for (const bool in_german : {false, true}) {
    German german(in_german);
    const char* loading = in_german ? "Wird geladen…" : "Loading…";
    bool loading_seen = false;
    // A steady clock, so that a change of the system time can neither cut the wait short nor
    // stretch it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
      ui.frame_in_window(body);
      // The title must stay visible in every frame, also while the body is still missing.
      ASSERT_TRUE(ui.find_text("Title long")) << ui.all_text();
      if (ui.find_text("Start of the")) break;
      // Until the text is there, each frame has to show the loading line; a frame with neither
      // would be a gap in the post's place.
      ASSERT_TRUE(ui.find_text(loading)) << ui.all_text();
      loading_seen = true;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(loading_seen) << "the first frame does not wait for the text";
    EXPECT_FALSE(ui.find_text(loading));
  }
}

// Holds everything a set's view is computed from. The set names three released apps; the catalog
// also has an app without a release, the launcher and a package, which single tests add to the
// set.
class SetsDialogTest : public ::testing::Test {
 protected:
  SetsDialogTest() {
    catalog.apps = {entry("a", AppKind::App), entry("b", AppKind::App), entry("c", AppKind::App),
                    entry("soon", AppKind::App, false), entry("kvx", AppKind::Launcher)};
    catalog.packages = {entry("docker", AppKind::Docker)};
    set.id = "office";
    set.name = "Office";
    set.apps = {"a", "b", "c"};
  }
  // Computes the view anew from the current fields on each call, so a test changes a field and has
  // to ask again; an earlier `SetView` does not follow.
  SetView view(bool german = false) {
    return set_view(set, catalog, installed, jobs, settings, german);
  }
  // Joins id and status in row order, so one comparison covers which rows appear, their order and
  // their state.
  std::vector<std::string> statuses(const SetView& v) {
    std::vector<std::string> out;
    for (const SetMemberView& m : v.members) out.push_back(m.app_id + " " + m.status);
    return out;
  }
  Catalog catalog;
  AppSet set;
  InstalledSnapshot installed;
  std::map<std::string, JobView> jobs;
  Settings settings;
};

TEST_F(SetsDialogTest, RowsCountsAndTheInstallButton) {
  installed["a"] = InstalledApp{};
  SetView v = view();
  EXPECT_EQ(v.installed_text, "1 of 3 installed");
  // Three members less the one installed leaves 2 missing.
  EXPECT_EQ(v.button_label, "Install missing (2)");
  EXPECT_TRUE(v.button_enabled);
  EXPECT_THAT(statuses(v), ElementsAre("a Installed", "b Not installed", "c Not installed"));

  // The mere presence of a job marks the member as installing, and one such member disables the
  // button for the whole set.
  jobs["b"] = JobView{};
  v = view();
  EXPECT_THAT(statuses(v), ElementsAre("a Installed", "b Installing…", "c Not installed"));
  EXPECT_FALSE(v.button_enabled) << "busy";

  jobs.clear();
  installed["b"] = installed["c"] = InstalledApp{};
  v = view();
  EXPECT_EQ(v.button_label, "Install missing (0)");
  EXPECT_FALSE(v.button_enabled);

  // Not in the app list: not shown, not counted. No release: coming soon,
  // not missing. The launcher itself is never installed as a member, and an
  // id listed twice is installed once.
  installed.clear();
  // "docker" is a package and "unknown" is in no list, so both drop out and four rows remain. Of
  // these "soon" has nothing to install, "kvx" is the launcher and "a" appears twice, which leaves
  // 1 missing.
  set.apps = {"docker", "soon", "kvx", "a", "a", "unknown"};
  v = view();
  EXPECT_THAT(statuses(v), ElementsAre("soon Coming soon", "kvx Not installed", "a Not installed",
                                       "a Not installed"));
  EXPECT_EQ(v.installed_text, "0 of 4 installed");
  EXPECT_EQ(v.button_label, "Install missing (1)");
}

TEST_F(SetsDialogTest, LanguageOfNamesAndDescriptions) {
  set.name_de = "";
  // Blanks alone count as empty, so even the English view below falls back to the German text.
  set.description = "  ";
  set.description_de = "Zusammen";
  SetView v = view(true);
  EXPECT_EQ(v.name, "Office");  // German empty: the English name
  EXPECT_EQ(v.description, "Zusammen");
  EXPECT_EQ(v.installed_text, "0 von 3 installiert");
  v = view(false);
  EXPECT_EQ(v.description, "Zusammen");  // English empty: the German one
  set.description_de = "";
  // With no text in either language the result is empty, not the two blanks of the English field.
  EXPECT_EQ(view(false).description, "");
}

TEST_F(SetsDialogTest, FramesPushInstallSetAndDetails) {
  TestApp app;
  testing::ImGuiHarness ui;
  std::vector<UiAction> actions;
  bool open = true;
  auto body = [&] { open = sets_dialog(*app, actions); };
  ui.frame_in_window(body);
  // A false answer is not final: the dialog is drawn again below with a catalog, and `open` takes
  // the new value.
  EXPECT_FALSE(open) << "no catalog: closes";

  catalog.sets = {set};
  // The app gets its own copy, so clearing its sets later leaves the fixture's catalog as it is.
  app->catalog = catalog;
  ui.frame_in_window(body);
  ui.frame_in_window(body);
  EXPECT_TRUE(open);
  auto install = ui.find_text("INSTALL MISSING (3)");
  ASSERT_TRUE(install) << ui.all_text();
  ui.click(ImVec2(install->min.x + 2, install->min.y + 2), body);
  EXPECT_THAT(describe(actions), ElementsAre("InstallSet office"));
  // Removes the install action so that the next check sees only what the click on the member
  // pushes.
  actions.clear();
  auto member = ui.find_text("App b");
  ASSERT_TRUE(member) << ui.all_text();
  ui.click(ImVec2(member->min.x + 2, member->min.y + 2), body);
  EXPECT_THAT(describe(actions), ElementsAre("OpenDetails b"));

  // An empty list of sets still draws the dialog, unlike a missing catalog, which closes it.
  app->catalog->sets.clear();  // no sets: only title, subtitle and Close
  ui.frame_in_window(body);
  EXPECT_THAT(ui.all_text(), HasSubstr("Apps that work together"));
  EXPECT_FALSE(ui.find_text("App a"));
}

}  // namespace
}  // namespace kvx
