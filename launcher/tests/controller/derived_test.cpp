// The window's derived data: whatever input changes, what it hands out is
// what the blocks of the app list make from scratch.
#include "launcher/src/controller/derived.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "core/src/i18n.hpp"
#include "launcher/src/controller/launcher_app.hpp"
#include "launcher/src/engine/platform_locks.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

// Checks that the derived data served by list_data and installed_apps stays equal to a fresh
// calculation after an input changes. The helpers build a small catalog and installed records,
// cached() and from_scratch() each flatten one way of getting the data into an Answer, and the
// table test compares the two before and after a change. Further tests check that unchanged input
// hands out the same objects, that a FrameInstalled pins one copy of the installed apps, and that
// a search index matches like a search without one. The language is global state, so the fixture
// sets it back to English after a test.
ChannelPointer pointer(std::string_view version) {
  ChannelPointer p;
  p.version = *parse_version(version);
  return p;
}

// A channel that is not given gets no key in channels at all, rather than an empty pointer. The
// version texts must parse, because pointer() dereferences the result unchecked.
AppEntry entry(std::string id, std::string name, AppKind kind, std::string category,
               std::optional<std::string_view> stable, std::optional<std::string_view> beta = {}) {
  AppEntry a;
  a.id = std::move(id);
  a.name = std::move(name);
  a.kind = kind;
  a.category = std::move(category);
  if (stable) a.channels[Channel::Stable] = pointer(*stable);
  if (beta) a.channels[Channel::Beta] = pointer(*beta);
  return a;
}

InstalledApp record(std::string id, std::string_view version) {
  InstalledApp r;
  r.id = id;
  r.name = id;
  r.version = *parse_version(version);
  return r;
}

// The revision is 7 on each call, so a replaced or grown catalog in the table below differs in
// content but not in revision. The order counts too: one row renames apps[3], which is zip. The
// category "extras" of zip is missing from categories on purpose of coverage: an app may name a
// category without a title.
Catalog sample_catalog() {
  Catalog c;
  c.revision = 7;
  c.categories = {Category{"tools", "Tools", "Werkzeuge"}, Category{"media", "Media", "Medien"}};
  c.apps = {entry("notes", "Notes", AppKind::App, "tools", "2.0.0"),
            entry("paint", "Paint", AppKind::App, "media", "1.0.0", "1.1.0-beta.1"),
            entry("radio", "Radio", AppKind::App, "media", std::nullopt, "0.9.0"),
            entry("zip", "Zip", AppKind::App, "extras", "1.0.0")};
  c.apps.push_back(entry("notes-sync", "Notes Sync", AppKind::App, "tools", "1.0.0"));
  // The parent makes this a component of notes, so a catalog built here gives notes_components =
  // 1.
  c.apps.back().parent = "notes";
  c.packages = {entry("db", "Db", AppKind::Docker, "data", "1.0.0"),
                entry("cache", "Cache", AppKind::Docker, "data", std::nullopt)};
  return c;
}

// Everything the derived data answers, written out so that two answers can
// be compared and printed.
struct Answer {
  // Holds copied texts, not AppEntry pointers, because the answer from before a change is still
  // compared after the catalog it came from was replaced or dropped. Being vectors, they also make
  // a changed order count as a difference.
  std::vector<std::string> sections;
  std::vector<std::string> choices;
  std::vector<std::string> groups;  // "group: count" of the shown ones
  std::vector<std::string> other_hits;
  size_t updatable = 0;
  size_t notes_components = 0;
  std::vector<std::string> installed;
  friend bool operator==(const Answer&, const Answer&) = default;
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it has to stay in
// the namespace of Answer.
void PrintTo(const Answer& a, std::ostream* os) {
  auto list = [&](const char* name, const std::vector<std::string>& v) {
    *os << name << ": " << ::testing::PrintToString(v) << "\n";
  };
  list("sections", a.sections);
  list("choices", a.choices);
  list("groups", a.groups);
  list("other hits", a.other_hits);
  list("installed", a.installed);
  *os << "updatable: " << a.updatable << ", components of notes: " << a.notes_components;
}

std::string section_text(const AppSection& section) {
  std::string text = section.title + ":";
  for (const AppEntry* app : section.apps) text += " " + app->id;
  return text;
}

Answer cached(const LauncherApp& app) {
  // Held for the whole function, since groups and the sections are read through it by reference.
  const std::shared_ptr<const ListData> list = list_data(app);
  const GroupData& groups = *list->groups;
  Answer a;
  for (const AppSection& s : list->sections) a.sections.push_back(section_text(s));
  for (const auto& [id, label] : list->choices)
    a.choices.push_back(fmt::format("{}={}", id, label));
  for (AppGroup g : groups.shown)
    a.groups.push_back(group_label(g) + ": " +
                       std::to_string(groups.listed[static_cast<size_t>(g)].size()));
  a.other_hits = list->other_hits;
  a.updatable = groups.updatable;
  // An app without components may be missing from the map; the count then stays 0, just as in
  // from_scratch().
  if (auto it = groups.components.find("notes"); it != groups.components.end())
    a.notes_components = it->second;
  for (const auto& [id, r] : *installed_apps(app)) a.installed.push_back(id);
  return a;
}

// Calls the building blocks directly and never list_data or installed_apps, so a stale kept piece
// cannot slip into the expected value. All steps share one snapshot of the installed apps.
Answer from_scratch(const LauncherApp& app) {
  const InstalledSnapshot installed = snapshot_installed_apps(*app.state);
  const ListView view = list_view(app, installed);
  const std::vector<AppGroup> all(kAppGroups.begin(), kAppGroups.end());
  Answer a;
  for (const AppSection& s : list_sections(view, app.group, app.category, app.search))
    a.sections.push_back(section_text(s));
  for (const auto& [id, label] : category_choices(view, app.group))
    a.choices.push_back(fmt::format("{}={}", id, label));
  const std::vector<AppGroup> shown = shown_categories(view, all);
  for (AppGroup g : shown)
    a.groups.push_back(group_label(g) + ": " + std::to_string(apps_in_group(view, g).size()));
  a.other_hits = other_category_hits(shown, app.group, view, search_query(app.search));
  // Without a catalog both counts keep their default of 0, which is what the cached side must
  // report as well.
  if (app.catalog) {
    a.updatable = updatable_app_count(*app.catalog, app.settings, installed);
    const ComponentCounts counts = component_counts(*app.catalog);
    if (auto it = counts.find("notes"); it != counts.end()) a.notes_components = it->second;
  }
  for (const auto& [id, r] : installed) a.installed.push_back(id);
  return a;
}

class Derived : public ::testing::Test {
 protected:
  // Declared before app_, so the window object is destroyed first, while its folder object still
  // exists.
  testing::TempDir dir_;
  std::optional<LauncherApp> app_;

