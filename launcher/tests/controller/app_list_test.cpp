// The app list's building blocks and sort orders, table by table.
#include "launcher/src/controller/app_list.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/src/i18n.hpp"
#include "core/src/name_order.hpp"
#include "launcher/src/controller/jobs.hpp"
#include "launcher/src/controller/sort.hpp"

namespace kvx {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Checks how the app list sorts, filters, groups and labels apps by building small catalogs in
// memory and comparing ids with expected lists. The builders nest, so released(app("b")) is an app
// with a stable release, and ids() turns the resulting pointers back into text. Fixture tests fill
// catalog, settings and installed first and then call view(), which only points at those members.
// The expected group titles depend on the UI language, which one test switches and must put back.
ChannelPointer pointer(std::string_view version, int64_t released = 0) {
  ChannelPointer p;
  // The result is dereferenced without a check, so callers must pass a text that parses as a
  // version.
  p.version = *parse_version(version);
  p.released_at = DateTime::from_unix(released);
  return p;
}

AppEntry app(std::string id, std::string name = "", AppKind kind = AppKind::App) {
  AppEntry a;
  // The name is taken before the next line moves `id` away; in the other order an app without a
  // name of its own could end up with an empty one.
  a.name = name.empty() ? id : name;
  a.id = std::move(id);
  a.kind = kind;
  return a;
}

// Takes the app by value and returns the changed copy, so calls can wrap each other. A `when` of 0
// is still a release time, which differs from an app with no channel at all.
AppEntry released(AppEntry a, std::string_view version = "1.0.0", int64_t when = 0) {
  a.channels[Channel::Stable] = pointer(version, when);
  return a;
}

// Leaves the stable channel unset, so a test can tell "has any release" from "has a stable
// release".
AppEntry beta_only(AppEntry a, std::string_view version = "1.0.0-beta.1", int64_t when = 0) {
  a.channels[Channel::Beta] = pointer(version, when);
  return a;
}

// Keeps order and duplicates, so a match on the result also checks sorting. The refs point into
// someone else's vector of apps, which must still be alive and unmoved when this runs.
std::vector<std::string> ids(const AppRefs& refs) {
  std::vector<std::string> out;
  for (const AppEntry* a : refs) out.push_back(a->id);
  return out;
}

// Name and version are fixed because the list tests depend on whether a record is present, not on
// what it holds. The caller must store it in the snapshot under the same id.
InstalledApp installed_record(std::string id, Channel channel = Channel::Stable) {
  InstalledApp r;
  r.id = id;
  r.name = id;
  r.version = *parse_version("1.0.0");
  r.channel = channel;
  return r;
}

// A catalog with a little of everything, and the view over it.
struct ListFixture : ::testing::Test {
  Catalog catalog;
  Settings settings;
  InstalledSnapshot installed;
  // Built anew from the members' addresses, so a test may change them between calls. The view must
  // not outlive the fixture. Tests of German labels set `german` on their own copy.
  ListView view() const { return ListView{&catalog, &settings, &installed, false}; }
};

// ---- name_less_ci and the name orders -----------------------------------------

TEST(NameOrder, ComparesFullUnicodeLowerCaseByBytes) {
  // `less` answers a < b in that direction only. Names that are equal apart from case need false
  // both ways, which is why Zed and zed appear in both orders.
  struct Case {
    std::string a, b;
    bool less;
  };
  // The bytes of the lowered UTF-8 text decide, without any language's own alphabet: 'z' is 7A and
  // 'ä' starts with C3, so Zoo comes before Ärger.
  const std::vector<Case> cases = {
      {"apple", "Banana", true},
      {"Banana", "apple", false},
      {"Zed", "zed", false},  // equal: neither is less
      {"zed", "Zed", false},
      {"App", "Apple", true},  // a prefix first
      {"Apple", "App", false},
      {"Zoo", "Ärger", true},  // any accented letter after every ASCII letter
      {"Ärger", "zoo", false},
      {"ÄRGER", "ärger", false},
      {"İstanbul", "istanbul", false},  // İ lowers to i + U+0307, after "is"
      {"istanbul", "İstanbul", true},
      {"STRAẞE", "straße", false},  // capital sharp s lowers to ß: equal
      {"straße", "STRAẞE", false},
      // A final capital sigma lowers to ς (CF 82), which sorts before σ (CF 83).
      {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C3", true},
      {"", "a", true},
  };
  for (const Case& c : cases) EXPECT_EQ(name_less_ci(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST(NameOrder, AppListOrdersAreStable) {
  struct Case {
    SortMode mode;
    std::vector<std::string> expected_ids;
  };
  // b1/b2 differ only in case, p is a prefix of pq, ü sorts after z.
  std::vector<AppEntry> apps = {
      released(app("u", "Über"), "1.0.0", 500),    app("b1", "beta"),
      released(app("pq", "Prog Q"), "1.0.0", 100), beta_only(app("b2", "BETA"), "1.0.0-b", 300),
      released(app("p", "Prog"), "2.0.0", 300),    app("z", "zulu")};
  // NameDesc is the exact reverse of NameAsc, ties included: beta (b1) and BETA (b2) have equal
  // names and stand as b1, b2 ascending but b2, b1 descending. A stable sort with only the
  // comparison flipped would keep b1 first and fail that row.
  const std::vector<Case> cases = {
      {SortMode::NameAsc, {"b1", "b2", "p", "pq", "z", "u"}},
      {SortMode::NameDesc, {"u", "z", "pq", "p", "b2", "b1"}},
      // p and b2 share a time and keep catalog order; a beta-only release
      // counts; apps without any release last, in catalog order.
      {SortMode::RecentlyUpdated, {"u", "b2", "p", "pq", "b1", "z"}},
  };
  for (const Case& c : cases) {
    // Filled again in catalog order for each mode, because sort_apps works in place and the order
    // left by the previous mode would otherwise decide the ties.
    AppRefs list;
    for (const AppEntry& a : apps) list.push_back(&a);
    sort_apps(list, c.mode);
    EXPECT_THAT(ids(list), ElementsAreArray(c.expected_ids)) << static_cast<int>(c.mode);
  }
  const AppEntry x = app("x");
  AppRefs one = {&x};
  sort_apps(one, SortMode::NameDesc);
  EXPECT_THAT(ids(one), ElementsAre("x"));
}

TEST(NameOrder, CategoryIdsDocumentsAndVersions) {
  // Audio and audio differ only in case and come out side by side in the order given here. The
  // byte order puts ägypten after Zeta.
  std::vector<std::string> category_ids = {"tools", "Audio", "audio", "Zeta", "ägypten"};
  sort_category_ids(category_ids);
  EXPECT_THAT(category_ids, ElementsAre("Audio", "audio", "tools", "Zeta", "ägypten"));

  auto doc_in = [](std::string id, std::string language) {
    AppDoc d;
    d.id = std::move(id);
    d.language = std::move(language);
    return d;
  };
  const AppDoc en = doc_in("en", "en"), de = doc_in("de", "de"), any = doc_in("any", ""),
               de_at = doc_in("de-AT", "de-AT"), en2 = doc_in("en2", "en");
  auto order = [&](bool german) {
    // The input mixes the languages, so the result shows both what moves forward and whether the
    // rest keeps its order.
    std::vector<const AppDoc*> docs = {&en, &de, &any, &de_at, &en2};
    docs_language_first(docs, german);
    std::vector<std::string> out;
    for (const AppDoc* d : docs) out.push_back(d->id);
    return out;
  };
  // Two groups, each in the given order: documents in the UI language or without a language, then
  // the rest. For German, "de-AT" is no exact match for "de" and stays between en and en2 in the
  // second group; for English, en, any and en2 lead.
  EXPECT_THAT(order(true), ElementsAre("de", "any", "en", "de-AT", "en2"));
  EXPECT_THAT(order(false), ElementsAre("en", "any", "en2", "de", "de-AT"));

  std::vector<Version> versions;
  for (const char* v : {"1.2.0", "1.10.0", "1.10.0-rc.1", "1.10.0", "1.10.0+b2", "1.10.0-rc.10"})
    versions.push_back(*parse_version(v));
  // Newest first, with number parts compared as numbers, so 1.10.0 is above 1.2.0 and rc.10 above
  // rc.1. A pre-release is below its release. Build metadata counts too, which SemVer precedence
  // would ignore: 1.10.0+b2 is above 1.10.0. Equal versions are all kept.
  sort_versions_desc(versions);
  std::vector<std::string> texts;
  for (const Version& v : versions) texts.push_back(v.to_string());
  EXPECT_THAT(texts,
              ElementsAre("1.10.0+b2", "1.10.0", "1.10.0", "1.10.0-rc.10", "1.10.0-rc.1", "1.2.0"));
}

// ---- Which apps a group lists ----------------------------------------------

TEST_F(ListFixture, ListingFilterAndProgramsList) {
  AppEntry hidden_parent = app("hp");
  hidden_parent.hidden = true;
  AppEntry launcher = app("kvx", "KVX Launcher", AppKind::Launcher);
  AppEntry hidden_launcher = launcher;
  hidden_launcher.id = "kvx2";
  AppEntry c1 = app("c1"), c2 = app("c2"), c3 = app("c3"), c4 = app("c4");
  c1.parent = "parent";  // listed parent: shown in its card
  c2.parent = "hp";      // parent hidden by the catalog: listed alone
  c3.parent = "kvx";     // launcher parent: listed alone
  c4.parent = "gone";    // parent missing: listed alone
  AppEntry hidden_installed = app("hi"), hidden_not_installed = app("hn");
  hidden_installed.hidden = hidden_not_installed.hidden = true;
  catalog.apps = {app("parent"),    hidden_parent,        launcher,          c1, c2, c3, c4,
                  hidden_installed, hidden_not_installed, app("user_hidden")};
  // An install brings an app hidden by the catalog back into the list: hi and hp appear, hn does
  // not. c2 still stands alone although its parent hp is listed again, since the parent's hidden
  // flag is what counts there.
  installed["hi"] = installed_record("hi");
  installed["hp"] = installed_record("hp");
  settings.hidden_apps = {"user_hidden", "parent"};
  // The user hiding the parent does not free its component.
  EXPECT_THAT(ids(apps_in_group(view(), AppGroup::Programs)),
              ElementsAre("hp", "c2", "c3", "c4", "hi"));

  // The filter alone, without the rule about parents. Hiding by the user wins even over an
  // install. Otherwise a catalog-hidden app is listed once installed, but not if its kind is
  // Docker or Play. An installed Launcher passes here, so keeping the launcher out of Programs is
  // the work of apps_in_group.
  struct Case {
    AppKind kind;
    bool hidden, is_installed, user_hidden, listed;
  };
  const std::vector<Case> cases = {
      {AppKind::App, false, false, false, true},    {AppKind::App, false, true, true, false},
      {AppKind::App, true, false, false, false},    {AppKind::App, true, true, false, true},
      {AppKind::Launcher, true, true, false, true}, {AppKind::App, true, true, true, false},
      {AppKind::Docker, true, true, false, false},  {AppKind::Play, true, true, false, false},
      {AppKind::Docker, false, false, false, true},
  };
  for (const Case& c : cases) {
    AppEntry a = app("x", "x", c.kind);
    a.hidden = c.hidden;
    InstalledSnapshot snap;
    if (c.is_installed) snap["x"] = installed_record("x");
    Settings s;
    if (c.user_hidden) s.hidden_apps = {"x"};
    EXPECT_EQ(app_listed_filter(snap, s, a), c.listed)
        << static_cast<int>(c.kind) << c.hidden << c.is_installed << c.user_hidden;
  }
}

TEST_F(ListFixture, GroupsAndOfferedGroups) {
  AppEntry hidden_docker = app("hd", "", AppKind::Docker);
  hidden_docker.hidden = true;
  catalog.apps = {app("a")};
  // Docker and Python packages share one list in the catalog; the entry's kind decides which group
  // shows it.
  catalog.packages = {app("d1", "", AppKind::Docker), app("p1", "", AppKind::Pypi),
                      app("d2", "", AppKind::Docker), hidden_docker};
  // An upcoming Play entry belongs to the Android group and is listed after the entries of
  // `android`.
  catalog.upcoming = {app("u1", "", AppKind::Play)};
  catalog.android = {app("an", "", AppKind::Android)};
  // Unlike a hidden program, a hidden Docker package stays out even with an install record.
  installed["hd"] = installed_record("hd");
  EXPECT_THAT(ids(apps_in_group(view(), AppGroup::Docker)), ElementsAre("d1", "d2"));
  EXPECT_THAT(ids(apps_in_group(view(), AppGroup::Python)), ElementsAre("p1"));
  EXPECT_THAT(ids(apps_in_group(view(), AppGroup::Android)), ElementsAre("an", "u1"));

  const std::vector<AppGroup> all(kAppGroups.begin(), kAppGroups.end());
  EXPECT_THAT(shown_categories(view(), all), ElementsAreArray(all));
  // Only d1 is left, so Docker is still offered while Python has lost its single app p1.
  catalog.packages.resize(1);  // no Python app left
  EXPECT_THAT(shown_categories(view(), all),
              ElementsAre(AppGroup::Programs, AppGroup::Docker, AppGroup::Android));
  catalog.apps.clear();  // Programs stays even when empty
  EXPECT_THAT(shown_categories(view(), {AppGroup::Python, AppGroup::Programs}),
              ElementsAre(AppGroup::Programs));
  // A null catalog is treated like an empty one here: Programs is still offered, so the window has
  // a group to show before anything is loaded.
  EXPECT_THAT(shown_categories(ListView{nullptr, &settings, &installed}, all),
              ElementsAre(AppGroup::Programs));
}

// ---- Category filter and search --------------------------------------------

TEST_F(ListFixture, CategoryFilterAndSearch) {
  catalog.categories = {Category{"media", "Media", "Medien"}};
  AppEntry player = app("player", "Player"), editor = app("editor", "Editor"),
           maps = app("maps", "İstanbul Maps"), road = app("road", "Straßenkarte"),
           tagged = app("tagged", "Tagged");
  // The blanks are ignored, so this is the id "media". Editor's "Media" is a different id that the
  // catalog does not define, and its label is therefore its own text. That is why the filter
  // "media" finds only player while a search for "MEDIA" finds both.
  player.category = "  media ";
  editor.category = "Media";  // another id: case counts
  tagged.tags = {"Weather"};
  catalog.apps = {player, editor, maps, road, tagged};
  struct Case {
    std::optional<std::string> category;
    std::string search;
    bool german;
    std::vector<std::string> expected;
  };
  // Search lowers letters but does not fold them. İ becomes i plus a combining mark, so "istanbul"
  // misses the name because the mark stands between i and s, and ß never matches "ss".
  const std::vector<Case> cases = {
      {std::nullopt, "", false, {"player", "editor", "maps", "road", "tagged"}},
      {std::nullopt, " \t\u00a0", false, {"player", "editor", "maps", "road", "tagged"}},
      {"media", "", false, {"player"}},
      {"MEDIA", "", false, {}},
      // The category's label; an id the catalog does not define is its own.
      {std::nullopt, "  MEDIA ", false, {"player", "editor"}},
      {std::nullopt, "medien", false, {}},
      {std::nullopt, "medien", true, {"player"}},   // the label in the UI language
      {"media", "editor", false, {}},               // category before search
      {std::nullopt, "İSTANBUL", false, {"maps"}},  // İ lowers to i + U+0307
      {std::nullopt, "istanbul", false, {}},
      {std::nullopt, "STRAẞE", false, {"road"}},  // ẞ lowers to ß
      {std::nullopt, "strasse", false, {}},
      {std::nullopt, "WEATH", false, {"tagged"}},
  };
  for (const Case& c : cases) {
    ListView v = view();
    v.german = c.german;
    // Typed text goes through search_query before it is compared. Text made only of blanks, the
    // no-break space included, must then match every app rather than none.
    const std::string query = search_query(c.search);
    EXPECT_THAT(ids(filter_listed_apps(apps_in_group(v, AppGroup::Programs), v, c.category, query)),
                ElementsAreArray(c.expected))
        << c.search << " / " << c.category.value_or("-");
  }
}

TEST_F(ListFixture, HitsInOtherGroups) {
  catalog.apps = {app("notes", "Notes")};
  catalog.packages = {app("dbx", "Cloud DB", AppKind::Docker),
                      app("dby", "Cloud Sync", AppKind::Docker),
                      app("py", "Cloud CLI", AppKind::Pypi)};
  catalog.android = {app("an", "Notes Mobile", AppKind::Android)};
  // Each group has at least one app in this catalog, so `shown` holds all of them, in the order
  // the hits are later listed in.
  const std::vector<AppGroup> shown =
      shown_categories(view(), std::vector<AppGroup>(kAppGroups.begin(), kAppGroups.end()));
  // The current group is left out, and so are groups without a hit. "cloud" is in the names of dbx
  // and dby, which makes Docker (2), and of py, which makes Python (1).
  EXPECT_THAT(other_category_hits(shown, AppGroup::Programs, view(), search_query(" CLOUD ")),
              ElementsAre("Docker (2)", "Python (1)"));
  EXPECT_THAT(other_category_hits(shown, AppGroup::Docker, view(), "notes"),
              ElementsAre("Programs (1)", "Android (1)"));
  EXPECT_THAT(other_category_hits(shown, AppGroup::Programs, view(), "nothing"), IsEmpty());
  // The titles follow the language set for the whole process, not the view's `german`, which is
  // still false. It must be set back below, because other tests in this program compare English
  // titles.
  set_language(Language::German);
  EXPECT_THAT(other_category_hits(shown, AppGroup::Docker, view(), "notes"),
              ElementsAre("Programme (1)", "Android (1)"));
  set_language(Language::English);
}

// ---- Sections ----------------------------------------------------------------

TEST_F(ListFixture, SectionsOfEachGroup) {
  // This app has no release in any channel and is still expected under Available, while soon, from
  // `upcoming`, is expected under Coming soon.
  AppEntry store = app("store", "Store", AppKind::Play);
  store.android = AndroidSettings{"com.example.store"};
  catalog.apps = {released(app("b", "Bravo")), app("c", "Charlie"), beta_only(app("a", "Alpha")),
                  released(app("i", "India"))};
  catalog.packages = {released(app("d3", "Dock C", AppKind::Docker)),
                      app("d2", "Dock B", AppKind::Docker), app("d1", "Dock A", AppKind::Docker),
                      app("d4", "Dock D", AppKind::Docker),
                      released(app("d5", "Dock E", AppKind::Docker))};
  catalog.play = {store};
  catalog.upcoming = {app("soon", "Soon", AppKind::Play)};
  installed["i"] = installed_record("i");
  // Being in use goes before having no release: d1, with a saved version, and d4, with a stack,
  // have no channel and are still listed under In use instead of Coming soon.
  settings.packages["d1"].version = "1.0";
  settings.packages["d2"].dir = "   ";          // blank folder: not in use
  settings.packages["d4"].portainer_stack = 7;  // a stack: in use
  settings.packages["d5"].dir = "/srv/d5";      // only a copied command: not in use
  settings.packages["d5"].variant = "small";
  // Sorting applies inside each section and leaves the sections' own order alone: Dock D stands
  // before Dock A, and Dock E before Dock C.
  settings.sort = SortMode::NameDesc;
  struct Case {
    AppGroup group;
    std::vector<std::pair<std::string, std::vector<std::string>>> sections;
  };
  // A beta-only release is enough to leave Coming soon, even with betas off: a is under Not
  // installed, c is not. Python shows that empty sections are kept, and Android has no section for
  // apps in use.
  const std::vector<Case> cases = {
      {AppGroup::Programs,
       {{"Installed", {"i"}}, {"Not installed", {"b", "a"}}, {"Coming soon", {"c"}}}},
      {AppGroup::Docker,
       {{"In use", {"d4", "d1"}}, {"Available", {"d5", "d3"}}, {"Coming soon", {"d2"}}}},
      {AppGroup::Python, {{"In use", {}}, {"Available", {}}, {"Coming soon", {}}}},
      {AppGroup::Android, {{"Available", {"store"}}, {"Coming soon", {"soon"}}}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::vector<std::string>>> got;
    for (AppSection& s : list_sections(view(), c.group, std::nullopt, ""))
      got.emplace_back(s.title, ids(s.apps));
    EXPECT_EQ(got, c.sections) << static_cast<int>(c.group);
  }
  // Without a catalog there are no sections at all, whereas a group that is merely empty still
  // gets its titles with empty lists.
  EXPECT_THAT(
      list_sections(ListView{nullptr, &settings, &installed}, AppGroup::Programs, std::nullopt, ""),
      IsEmpty());
}

TEST(PackageInUse, SavedVersionAddressOrStack) {
  // Applies one change to a default record, so each row shows exactly the fields it depends on.
  const auto with = [](auto set) {
    PackageLocal p;
    set(p);
    return p;
  };
  // A version counts once the field is set, even to an empty text, but an address must hold more
  // than blanks, the no-break space included. Folder, variant, insecure flag and endpoint do not
  // count, not even all together.
  const struct {
    const char* name;
    PackageLocal saved;
    bool in_use;
  } cases[] = {
      {"nothing saved", PackageLocal{}, false},
      {"version", with([](PackageLocal& p) { p.version = "1.0"; }), true},
      {"empty version text", with([](PackageLocal& p) { p.version = ""; }), true},
      {"server address", with([](PackageLocal& p) { p.server_url = "https://nas:8443"; }), true},
      {"blank address", with([](PackageLocal& p) { p.server_url = " \t\u00A0"; }), false},
      {"stack", with([](PackageLocal& p) { p.portainer_stack = 3; }), true},
      {"folder and variant only", with([](PackageLocal& p) {
         p.dir = "~/demo";
         p.variant = "full";
         p.insecure = true;
         p.portainer_endpoint = 2;
       }),
       false},
  };
  // The record itself, the lookup by id in the settings and the status of an entry must agree for
  // each row. The map key has to equal entry.id, or the last two would find no record.
  for (const auto& c : cases) {
    EXPECT_EQ(package_local_in_use(c.saved), c.in_use) << c.name;
    Settings settings;
    settings.packages["app"] = c.saved;
    EXPECT_EQ(package_in_use(settings, "app"), c.in_use) << c.name;
    AppEntry entry;
    entry.id = "app";
    entry.kind = AppKind::Docker;
    EXPECT_EQ(package_status(settings, entry).in_use, c.in_use) << c.name;
  }
}

// ---- Category choices ---------------------------------------------------------

TEST_F(ListFixture, CategoryChoices) {
  catalog.categories = {Category{"tools", "Tools", "Werkzeuge"}, Category{"media", "", "Medien"}};
  auto with_category = [](std::string id, std::string category) {
    AppEntry a = app(std::move(id));
    a.category = std::move(category);
    return a;
  };
  catalog.apps = {with_category("a", "tools"), with_category("b", " tools "),
                  with_category("c", ""),      with_category("d", "zeta"),
                  with_category("e", "Alpha"), with_category("f", "zeta"),
                  with_category("g", "media"), with_category("h", "alpha")};
  // One id per app in list order: blanks are cut, repeats are kept, and app c with its empty
  // category is skipped.
  EXPECT_THAT(app_category_ids(apps_in_group(view(), AppGroup::Programs)),
              ElementsAre("tools", "tools", "zeta", "Alpha", "zeta", "media", "alpha"));
  using P = CategoryChoice;
  // Categories the catalog defines come first, in its order, then the unknown ones sorted by name.
  // Repeats are merged by exact id, so Alpha and alpha stay two choices. The English label of
  // media is empty, so the German "Medien" stands in.
  EXPECT_THAT(category_choices(view(), AppGroup::Programs),
              ElementsAre(P{"tools", "Tools"}, P{"media", "Medien"}, P{"Alpha", "Alpha"},
                          P{"alpha", "alpha"}, P{"zeta", "zeta"}));
  ListView german = view();
  german.german = true;
  EXPECT_THAT(category_choices(german, AppGroup::Programs)[0], (P{"tools", "Werkzeuge"}));
  // The catalog defines two categories, but no Docker app uses one, so the group offers none.
  EXPECT_THAT(category_choices(view(), AppGroup::Docker), IsEmpty());
  EXPECT_THAT(category_choices(ListView{nullptr, &settings, &installed}, AppGroup::Programs),
              IsEmpty());
}

// ---- News strip ---------------------------------------------------------------

TEST(NewsStrip, NewestImportantPostNotDismissed) {
  auto post = [](std::string id, int64_t published, bool important, bool pinned = false) {
    NewsPost p;
    p.id = std::move(id);
    p.published_at = DateTime::from_unix(published);
    p.important = important;
    p.pinned = pinned;
    return p;
  };
  struct Case {
    std::vector<NewsPost> posts;
    std::vector<std::string> dismissed;
    std::optional<std::string> shown;
  };
  // Being pinned does not qualify a post: "pin" is the newest in its row but not important, so
  // nothing is shown. Once b at 300 is dismissed, the next newest important post, a at 100, takes
  // its place.
  const std::vector<Case> cases = {
      {{}, {}, std::nullopt},
      {{post("a", 100, false), post("pin", 500, false, true)}, {}, std::nullopt},
      {{post("a", 100, true), post("b", 300, true), post("c", 200, true)}, {}, "b"},
      {{post("a", 100, true), post("b", 300, true)}, {"b"}, "a"},
      {{post("a", 100, true)}, {"a"}, std::nullopt},
      // Same time: the later one in the visible order (pinned first) wins.
      {{post("plain", 200, true), post("pinned", 200, true, true)}, {}, "plain"},
      {{post("old", 100, true), post("new_unimportant", 900, false)}, {}, "old"},
  };
  for (const Case& c : cases) {
    NewsFeed feed;
    feed.posts = c.posts;
    // Each post's time is below the 1000 passed in, so none of the rows rests on posts dated later
    // than that.
    const NewsPost* shown = news_strip_post(feed, DateTime::from_unix(1000), c.dismissed);
    EXPECT_EQ(shown ? std::optional<std::string>(shown->id) : std::nullopt, c.shown);
  }
}

// ---- Documents and sets ---------------------------------------------------------

TEST(Documents, ShownDocumentsAndTakeById) {
  auto doc = [](std::string id, std::optional<std::string> file, std::optional<std::string> url) {
    AppDoc d;
    d.id = std::move(id);
    if (file) d.file = DocFile{*file, 1, std::string(64, 'a')};
    d.url = std::move(url);
    return d;
  };
  std::vector<AppDoc> docs = {
      doc("pdf", "Guide.PDF", std::nullopt),     doc("both", "a.md", "https://x"),
      doc("link", std::nullopt, "https://x"),    doc("neither", std::nullopt, std::nullopt),
      doc("word", "a.doc", std::nullopt),        doc("bare", "README", std::nullopt),
      doc("md", "notes.markdown", std::nullopt), doc("txt", "a.txt", std::nullopt)};
  std::vector<std::string> shown;
  for (const AppDoc* d : shown_documents(docs)) shown.push_back(d->id);
  // A document needs exactly one source, so "both" and "neither" drop out. A file must also have
  // an accepted ending, compared without case: Guide.PDF passes, a.doc and README do not.
  EXPECT_THAT(shown, ElementsAre("pdf", "link", "md", "txt"));

  // Adding to `docs` may move its elements and end the pointers that shown_documents returned.
  // `shown` holds copied ids, so nothing still uses them.
  docs.push_back(doc("link", "second.pdf", std::nullopt));
  auto taken = take_by_id(docs, "link");
  ASSERT_TRUE(taken);
  EXPECT_FALSE(taken->file);  // the first with that id
  // Ids must match in case as well, and a list without a match gives an empty result.
  EXPECT_FALSE(take_by_id(docs, "LINK"));
  EXPECT_FALSE(take_by_id({}, "x"));
}

TEST(Sets, MembersAndMissingMembers) {
  std::vector<AppEntry> apps = {released(app("a")), app("b"), beta_only(app("c")),
                                released(app("d"))};
  // Members follow the order of the set, not of the catalog. The repeated d stays repeated, and
  // "docker", which names no app in the list, is skipped.
  AppRefs members = resolve_set_members({"d", "a", "docker", "d", "b", "c"}, apps);
  EXPECT_THAT(ids(members), ElementsAre("d", "a", "d", "b", "c"));
  InstalledSnapshot installed;
  installed["a"] = installed_record("a");
  Settings settings;
  // Not installed and with any release; a beta-only app counts without betas.
  EXPECT_THAT(ids(missing_set_members(members, installed, settings)), ElementsAre("d", "d", "c"));
}

}  // namespace
}  // namespace kvx
