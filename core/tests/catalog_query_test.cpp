/*
 * Checks the functions that look things up in a catalog held in memory, choose the release to
 * offer, pick texts by language, match searches and build paths and URLs. Small records are built
 * by hand through the helpers at the top, passed to one query, and the answer is compared with a
 * literal or with the address of the expected element. Comparing addresses proves that a finder
 * hands back the element inside the caller's container and picks the right one of two equal ids.
 * Most tests walk a table of cases and print the input as a label, so a failing row can be told
 * from its neighbours. The tests share no state and can run in any order.
 */
#include "core/src/catalog_query.hpp"

#include <gtest/gtest.h>

namespace kvx {
namespace {

// A text that does not parse is reported with EXPECT, which cannot stop the caller. The default
// Version is returned so that the test can run on to its own checks instead of dereferencing an
// empty result.
Version ver(const char* text) {
  auto v = parse_version(text);
  EXPECT_TRUE(v) << text;
  return v.value_or(Version{});
}

DateTime at(const char* text) {
  auto t = parse_date_time(text);
  EXPECT_TRUE(t) << text;
  return t.value_or(DateTime{});
}

// The name starts out equal to the id. Tests that compare names must set their own, as the two
// "twin" entries do, or both candidates would look alike.
AppEntry app(std::string id, AppKind kind = AppKind::App) {
  AppEntry a;
  a.id = std::move(id);
  a.name = a.id;
  a.kind = kind;
  return a;
}

// The three empty braces are the optional installer, docker and apk parts. Choosing a channel
// needs just the version and the release time, so the cases here leave the packages out.
ChannelPointer pointer(const char* version, const char* released = "2025-01-01T00:00:00Z") {
  return ChannelPointer{ver(version), at(released), {}, {}, {}};
}

// ---- Finding records ------------------------------------------------------

TEST(CatalogFinders, FirstMatchInListOrder) {
  // Two ids are placed twice on purpose: "twin" in apps and packages, "droid" in android and play.
  // Each finder must then show which lists it searches and in what order, because a hit in the
  // wrong list has a different name or address.
  Catalog c;
  AppEntry twin = app("twin");
  twin.name = "in apps";
  c.apps = {app("a1"), twin};
  AppEntry twin2 = app("twin", AppKind::Docker);
  twin2.name = "in packages";
  c.packages = {app("p1", AppKind::Pypi), twin2};
  AppEntry droid = app("droid", AppKind::Android);
  c.android = {droid};
  AppEntry dup = app("droid", AppKind::Play);
  dup.name = "in play";
  c.play = {dup, app("g1", AppKind::Play)};
  c.upcoming = {app("u1", AppKind::Play)};
  c.categories = {{"media", "Media", ""}, {"tools", "Tools", ""}};

  EXPECT_EQ(find_app(c, "twin")->name, "in apps");  // the same id in two lists
  EXPECT_EQ(find_app(c, "u1"), &c.upcoming[0]);
  EXPECT_EQ(find_app(c, "TWIN"), nullptr);   // exact
  EXPECT_EQ(find_app(c, " twin"), nullptr);  // untrimmed
  EXPECT_EQ(find_windows_app(c, "a1"), &c.apps[0]);
  EXPECT_EQ(find_windows_app(c, "p1"), nullptr);
  EXPECT_EQ(find_package_app(c, "twin")->name, "in packages");
  EXPECT_EQ(find_android_app(c, "droid"), &c.android[0]);
  EXPECT_EQ(find_android_app(c, "g1"), &c.play[1]);
  EXPECT_EQ(find_android_app(c, "u1"), &c.upcoming[0]);
  EXPECT_EQ(find_android_app(c, "a1"), nullptr);
  // The combined list runs through android, play and upcoming in that order and does not merge
  // equal ids, so "droid" appears twice. Its elements point into the catalog, which therefore has
  // to outlive the vector.
  EXPECT_EQ(android_apps(c),
            (std::vector<const AppEntry*>{&c.android[0], &c.play[0], &c.play[1], &c.upcoming[0]}));
  EXPECT_EQ(find_category(c, "tools"), &c.categories[1]);
  EXPECT_EQ(find_category(c, "Tools"), nullptr);
}

TEST(CatalogFinders, ChildAppsNeverListTheParent) {
  std::vector<AppEntry> list = {app("main"), app("plugin"), app("other"), app("addon")};
  // An entry that names itself as parent would otherwise be listed as its own child, and code that
  // walks down from parent to child could circle on it.
  list[0].parent = "main";  // itself
  list[1].parent = "main";
  list[2].parent = "else";
  list[3].parent = "main";
  EXPECT_EQ(child_apps(list, "main"), (std::vector<const AppEntry*>{&list[1], &list[3]}));
  EXPECT_TRUE(child_apps(list, "none").empty());
}

TEST(CatalogFinders, ReleasesAndVariants) {
  ReleaseIndex index;
  // The list holds "1.0.0" at positions 1 and 3, with variants that differ just in build metadata
  // around it. The lookup must give position 1: the first full match, not the first entry with the
  // same major, minor and patch, which would be "1.0.0+a" at position 0.
  for (const char* v : {"1.0.0+a", "1.0.0", "1.0.0+b", "1.0.0"}) {
    ReleaseInfo r;
    r.version = ver(v);
    index.releases.push_back(r);
  }
  EXPECT_EQ(find_release(index, ver("1.0.0")), &index.releases[1]);
  EXPECT_EQ(find_release(index, ver("1.0.0+b")), &index.releases[2]);
  EXPECT_EQ(find_release(index, ver("1.0.0+c")), nullptr);
  EXPECT_EQ(find_release(index, ver("1.0.0-rc.1")), nullptr);

  DockerRelease docker;
  EXPECT_EQ(default_variant(docker), nullptr);
  // With no variant marked as default the first one counts, here "small". Once marks are set, the
  // first marked one wins: "full" at position 1 comes before "dev" at position 2 although both
  // carry the mark.
  docker.variants.resize(3);
  docker.variants[0].id = "small";
  docker.variants[1].id = "full";
  docker.variants[2].id = "dev";
  EXPECT_EQ(default_variant(docker), &docker.variants[0]);
  docker.variants[1].is_default = true;
  docker.variants[2].is_default = true;
  EXPECT_EQ(default_variant(docker), &docker.variants[1]);
  EXPECT_EQ(find_variant(docker, "dev"), &docker.variants[2]);
  EXPECT_EQ(find_variant(docker, "Dev"), nullptr);
}

// ---- Release to offer -----------------------------------------------------

TEST(ChannelChoice, StableWinsTiesAndBetaOnlyWhenWanted) {
  struct Case {
    const char* stable;  // null: no pointer
    const char* beta;
    // Steers both functions: a beta competes with the stable release when this is true.
    bool include_beta;
    // Expected from newest_channel_pointer. It stays empty when the entry has just a beta and
    // betas are not wanted.
    std::optional<Channel> newest;
    // Expected from offered_channel_pointer. It differs from the newest in one row: an entry with
    // nothing but "2.0.0-beta.1" still offers that beta when betas are not wanted, since there is
    // no stable release to offer instead.
    std::optional<Channel> offered;
  };
  // The higher version wins and stable takes a tie. "1.3.0" beats "1.3.0-rc.1" because a
  // pre-release ranks below its release. Build metadata takes part in the order too: "1.0.0+b"
  // ranks above "1.0.0+a", so the beta wins one of those rows and the stable release wins the
  // mirrored one.
  const Case cases[] = {
      {"1.2.0", "1.2.0", true, Channel::Stable, Channel::Stable},
      {"1.2.0", "1.3.0-rc.1", true, Channel::Beta, Channel::Beta},
      {"1.2.0", "1.3.0-rc.1", false, Channel::Stable, Channel::Stable},
      {"1.3.0", "1.3.0-rc.1", true, Channel::Stable, Channel::Stable},
      {"1.0.0+a", "1.0.0+b", true, Channel::Beta, Channel::Beta},
      {"1.0.0+b", "1.0.0+a", true, Channel::Stable, Channel::Stable},
      {nullptr, "2.0.0-beta.1", false, std::nullopt, Channel::Beta},
      {nullptr, "2.0.0-beta.1", true, Channel::Beta, Channel::Beta},
      {"1.0.0", nullptr, true, Channel::Stable, Channel::Stable},
      {nullptr, nullptr, true, std::nullopt, std::nullopt},
      {nullptr, nullptr, false, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    AppEntry a = app("a1");
    if (c.stable) a.channels[Channel::Stable] = pointer(c.stable);
    if (c.beta) a.channels[Channel::Beta] = pointer(c.beta);
    const std::string label = fmt::format("{} / {} / beta {}", c.stable ? c.stable : "-",
                                          c.beta ? c.beta : "-", c.include_beta);
    auto newest = newest_channel_pointer(a, c.include_beta);
    auto offered = offered_channel_pointer(a, c.include_beta);
    // Both presence checks are ASSERTs because the code below dereferences the expected channel as
    // soon as a result is there. With EXPECT, a surprising result would lead to reading an empty
    // optional.
    ASSERT_EQ(newest.has_value(), c.newest.has_value()) << label;
    ASSERT_EQ(offered.has_value(), c.offered.has_value()) << label;
    if (newest) {
      EXPECT_EQ(newest->channel, *c.newest) << label;
      EXPECT_EQ(newest->pointer, channel_pointer(a, *c.newest)) << label;
    }
    if (offered) {
      EXPECT_EQ(offered->channel, *c.offered) << label;
      EXPECT_EQ(offered->pointer, &a.channels.at(*c.offered)) << label;
    }
  }
}

TEST(ChannelChoice, AvailabilityAndLatestReleaseTime) {
  AppEntry a = app("a1");
  EXPECT_FALSE(is_available(a));
  EXPECT_FALSE(latest_release_time(a));
  EXPECT_EQ(channel_pointer(a, Channel::Stable), nullptr);
  a.channels[Channel::Stable] = pointer("2.0.0", "2025-03-01T00:00:00Z");
  a.channels[Channel::Beta] = pointer("2.1.0-beta.1", "2025-04-01T00:00:00Z");
  EXPECT_TRUE(is_available(a));
  EXPECT_EQ(latest_release_time(a), at("2025-04-01T00:00:00Z"));
  // Moving the beta back before the stable release shows that the latest time is the maximum over
  // the channels. A version that simply took the beta's time would have passed the check above.
  a.channels[Channel::Beta].released_at = at("2025-02-01T00:00:00Z");
  EXPECT_EQ(latest_release_time(a), at("2025-03-01T00:00:00Z"));

  // A Play entry is available through its package name, since the store delivers it. Without
  // android settings it is not available.
  AppEntry play = app("g1", AppKind::Play);
  EXPECT_FALSE(is_available(play));
  play.android = AndroidSettings{"org.example.g"};
  EXPECT_TRUE(is_available(play));  // without any channel pointer
}

// ---- Texts ----------------------------------------------------------------

TEST(CatalogTexts, PickText) {
  struct Case {
    const char* en;
    const char* de;
    bool german;
    const char* expected;
  };
  // The text in the wanted language is taken if something is left after trimming, otherwise the
  // other language steps in, in both directions. The result is trimmed as well: "  A  " with a
  // blank German text gives "A". White space inside the text stays out of this; just the ends are
  // cut.
  const Case cases[] = {
      {"A", "B", true, "B"},
      {"A", "B", false, "A"},
      {"", "Text", false, "Text"},  // an empty English text falls back to German
      {"  A  ", " \t", true, "A"},  // a blank German text counts as empty
      {" A\n", "", false, "A"},
      {"", "", true, ""},
      {"\xC2\xA0"
       "A\xE2\x80\x83",
       "", false, "A"},  // Unicode white space
      {" ", " B ", false, "B"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pick_text(c.en, c.de, c.german), c.expected)
        << c.en << "|" << c.de << "|" << c.german;

  AppEntry a = app("a1");
  a.summary = "Sum";
  a.summary_de = "Zus";
  a.description = "Desc";
  EXPECT_EQ(localized_summary(a, true), "Zus");
  // No German description is set, so the English one is used even though the summary of the same
  // entry is German. The fallback is decided field by field, not once per record.
  EXPECT_EQ(localized_description(a, true), "Desc");
  AppSet set{"s1", "Set", "Satz", "", "Beschreibung", {}};
  EXPECT_EQ(localized_name(set, true), "Satz");
  EXPECT_EQ(localized_description(set, false), "Beschreibung");
  DockerVariant v;
  v.name = "Full";
  v.name_de = "Voll";
  v.description = "Everything";
  EXPECT_EQ(localized_name(v, true), "Voll");
  EXPECT_EQ(localized_description(v, true), "Everything");
  ReleaseInfo r;
  r.notes = "Fixes";
  r.notes_de = "Korrekturen";
  EXPECT_EQ(localized_release_notes(r, true), "Korrekturen");
  EXPECT_EQ(localized_release_notes(r, false), "Fixes");
  MediaFile m{"a.png", 1, "", "Main", "Haupt"};
  EXPECT_EQ(localized_caption(m, true), "Haupt");
  EXPECT_EQ(localized_name(Category{"c1", "Tools", "Werkzeuge"}, true), "Werkzeuge");
}

TEST(CatalogTexts, DisplayAndCategoryNames) {
  AppEntry a = app("a1");
  a.name = "  Tool ";
  EXPECT_EQ(app_display_name(a), "Tool");
  // A blank install name must not hide the entry's own name, so the result is still the trimmed
  // "Tool". The next assignment shows that a name with content does take precedence.
  a.install.display_name = " \t";
  EXPECT_EQ(app_display_name(a), "Tool");
  a.install.display_name = " Tool (64-bit) ";
  EXPECT_EQ(app_display_name(a), "Tool (64-bit)");

  Catalog c;
  // The "blank" category exists but has no usable name in either language, and the answer is then
  // an empty text. This differs from an unknown id, which comes back trimmed as its own name, and
  // from a blank id, which gives no value.
  c.categories = {{"media", "Media", "Medien"}, {"blank", "  ", " "}};
  EXPECT_EQ(category_name(c, "   ", false), std::nullopt);
  EXPECT_EQ(category_name(c, "", true), std::nullopt);
  EXPECT_EQ(category_name(c, "tools", false), "tools");
  EXPECT_EQ(category_name(c, " tools ", true), "tools");
  EXPECT_EQ(category_name(c, " media", true), "Medien");
  EXPECT_EQ(category_name(c, "media", false), "Media");
  EXPECT_EQ(category_name(c, "blank", false), "");
}

TEST(CatalogSearch, QueryMatchesAnyTextFieldOrTag) {
  AppEntry a = app("photo-lab");
  a.name = "Lab";
  a.summary = "Edits RAW files";
  a.description = "Long text";
  a.summary_de = "Bearbeitet Fotos";
  a.description_de = "Straße und Größe";
  a.tags = {"Photo editing", "ÉCLAIR"};
  struct Case {
    const char* query;
    bool matches;
  };
  // The query is trimmed and sought as one piece in each text, ignoring case: "lab x" fails
  // although "lab" alone matches, and a blank query matches everything. Case is ignored by
  // lower-casing, without full case folding, so "GRÖßE" finds "Größe" but "GRÖSSE" does not, as ß
  // is not spread into ss. "photo-l" hits the id and "editing" hits a tag.
  const Case cases[] = {
      {"", true},       {"  \t ", true},  {"PHOTO", true},    {"photo-l", true},
      {"raw", true},    {" lab ", true},  {"fotos", true},    {"GRÖSSE", false},
      {"GRÖßE", true},  {"éclair", true}, {"Éclair", true},   {"editing", true},
      {"video", false}, {"lab x", false}, {"STRASSE", false}, {"text", true},
  };
  for (const Case& c : cases) EXPECT_EQ(app_matches_query(a, c.query), c.matches) << c.query;

  AppEntry greek = app("g1");
  greek.name = "ΟΔΥΣΣΕΥΣ";  // final sigma under Unicode lower-case mapping
  EXPECT_TRUE(app_matches_query(greek, "οδυσσευς"));
}

TEST(CatalogTexts, StripVersionTokens) {
  struct Case {
    const char* text;
    const char* key;
  };
  // The text is cut into letter and number pieces, then version, bitness and architecture pieces
  // are dropped from the end until another kind of piece or a single piece is left. "7-Zip 23.01
  // (x64)" becomes 7, zip, 23, 01, x64; the last three go and "7zip" stays. In "Setup-1.2.3.exe"
  // the last piece is "exe", so the digits before it are kept. The rest is lower-cased and joined
  // without separators.
  const Case cases[] = {
      {"Foo App 2.1 x64", "fooapp"},
      {"2024", "2024"},
      {"Setup-1.2.3.exe", "setup123exe"},
      {"Tool v2 (64bit)", "tool"},
      {"Tool Version 3", "tool"},
      {"My App x86 v10 1 2", "myapp"},
      {"AMD64 Win32", "amd64"},  // a single piece is never dropped
      {"App v", "appv"},         // a bare v is not a version
      {"App v2a", "appv2a"},
      {"7-Zip 23.01 (x64)", "7zip"},
      {"", ""},
      {" --- ", ""},
      {"Übersetzer 3.0 ARM64", "übersetzer"},
      {"Grafik\xC2\xB2 Pro", "grafik²pro"},  // ² is a number character
      {"ＡＰＰ ２", "ａｐｐ２"},             // full-width digits are not ASCII digits
      {"Tool_2", "tool"},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_version_tokens(c.text), c.key) << c.text;
}

TEST(CatalogTexts, StoreLinkPlaceholderAndBundleNames) {
  AppEntry play = app("g1", AppKind::Play);
  EXPECT_EQ(play_store_link(play), std::nullopt);
  play.android = AndroidSettings{"org.example.g_1"};
  EXPECT_EQ(play_store_link(play), "https://play.google.com/store/apps/details?id=org.example.g_1");
  // Characters with a meaning in a URL are percent-encoded, so an odd package name cannot add a
  // second parameter or a fragment. Letters, digits, dots and underscores pass unchanged, as the
  // ordinary name above shows.
  play.android = AndroidSettings{"a&b=c#x/../y z"};
  EXPECT_EQ(play_store_link(play),
            "https://play.google.com/store/apps/details?id=a%26b%3Dc%23x%2F..%2Fy%20z");
  AppEntry droid = app("d1", AppKind::Android);
  droid.android = AndroidSettings{"org.example.d"};
  EXPECT_EQ(play_store_link(droid), std::nullopt);

  // The placeholder is what the catalog reader makes of an entry with only
  // an id and a name.
  AppEntry p = placeholder_app_entry("old-tool", "Old Tool");
  auto read = read_catalog(R"({"format":1,"revision":1,"updated_at":"2025-01-01T00:00:00Z",)"
                           R"("apps":[{"id":"old-tool","name":"Old Tool"}]})");
  ASSERT_TRUE(read);
  EXPECT_EQ(p, read->apps[0]);
  EXPECT_EQ(p.accent, "#2F7DF6");
  EXPECT_TRUE(p.install.silent);
  EXPECT_EQ(p.kind, AppKind::App);

  // Whether a name gets the ".example" ending depends on an exact match with env_files, path
  // included. "app.env" stays as it is because the list holds "db/app.env", not because of how the
  // name ends.
  DockerVariant v;
  v.env_files = {".env", "db/app.env"};
  EXPECT_EQ(bundle_file_name(v, ".env"), ".env.example");
  EXPECT_EQ(bundle_file_name(v, "db/app.env"), "db/app.env.example");
  EXPECT_EQ(bundle_file_name(v, "compose.yml"), "compose.yml");
  EXPECT_EQ(bundle_file_name(v, "app.env"), "app.env");
}

// ---- Repository paths -----------------------------------------------------

TEST(RepositoryPaths, EveryPath) {
  // The version carries a pre-release and build metadata because the directory name uses its whole
  // text, plus sign included. Two builds of one version thus get separate directories.
  const Version v = ver("1.2.3-beta.1+build.5");
  EXPECT_EQ(kCatalogPath, "catalog.json");
  EXPECT_EQ(releases_path("tool"), "apps/tool/releases.json");
  EXPECT_EQ(release_file_path("tool", v, "tool-setup.exe"),
            "apps/tool/1.2.3-beta.1+build.5/tool-setup.exe");
  EXPECT_EQ(release_file_path("tool", ver("2.0.0"), "t.apk"), "apps/tool/2.0.0/t.apk");
  EXPECT_EQ(docker_bundle_path("wiki", ver("1.0.0"), "full"), "apps/wiki/1.0.0/docker/full.tar.gz");
  EXPECT_EQ(media_path("tool", "main.png"), "apps/tool/media/main.png");
  EXPECT_EQ(document_path("tool", "manual", "manual.pdf"), "apps/tool/docs/manual/manual.pdf");
  EXPECT_EQ(signature_path("apps/tool/releases.json"), "apps/tool/releases.json.sig");
  EXPECT_EQ(signature_path(kCatalogPath), "catalog.json.sig");
}

TEST(RepositoryPaths, JoinUrlAndVersionCheckUrl) {
  struct Case {
    const char* base;
    const char* path;
    const char* url;
  };
  // Slashes at the end of the base and at the start of the path are removed and exactly one is put
  // between them. An empty path therefore still yields a closing slash, and an empty base yields a
  // path that starts with one.
  const Case cases[] = {
      {"https://repo.example.org//", "/catalog.json", "https://repo.example.org/catalog.json"},
      {"https://repo.example.org", "catalog.json", "https://repo.example.org/catalog.json"},
      {"https://repo.example.org/kvx/", "//apps/a/releases.json",
       "https://repo.example.org/kvx/apps/a/releases.json"},
      {"https://repo.example.org", "", "https://repo.example.org/"},
      {"", "/x", "/x"},
      {" https://a.example.org/ ", "x", " https://a.example.org/ /x"},  // no trimming here
  };
  for (const Case& c : cases) EXPECT_EQ(join_url(c.base, c.path), c.url) << c.base << " " << c.path;

  // Here the base is trimmed before its trailing slashes are cut, unlike in join_url; in the other
  // order the blank and newline would shield the slashes. The path is appended untouched, so "//v"
  // keeps both slashes.
  VersionCheck check{"/api/version?x=1", {VersionSource::Text{}}};
  EXPECT_EQ(version_check_url("  http://nas.local:8080/// \n", check),
            "http://nas.local:8080/api/version?x=1");
  EXPECT_EQ(version_check_url("http://nas.local", VersionCheck{"//v", {}}), "http://nas.local//v");
}

}  // namespace
}  // namespace kvx