  void SetUp() override { make_app(); }
  // A window with two Windows apps and a component, one of them installed,
  // and two Docker projects.
  void make_app() {
    // The previous window was given the lock of this same folder, so it must go before the lock is
    // requested again; the table test calls make_app() once per row.
    app_.reset();
    auto lock = try_launcher_lock(dir_.path());
    // Two levels are checked: the call itself must succeed, and it must have delivered a lock.
    ASSERT_TRUE(lock && *lock);
    app_.emplace(std::move(**lock));
    app_->paths = Paths{dir_.path(), {}};
    State state;
    state.apps["notes"] = record("notes", "1.0.0");
    app_->state = std::make_shared<SharedState>(std::move(state));
    app_->catalog = sample_catalog();
  }
  void TearDown() override { set_language(Language::English); }
  LauncherApp& app() { return *app_; }
};

TEST_F(Derived, EveryInputChangeIsFollowed) {
  struct Row {
    const char* input;
    std::function<void(LauncherApp&)> change;
  };
  const std::vector<Row> rows = {
      {"catalog replaced",
       [](LauncherApp& a) {
         a.catalog = sample_catalog();
         a.catalog->apps[3].name = "Aardvark";
       }},
      {"catalog grown",
       [](LauncherApp& a) {
         Catalog c = *a.catalog;
         c.apps.push_back(entry("atlas", "Atlas", AppKind::App, "maps", "1.0.0"));
         // The old app vector is released here, so entry pointers from the earlier list are no
         // longer valid.
         a.catalog = std::move(c);
       }},
      {"catalog gone", [](LauncherApp& a) { a.catalog.reset(); }},
      {"hidden apps", [](LauncherApp& a) { a.settings.hidden_apps = {"paint"}; }},
      {"all betas",
       [](LauncherApp& a) {
         // Paint is recorded at its stable version 1.0.0, so only the beta 1.1.0-beta.1 is newer.
         // The list_data call that follows takes in the new record first; without it, the changed
         // installed apps alone would force a rebuild and hide a missed settings change.
         a.state->lock()->apps["paint"] = record("paint", "1.0.0");
         (void)list_data(a);
         a.settings.include_beta = true;
       }},
      {"one app's betas",
       [](LauncherApp& a) {
         a.state->lock()->apps["paint"] = record("paint", "1.0.0");
         (void)list_data(a);
         a.settings.beta_apps = {"paint"};
       }},
      {"package in use",
       [](LauncherApp& a) {
         // The group is switched and taken in first, so that the package version is the only
         // change left to notice.
         a.group = AppGroup::Docker;
         (void)list_data(a);
         a.settings.packages["cache"].version = "1.0.0";
       }},
      {"sort", [](LauncherApp& a) { a.settings.sort = SortMode::NameDesc; }},
      {"app installed",
       [](LauncherApp& a) { a.state->lock()->apps["zip"] = record("zip", "0.5.0"); }},
      {"installed version",
       [](LauncherApp& a) { a.state->lock()->apps["notes"].version = *parse_version("2.0.0"); }},
      {"app uninstalled", [](LauncherApp& a) { a.state->lock()->apps.erase("notes"); }},
      {"another shared state",
       [](LauncherApp& a) { a.state = std::make_shared<SharedState>(State{}); }},
      {"search", [](LauncherApp& a) { a.search = " PAI "; }},
      {"search in another group", [](LauncherApp& a) { a.search = "db"; }},
      {"category", [](LauncherApp& a) { a.category = "media"; }},
      {"group", [](LauncherApp& a) { a.group = AppGroup::Docker; }},
      {"language",
       [](LauncherApp& a) {
         // Changes nothing in the window object: the language has to be noticed as an input of its
         // own.
         set_language(Language::German);
         (void)a;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    // Rows start from a fresh window and from English, so one row's change cannot leak into the
    // next.
    make_app();
    set_language(Language::English);
    // Also fills the kept data; otherwise the call after the change would be a first build and
    // prove nothing.
    const Answer before = cached(app());
    ASSERT_EQ(before, from_scratch(app()));
    row.change(app());
    const Answer after = cached(app());
    EXPECT_EQ(after, from_scratch(app()));
    // Each change matters, so an answer kept from before would be caught.
    EXPECT_NE(after, before);
  }
}

TEST_F(Derived, NothingChangedHandsOutTheSamePieces) {
  const std::shared_ptr<const ListData> first = list_data(app());
  // A guard taken and let go without a change copies the apps again but
  // finds them equal.
  (void)app().state->lock();
  app().settings.news_dismissed = {"p1"};  // a setting the list does not read
  // Compares addresses, not contents. Since first keeps the old object alive, a rebuilt list could
  // not reuse its address.
  EXPECT_EQ(list_data(app()), first);
  EXPECT_EQ(installed_apps(app()), first->groups->installed);
}

TEST_F(Derived, AFrameKeepsOneCopyOfTheInstalledApps) {
  const std::shared_ptr<const InstalledSnapshot> before = installed_apps(app());
  {
    // Needs a name: an unnamed temporary would end with this statement and pin nothing.
    const FrameInstalled frame(app());
    app().state->lock()->apps["zip"] = record("zip", "1.0.0");
    EXPECT_EQ(installed_apps(app()), before);
    EXPECT_FALSE(installed_record(app(), "zip"));
  }
  // The frame has ended, so the zip record stored during it is now seen.
  EXPECT_TRUE(installed_record(app(), "zip"));
  EXPECT_EQ(installed_record(app(), "notes")->version, *parse_version("1.0.0"));
  EXPECT_FALSE(installed_record(app(), "paint"));
}

TEST(SearchIndexMatches, AsTheTextsFoldedOneByOne) {
  Catalog c;
  c.categories = {Category{"tools", "Tools", "Werkzeuge"}};
  auto add = [&](std::string name, std::string summary) {
    AppEntry a;
    // Numbered before the push, so the ids run from id0 to id5 and the query "id3" names the
    // broken text.
    a.id = "id" + std::to_string(c.apps.size());
    a.name = std::move(name);
    a.summary = std::move(summary);
    // The spaces are deliberate: "werkzeuge" is still expected to match in German, so the category
    // must be found despite them.
    a.category = " tools ";
    a.tags = {"Tag"};
    c.apps.push_back(std::move(a));
  };
  add("İstanbul", "");
  add("Kelvin \xE2\x84\xAA", "");
  add("ΟΔΟΣ", "");
  add("broken \xC3 text", "");
  // The explicit length 8 keeps the NUL and the text after it; a plain literal would end at
  // "with". The query "h\0n" reaches across that byte.
  add(std::string("with\0nul", 8), "");
  // Joined without a boundary, these would read "abcd" and wrongly match "bc".
  add("ab", "cd");
  const std::vector<std::string> queries = {
      "",     " ",    "i̇stanbul", "istanbul", "k",     "kelvin k",  "οδος",
      "οδοσ", "ΟΔΟΣ", "broken",   "text",     "\xC3",  "nul",       std::string("h\0n", 3),
      "bc",   "ab",   "cd",       "tag",      "tools", "werkzeuge", "id3",
      "zzz"};
  for (bool german : {false, true}) {
    const SearchIndex index(c, german);
    const Settings settings;
    const InstalledSnapshot installed;
    ListView plain{&c, &settings, &installed, german};
    // The copy differs from plain only in its search_index, so a differing result comes from the
    // index. Both views point to c, which must not change while they are used.
    ListView indexed = plain;
    indexed.search_index = &index;
    for (const std::string& query : queries) {
      const AppRefs all = [&] {
        AppRefs refs;
        for (const AppEntry& a : c.apps) refs.push_back(&a);
        return refs;
      }();
      SCOPED_TRACE(query);
      for (const AppEntry* a : all)
        EXPECT_EQ(matches_search(indexed, *a, query), matches_search(plain, *a, query)) << a->name;
      EXPECT_EQ(filter_listed_apps(all, indexed, std::nullopt, query),
                filter_listed_apps(all, plain, std::nullopt, query));
    }
    // No query matches across two texts of an app.
    EXPECT_FALSE(matches_search(indexed, c.apps[5], "bc"));
    EXPECT_EQ(matches_search(indexed, c.apps[0], "werkzeuge"), german);
  }
}

}  // namespace
}  // namespace kvx
