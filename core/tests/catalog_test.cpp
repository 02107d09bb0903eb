/*
 * Feeds JSON texts to the readers for the catalog, version checks and the release index and checks
 * what comes out. Accepted texts are compared with records built by hand; refused texts must give
 * the exact message together with the line and column of the fault. For refusals each input
 * carries a mark at the expected place, which a shared helper removes and turns into the position
 * text before the reader is called. One large catalog text is used three times: for a full
 * comparison, for cutting the file at each length and for checking which list an entry belongs to.
 * The reader's part is kept apart from validation, so some texts that make little sense as a
 * catalog must still be read.
 */
#include "core/src/catalog.hpp"

#include <gtest/gtest.h>

#include "core/src/releases.hpp"

namespace kvx {
namespace {

// Error inputs mark the place the error must name with '|' (never used in
// the fixtures otherwise); the mark is removed before reading.
struct Marked {
  std::string text;
  std::string place;  // " at line L column C"
};

Marked unmark(std::string_view marked) {
  size_t at = marked.find('|');
  EXPECT_NE(at, std::string_view::npos) << marked;
  Marked m;
  m.text = std::string(marked.substr(0, at)) + std::string(marked.substr(at + 1));
  size_t line = 1, column = 1;
  // Columns count bytes, not characters, and start again after a newline. The newline itself still
  // belongs to the line it ends.
  for (size_t i = 0; i < at; ++i) {
    if (marked[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  m.place = " at line " + std::to_string(line) + " column " + std::to_string(column);
  return m;
}

// The message is written without its position, which comes from the mark in the input. Editing a
// fixture therefore needs no recounting of columns.
struct FailCase {
  std::string input;  // with the '|' mark
  std::string message;
};

// Read is any callable that takes the text and returns a result with an error, so the same loop
// serves whole-file readers and the small version check reader.
template <class Read>
void expect_failures(Read read, const std::vector<FailCase>& cases) {
  for (const FailCase& c : cases) {
    Marked m = unmark(c.input);
    auto r = read(m.text);
    // ASSERT returns from this function only, so an input that is accepted by surprise ends its
    // table while the calling test goes on. It also guards the next line, which needs an error to
    // look at.
    ASSERT_FALSE(r) << m.text;
    // The whole message is compared, not a part of it, so both the wording and the place are fixed
    // by the tables. A change of either in the reader shows up here.
    EXPECT_EQ(r.error().message(), c.message + m.place) << m.text;
  }
}

// The closing brace is left off so that callers can add further fields, starting with a comma, or
// close the object at once. It holds exactly the three fields a catalog cannot do without.
constexpr std::string_view kHead =
    R"({"format":1,"revision":7,"updated_at":"2025-03-01T12:00:00Z")";

// A catalog whose `apps` list holds the given entries.
std::string with_apps(std::string_view apps) {
  // Closes both the list and the catalog. An entry passed in may contain the mark, and it is then
  // counted from the start of the finished text.
  return std::string(kHead) + R"(,"apps":[)" + std::string(apps) + "]}";
}

// A bad text is reported without stopping the test, and a default value is returned so that the
// caller has something to compare.
DateTime at(const char* text) {
  auto t = parse_date_time(text);
  EXPECT_TRUE(t) << text;
  return t.value_or(DateTime{});
}

Version ver(const char* text) {
  auto v = parse_version(text);
  EXPECT_TRUE(v) << text;
  return v.value_or(Version{});
}

// As long as a SHA-256 digest in hex, 64 characters. The reader does not check that length: other
// fixtures below use "s" and are accepted.
const std::string kSha(64, 'a');

TEST(CatalogReading, SmallestCatalogHasEmptyLists) {
  auto c = read_catalog(std::string(kHead) + "}");
  // The error text after << is evaluated just when the check fails, so asking a successful result
  // for its error does not happen here.
  ASSERT_TRUE(c) << c.error().chain_text();
  // Comparing with a record in which three fields are set proves that the remaining lists are
  // empty and nothing else was filled in.
  Catalog expected;
  expected.format = 1;
  expected.revision = 7;
  expected.updated_at = at("2025-03-01T12:00:00Z");
  EXPECT_EQ(*c, expected);
}

TEST(CatalogReading, AppWithIdAndNameTakesEveryDefault) {
  auto c = read_catalog(with_apps(R"({"id":"tool","name":"Tool"})"));
  ASSERT_TRUE(c) << c.error().chain_text();
  ASSERT_EQ(c->apps.size(), 1u);
  const AppEntry& app = c->apps[0];
  // The defaults are spelled out before the comparison below, because that comparison alone would
  // still pass if a default changed in the record type: both sides would change together.
  EXPECT_EQ(app.kind, AppKind::App);
  EXPECT_EQ(app.accent, "#2F7DF6");
  EXPECT_TRUE(app.install.silent);
  EXPECT_FALSE(app.install.closes_app);
  EXPECT_EQ(app.install.display_name, "");
  EXPECT_EQ(app.install.executable, "");
  EXPECT_FALSE(app.hidden);
  EXPECT_TRUE(app.channels.empty());
  AppEntry expected;
  expected.id = "tool";
  expected.name = "Tool";
  EXPECT_EQ(app, expected);

  // An empty `install` object is the same as none; an empty accent stays.
  auto e = read_catalog(with_apps(R"({"id":"tool","name":"Tool","install":{},"accent":""})"));
  ASSERT_TRUE(e);
  // An object that is present but empty must not reset the switches: silent stays true. The accent
  // is different, since a text that is given counts as given, even when empty, and does not bring
  // the default colour back.
  EXPECT_EQ(e->apps[0].install, InstallSettings{});
  EXPECT_TRUE(e->apps[0].install.silent);
  EXPECT_EQ(e->apps[0].accent, "");
}

// Uses nearly every field at least once and mixes in what the reader has to cope with: unknown
// keys at several depths ("future", "later", "mode", "ports"), null in optional fields, beta
// before stable, a type tag behind its data and a date with a blank instead of T. The quoted SHA
// texts are exchanged by with_sha before reading. Any change here has to be mirrored in
// rich_expected.
constexpr std::string_view kRichCatalog = R"({
  "format": 1,
  "revision": 18446744073709551615,
  "updated_at": "2025-03-01T14:05:09+02:00",
  "future": {"anything": [1, null, {"deep": true}]},
  "apps": [
    {
      "id": "photo-tool",
      "name": "Photo Tool",
      "kind": "app",
      "summary": "Edits photos",
      "description": "Edits photos fast.",
      "summary_de": "Bearbeitet Fotos",
      "description_de": "Bearbeitet Fotos schnell.",
      "category": "media",
      "accent": "#112233",
      "icon": "apps/photo-tool/icon.png",
      "website": "https://example.org/photo",
      "github": null,
      "hidden": true,
      "install": {"display_name": "Photo Tool 2", "executable": "bin/photo.exe",
                  "silent": false, "closes_app": true, "later": 1},
      "channels": {
        "beta": {"version": "2.1.0-beta.1", "released_at": "2025-02-20 08:00:00Z",
                 "installer": {"file": "photo-setup.exe", "size": 1024, "sha256": "SHA",
                               "kind": "exe", "silent_args": "/S", "admin": true,
                               "services": ["PhotoSvc"],
                               "mirrors": ["https://m.example.org/photo-setup.exe"]}},
        "stable": {"version": "2.0.0+build.7", "released_at": "2025-01-10T10:00:00Z",
                   "installer": {"file": "photo.msi", "size": 0, "sha256": "SHA", "kind": "msi"},
                   "docker": null, "apk": null}
      },
      "docs": [
        {"id": "manual", "title": "Manual", "language": "en",
         "file": {"name": "manual.pdf", "size": 2048, "sha256": "SHA"}},
        {"id": "site", "title": "Website", "file": null, "url": "https://example.org/docs"}
      ],
      "tags": ["Photo editing", "raw"],
      "screenshots": [
        {"file": "main.png", "size": 300, "sha256": "SHA", "caption": "Main", "caption_de": "Haupt"},
        {"file": "second.jpg", "size": 301, "sha256": "SHA"}
      ],
      "parent": null,
      "version_check": null,
      "pypi": null,
      "android": null
    },
    {"id": "kvx", "name": "KVX Launcher", "kind": "launcher"}
  ],
  "packages": [
    {
      "id": "wiki",
      "name": "Wiki",
      "kind": "docker",
      "parent": "photo-tool",
      "version_check": {"path": "/api/version", "source": {"field": "data.version", "type": "json"}},
      "channels": {
        "stable": {"version": "1.0.0", "released_at": "2025-01-01T00:00:00Z",
          "docker": {"variants": [
            {"id": "basic", "name": "Basic", "compose": "compose.yml",
             "files": [{"path": "compose.yml", "size": 10, "sha256": "SHA"},
                       {"path": ".env", "size": 5, "sha256": "SHA", "mode": "0600"}],
             "bundle": {"path": "basic.tar.gz", "size": 99, "sha256": "SHA"}},
            {"id": "full", "name": "Full", "description": "All", "name_de": "Voll",
             "description_de": "Alles", "default": true, "compose": "compose.yml",
             "files": [{"path": "compose.yml", "size": 11, "sha256": "SHA"}],
             "env_files": [".env"], "ports": [80],
             "bundle": {"path": "full.tar.gz", "size": 98, "sha256": "SHA"}}
          ]}}
      }
    },
    {"id": "notes-cli", "name": "Notes", "kind": "pypi", "pypi": {"package": "notes-cli"}}
  ],
  "android": [
    {"id": "pocket", "name": "Pocket", "kind": "android", "android": {"package": "org.example.pocket"},
     "channels": {"stable": {"version": "3.0.0", "released_at": "2025-01-05T00:00:00Z",
       "apk": {"file": "pocket.apk", "size": 5000, "sha256": "SHA", "package": "org.example.pocket",
               "version_code": 30, "min_sdk": 26, "cert_sha256": "SHA",
               "mirrors": ["https://m.example.org/pocket.apk"]}}}}
  ],
  "play": [
    {"id": "store-app", "name": "Store App", "kind": "play", "android": {"package": "org.example.store"}}
  ],
  "upcoming": [
    {"id": "soon", "name": "Soon", "kind": "play"}
  ],
  "categories": [
    {"id": "media", "name": "Media", "name_de": "Medien"},
    {"id": "tools", "name": "Tools"}
  ],
  "sets": [
    {"id": "studio", "name": "Studio", "name_de": "Studio DE", "description": "Together",
     "description_de": "Zusammen", "apps": ["photo-tool", "wiki"]},
    {"id": "empty", "name": "Empty", "apps": []}
  ]
}
)";

// Searches for the text with its quotes, five characters, so keys such as "sha256" are left alone.
// Each search starts from the front again; this ends because the inserted digest is made of
// lower-case letters and cannot match once more.
std::string with_sha(std::string_view text) {
  std::string s(text);
  for (size_t p; (p = s.find("\"SHA\"")) != std::string::npos;) s.replace(p, 5, "\"" + kSha + "\"");
  return s;
}

// The hand-written counterpart of kRichCatalog. Fields that the text leaves out or sets to null
// are left at their defaults here, so the comparison covers those as well.
Catalog rich_expected() {
  Catalog c;
  c.format = 1;
  // The largest value a u64 holds, 18446744073709551615. A reader that went through a double would
  // round it and fail the comparison.
  c.revision = UINT64_MAX;
  // The text says 14:05:09 with an offset of two hours, which is 12:05:09 in UTC.
  c.updated_at = at("2025-03-01T12:05:09Z");

  AppEntry photo;
  photo.id = "photo-tool";
  photo.name = "Photo Tool";
  photo.summary = "Edits photos";
  photo.description = "Edits photos fast.";
  photo.summary_de = "Bearbeitet Fotos";
  photo.description_de = "Bearbeitet Fotos schnell.";
  photo.category = "media";
  photo.accent = "#112233";
  photo.icon = "apps/photo-tool/icon.png";
  photo.website = "https://example.org/photo";
  photo.hidden = true;
  // In order: display name, executable, silent, closes_app. Both switches are the opposite of
  // their defaults, so a reader that ignored them would be noticed.
  photo.install = {"Photo Tool 2", "bin/photo.exe", false, true};
  // The catalog writes this date with a blank between date and time, and it must give the same
  // moment as the usual form with T.
  ChannelPointer beta{ver("2.1.0-beta.1"), at("2025-02-20T08:00:00Z"), {}, {}, {}};
  beta.installer = InstallerFile{"photo-setup.exe",
                                 1024,
                                 kSha,
                                 InstallerKind::Exe,
                                 "/S",
                                 true,
                                 {"PhotoSvc"},
                                 {"https://m.example.org/photo-setup.exe"}};
  ChannelPointer stable{ver("2.0.0+build.7"), at("2025-01-10T10:00:00Z"), {}, {}, {}};
  // A size of 0 is taken as read. The fields after the kind are missing in the text and must come
  // out as an empty argument text, no admin rights and two empty lists.
  stable.installer = InstallerFile{"photo.msi", 0, kSha, InstallerKind::Msi, "", false, {}, {}};
  // The order of this list does not matter, since the channels are kept sorted by key. The reading
  // test relies on that when it expects stable at the front.
  photo.channels = {{Channel::Beta, beta}, {Channel::Stable, stable}};
  // The first document has a file and no url, the second a url and an explicit null as file. Null
  // and a missing key must lead to the same empty optional.
  photo.docs = {AppDoc{"manual", "Manual", "en", DocFile{"manual.pdf", 2048, kSha}, {}},
                AppDoc{"site", "Website", "", {}, "https://example.org/docs"}};
  photo.tags = {"Photo editing", "raw"};
  photo.screenshots = {MediaFile{"main.png", 300, kSha, "Main", "Haupt"},
                       MediaFile{"second.jpg", 301, kSha, "", ""}};
  AppEntry launcher;
  launcher.id = "kvx";
  launcher.name = "KVX Launcher";
  launcher.kind = AppKind::Launcher;
  c.apps = {photo, launcher};

  AppEntry wiki;
  wiki.id = "wiki";
  wiki.name = "Wiki";
  wiki.kind = AppKind::Docker;
  wiki.parent = "photo-tool";
  // The text names the field before the type, so the reader has to keep the field until it knows
  // which kind of source it belongs to.
  wiki.version_check = VersionCheck{"/api/version", {VersionSource::Json{"data.version"}}};
  DockerRelease docker;
  // The variants list files with a "mode" and one has "ports"; neither has a place in the record
  // and both must vanish without an error. The first variant leaves out the optional texts, the
  // default mark and env_files, while the second sets them all.
  docker.variants.push_back(DockerVariant{"basic",
                                          "Basic",
                                          "",
                                          "",
                                          "",
                                          false,
                                          "compose.yml",
                                          {{"compose.yml", 10, kSha}, {".env", 5, kSha}},
                                          {},
                                          {"basic.tar.gz", 99, kSha}});
  docker.variants.push_back(DockerVariant{"full",
                                          "Full",
                                          "All",
                                          "Voll",
                                          "Alles",
                                          true,
                                          "compose.yml",
                                          {{"compose.yml", 11, kSha}},
                                          {".env"},
                                          {"full.tar.gz", 98, kSha}});
  wiki.channels[Channel::Stable] =
      ChannelPointer{ver("1.0.0"), at("2025-01-01T00:00:00Z"), {}, docker, {}};
  AppEntry notes;
  notes.id = "notes-cli";
  notes.name = "Notes";
  notes.kind = AppKind::Pypi;
  notes.pypi = PypiSettings{"notes-cli"};
  c.packages = {wiki, notes};

  AppEntry pocket;
  pocket.id = "pocket";
  pocket.name = "Pocket";
  pocket.kind = AppKind::Android;
  pocket.android = AndroidSettings{"org.example.pocket"};
  // An Android entry holds its package name twice, once in its own settings and once in the apk.
  // The reader fills both from their own places and does not derive one from the other.
  pocket.channels[Channel::Stable] = ChannelPointer{ver("3.0.0"),
                                                    at("2025-01-05T00:00:00Z"),
                                                    {},
                                                    {},
                                                    ApkFile{"pocket.apk",
                                                            5000,
                                                            kSha,
                                                            "org.example.pocket",
                                                            30,
                                                            26,
                                                            kSha,
                                                            {"https://m.example.org/pocket.apk"}}};
  c.android = {pocket};

  // The two Play entries differ in one point that matters for the lists: the store entry has a
  // package name and the upcoming one does not. The test of lists by kind relies on this.
  AppEntry store;
  store.id = "store-app";
  store.name = "Store App";
  store.kind = AppKind::Play;
  store.android = AndroidSettings{"org.example.store"};
  c.play = {store};
  AppEntry soon;
  soon.id = "soon";
  soon.name = "Soon";
  soon.kind = AppKind::Play;
  c.upcoming = {soon};

  c.categories = {{"media", "Media", "Medien"}, {"tools", "Tools", ""}};
  // The second set has an empty list of apps, which is allowed, whereas leaving the key out is
  // refused. The texts it does not give are empty.
  c.sets = {{"studio", "Studio", "Studio DE", "Together", "Zusammen", {"photo-tool", "wiki"}},
            {"empty", "Empty", "", "", "", {}}};
  return c;
}

TEST(CatalogReading, RichCatalogReadsIntoTheExpectedRecords) {
  auto c = read_catalog(with_sha(kRichCatalog));
  ASSERT_TRUE(c) << c.error().chain_text();
  const Catalog expected = rich_expected();
  // Piece by piece first, so that a difference is easy to find.
  ASSERT_EQ(c->apps.size(), 2u);
  EXPECT_EQ(c->apps[0].install, expected.apps[0].install);
  EXPECT_EQ(c->apps[0].channels, expected.apps[0].channels);
  EXPECT_EQ(c->apps[0].docs, expected.apps[0].docs);
  EXPECT_EQ(c->apps[0].screenshots, expected.apps[0].screenshots);
  ASSERT_EQ(c->packages.size(), 2u);
  EXPECT_EQ(c->packages[0].version_check, expected.packages[0].version_check);
  EXPECT_EQ(c->packages[0].channels, expected.packages[0].channels);
  EXPECT_EQ(c->android, expected.android);
  EXPECT_EQ(c->categories, expected.categories);
  EXPECT_EQ(c->sets, expected.sets);
  // Covers everything the single comparisons above leave out, such as the tags, the upcoming list
  // and the time of the update. It must stay even when more pieces are compared one by one.
  EXPECT_EQ(*c, expected);

  // Channels come out stable first although the file names beta first.
  EXPECT_EQ(c->apps[0].channels.begin()->first, Channel::Stable);
  // The build part is checked on its own because it is easily lost: a comparison that ignored
  // build metadata would not notice.
  EXPECT_EQ(c->apps[0].channels.begin()->second.version.build, "build.7");
}

TEST(CatalogReading, EveryCutOfTheFileFailsWithoutAPartialCatalog) {
  const std::string full = with_sha(kRichCatalog);
  // The whole text must be readable first. Otherwise the cuts below could fail for a reason that
  // has nothing to do with the cutting.
  ASSERT_TRUE(read_catalog(full));
  // The file ends in "}\n"; any shorter cut loses the closing brace.
  const size_t closing = full.rfind('}');
  // A cut of length n keeps the bytes 0 to n-1. With n equal to closing, the last brace is just
  // missing, so that length is still part of the loop; one byte more would be a complete catalog.
  // Length 0 covers the empty input.
  for (size_t n = 0; n <= closing; ++n) {
    auto r = read_catalog(std::string_view(full).substr(0, n));
    ASSERT_FALSE(r) << "cut at " << n;
    // The wording depends on where the cut falls, so just the presence of a position is required.
    EXPECT_NE(r.error().message().find(" at line "), std::string::npos) << "cut at " << n;
  }
}

TEST(CatalogReading, NullReadsAsNoneOnlyInOptionalFields) {
  // Null in these fields gives the same entry as leaving them out, which the comparison with a
  // bare entry shows.
  auto c = read_catalog(
      with_apps(R"({"id":"a1","name":"A","icon":null,"website":null,"github":null,"parent":null,)"
                R"("version_check":null,"pypi":null,"android":null})"));
  ASSERT_TRUE(c) << c.error().chain_text();
  AppEntry expected;
  expected.id = "a1";
  expected.name = "A";
  EXPECT_EQ(c->apps[0], expected);

  // A field with a default is not an optional field: it may be missing, but null in it is an
  // error, reported where the null stands. The rows take one of each sort: text, boolean, object,
  // channel, list and a list of the catalog itself.
  expect_failures(
      read_catalog,
      {
          {with_apps(R"({"id":"a1","name":"A","summary":|null})"),
           "invalid type: null, expected a string"},
          {with_apps(R"({"id":"a1","name":"A","hidden":|null})"),
           "invalid type: null, expected a boolean"},
          {with_apps(R"({"id":"a1","name":"A","accent":|null})"),
           "invalid type: null, expected a string"},
          {with_apps(R"({"id":"a1","name":"A","install":|null})"),
           "invalid type: null, expected struct InstallSettings"},
          {with_apps(R"({"id":"a1","name":"A","channels":{"beta":|null}})"),
           "invalid type: null, expected struct ChannelPointer"},
          {with_apps(R"({"id":"a1","name":"A","tags":|null})"),
           "invalid type: null, expected a sequence"},
          {std::string(kHead) + R"(,"apps":|null})", "invalid type: null, expected a sequence"},
      });
}

TEST(CatalogReading, ChannelKeysAreExactAndTheLastOfTwoWins) {
  auto c = read_catalog(
      with_apps(R"({"id":"a1","name":"A","channels":{)"
                R"("beta":{"version":"1.0.0-beta.1","released_at":"2025-01-01T00:00:00Z"},)"
                R"("beta":{"version":"1.0.0-beta.2","released_at":"2025-01-02T00:00:00Z"}}})"));
  ASSERT_TRUE(c) << c.error().chain_text();
  // The size is checked before at() is used, which would throw for a missing key. The channels are
  // a map, and there a repeated key replaces the earlier value, while a repeated field of a record
  // is refused as a duplicate.
  ASSERT_EQ(c->apps[0].channels.size(), 1u);
  EXPECT_EQ(c->apps[0].channels.at(Channel::Beta).version.pre, "beta.2");

  auto e = read_catalog(with_apps(R"({"id":"a1","name":"A","channels":{}})"));
  ASSERT_TRUE(e);
  // An empty object is valid and means that no channel has a release, the same result as a missing
  // key.
  EXPECT_TRUE(e->apps[0].channels.empty());
}

TEST(CatalogReading, UnknownKeysAreSkippedEvenTwice) {
  // The duplicate check covers known fields only, so later writers may add keys without breaking
  // this reader. Repeated unknown keys are tried in the entry, in its install object and in a
  // screenshot, with values of different types.
  auto c = read_catalog(
      with_apps(R"({"new":1,"id":"a1","new":{"x":[null]},"name":"A","install":{"v":null,"v":[]},)"
                R"("screenshots":[{"file":"a.png","size":1,"sha256":"s","w":640,"w":640}]})"));
  ASSERT_TRUE(c) << c.error().chain_text();
  EXPECT_EQ(c->apps[0].screenshots[0].file, "a.png");
}

TEST(CatalogReading, RefusesWithTheReadersMessageAndPlace) {
  const std::string h(kHead);
  // A valid release time for rows whose fault lies in the version. The object is then complete
  // apart from the marked value, so no missing field can be the reason for the refusal.
  const std::string ptr = R"("released_at":"2025-01-01T00:00:00Z")";
  // The place follows a pattern that new rows have to keep. A missing field is noticed when the
  // object ends, so it is reported just behind the closing brace. A wrong type, a bad value or a
  // duplicate is reported at the start of the value, and an unknown channel at its key. Numbers
  // are tried one past the limits: 4294967296 is 2^32 for a u32, and 18446744073709551616 is 2^64
  // for a u64.
  expect_failures(
      read_catalog,
      {
          {"{}|", "missing field `format`"},
          {R"({"format":1}|)", "missing field `revision`"},
          {R"({"format":1,"revision":2}|)", "missing field `updated_at`"},
          {"|[]", "invalid type: sequence, expected struct Catalog"},
          {R"({"format":|1.0,"revision":1,"updated_at":"2025-01-01T00:00:00Z"})",
           "invalid type: floating point `1.0`, expected u32"},
          {R"({"format":|-1,"revision":1,"updated_at":"2025-01-01T00:00:00Z"})",
           "invalid value: integer `-1`, expected u32"},
          {R"({"format":|4294967296,"revision":1,"updated_at":"2025-01-01T00:00:00Z"})",
           "invalid value: integer `4294967296`, expected u32"},
          {R"({"format":1,"revision":|18446744073709551616,"updated_at":"2025-01-01T00:00:00Z"})",
           "invalid value: integer `18446744073709551616`, expected u64"},
          {h + "}\n|x", "trailing characters"},
          {with_apps("|[]"), "invalid type: sequence, expected struct AppEntry"},
          {with_apps("{}|"), "missing field `id`"},
          {with_apps(R"({"id":"a1"}|)"), "missing field `name`"},
          {with_apps(R"({"id":"a1","name":"A","name":|"B"})"), "duplicate field `name`"},
          {with_apps(R"({"id":"a1","name":"A","kind":|"web"})"),
           "unknown variant `web`, expected one of `app`, `launcher`, `docker`, `pypi`, "
           "`android`, `play`"},
          {with_apps(R"({"id":"a1","name":"A","kind":|"App"})"),
           "unknown variant `App`, expected one of `app`, `launcher`, `docker`, `pypi`, "
           "`android`, `play`"},
          {with_apps(R"({"id":"a1","name":"A","channels":{|"nightly":{}}})"),
           "unknown variant `nightly`, expected `stable` or `beta`"},
          {with_apps(R"({"id":"a1","name":"A","channels":{|"Beta":{}}})"),
           "unknown variant `Beta`, expected `stable` or `beta`"},
          {with_apps(R"({"id":"a1","name":"A","channels":{"stable":{}|}})"),
           "missing field `version`"},
          {with_apps(R"({"id":"a1","name":"A","channels":{"stable":{"version":"1.0.0"}|}})"),
           "missing field `released_at`"},
          {with_apps(R"({"id":"a1","name":"A","channels":{"stable":{"version":|"1.2",)" + ptr +
                     "}}}"),
           "invalid version text \"1.2\": expected a semantic version major.minor.patch"},
          {with_apps(R"({"id":"a1","name":"A","channels":{"stable":{"version":|"v1.2.3",)" + ptr +
                     "}}}"),
           "invalid version text \"v1.2.3\": expected a semantic version major.minor.patch"},
          {with_apps(R"({"id":"a1","name":"A","channels":{"stable":{"version":"1.2.3",)"
                     R"("released_at":|"2025-01-01T00:00:00"}}})"),
           "invalid date-time text \"2025-01-01T00:00:00\": expected an RFC 3339 date and time "
           "with an offset"},
          {with_apps(R"({"id":"a1","name":"A","pypi":{}|})"), "missing field `package`"},
          {with_apps(R"({"id":"a1","name":"A","android":{"package":|7}})"),
           "invalid type: integer `7`, expected a string"},
          {with_apps(R"({"id":"a1","name":"A","install":{"silent":|"yes"}})"),
           "invalid type: string \"yes\", expected a boolean"},
          {with_apps(R"({"id":"a1","name":"A","install":|[]})"),
           "invalid type: sequence, expected struct InstallSettings"},
          {h + R"(,"categories":[{"id":"c1"}|]})", "missing field `name`"},
          {h + R"(,"sets":[{"id":"s1","name":"S"}|]})", "missing field `apps`"},
          {h + R"(,"sets":[{}|]})", "missing field `id`"},
          {h + R"(,"sets":[{"id":"s1","name":"S","apps":[|1]}]})",
           "invalid type: integer `1`, expected a string"},
          {h + R"(,"upcoming":[|"soon"]})",
           "invalid type: string \"soon\", expected struct AppEntry"},
          // Documents and screenshots.
          {with_apps(R"({"id":"a1","name":"A","docs":[{"id":"d1"}|]})"), "missing field `title`"},
          {with_apps(
               R"({"id":"a1","name":"A","docs":[{"id":"d1","title":"T","file":{"name":"a.pdf","size":1}|}]})"),
           "missing field `sha256`"},
          {with_apps(R"({"id":"a1","name":"A","docs":[{"id":"d1","title":"T","url":|5}]})"),
           "invalid type: integer `5`, expected a string"},
          {with_apps(R"({"id":"a1","name":"A","screenshots":[{"file":"a.png","size":1}|]})"),
           "missing field `sha256`"},
          {with_apps(
               R"({"id":"a1","name":"A","screenshots":[{"file":"a.png","size":|-3,"sha256":"s"}]})"),
           "invalid value: integer `-3`, expected u64"},
      });
}

TEST(CatalogReading, ReleaseTimesAreHeldInUtc) {
  auto c = read_catalog(
      with_apps(R"({"id":"a1","name":"A","channels":{"stable":{"version":"1.2.3-beta.1",)"
                R"("released_at":"2025-03-01T14:00:00+02:00"}}})"));
  ASSERT_TRUE(c) << c.error().chain_text();
  const ChannelPointer& p = c->apps[0].channels.at(Channel::Stable);
  // 14:00 with an offset of two hours is 12:00 in UTC. The offset itself is not kept, so times
  // from different zones compare directly.
  EXPECT_EQ(p.released_at, at("2025-03-01T12:00:00Z"));
  // A pre-release ranks below the release it leads to. The reader also accepts one in the stable
  // channel, as this fixture does.
  EXPECT_LT(p.version, ver("1.2.3"));
}

TEST(CatalogReading, LaterFormatStillReadsWhenItsFieldsDo) {
  // The format number is judged after reading, by the validation.
  auto c = read_catalog(R"({"format":2,"revision":1,"updated_at":"2025-01-01T00:00:00Z"})");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->format, 2u);
}

// ---- Version checks -------------------------------------------------------

Result<VersionCheck> read_check(std::string_view text) {
  return json::read<VersionCheck>(text);
}

// The type decides which other field is needed, yet JSON objects have no fixed order. The rows put
// the tag first, last and in the middle.
TEST(VersionCheckReading, TagMayStandAnywhere) {
  struct Case {
    std::string json;
    VersionSource expected;
  };
  const Case cases[] = {
      {R"({"type":"text"})", {VersionSource::Text{}}},
      {R"({"field":"x","type":"text","pattern":7,"more":{"a":[1]}})", {VersionSource::Text{}}},
      {R"({"field":"data.version","type":"json"})", {VersionSource::Json{"data.version"}}},
      {R"({"type":"json","field":"v"})", {VersionSource::Json{"v"}}},
      {R"({"pattern":"x","type":"json","field":"a.0.b"})", {VersionSource::Json{"a.0.b"}}},
      {R"x({"type":"regex","pattern":"v(\\d+\\.\\d+)"})x",
       {VersionSource::Regex{"v(\\d+\\.\\d+)"}}},
      {R"({"name":"X-Version","type":"header"})", {VersionSource::Header{"X-Version"}}},
      {R"({"type":"header","name":""})", {VersionSource::Header{""}}},
      {R"({"type":"json","f\u0069eld":"esc"})", {VersionSource::Json{"esc"}}},
  };
  for (const Case& c : cases) {
    // The source is wrapped in a complete check, so each row also goes through the reader of the
    // outer object.
    auto r = read_check(R"({"path":"/v","source":)" + c.json + "}");
    ASSERT_TRUE(r) << c.json << ": " << r.error().chain_text();
    EXPECT_EQ(r->path, "/v");
    EXPECT_EQ(r->source, c.expected) << c.json;
  }
}

TEST(VersionCheckReading, RefusesWithTheReadersMessageAndPlace) {
  // Opens the outer object and stops before the source. Rows that test the outer object itself
  // write their text in full instead.
  const std::string p = R"({"path":"/v","source":)";
  expect_failures(
      read_check,
      {
          {p + R"({"type":"json"}|})", "missing field `field`"},
          {p + R"({"type":"regex","field":"x"}|})", "missing field `pattern`"},
          {p + R"({"type":"header"}|})", "missing field `name`"},
          {p + R"({"field":"x"}|})", "missing field `type`"},
          {p + R"({}|})", "missing field `type`"},
          {p + R"({"type":|"JSON","field":"x"})",
           "unknown variant `JSON`, expected one of `json`, `text`, `regex`, `header`"},
          {p + R"({"field":"x","type":|"xml"})",
           "unknown variant `xml`, expected one of `json`, `text`, `regex`, `header`"},
          {p + R"({"type":|1})",
           "invalid type: integer `1`, expected a string naming one of the values"},
          {p + R"({"type":"text","type":|"text"})", "duplicate field `type`"},
          {p + R"({"type":"json","field":"a","field":|"b"})", "duplicate field `field`"},
          {p + R"({"type":"header","name":|5})", "invalid type: integer `5`, expected a string"},
          {p + "{\"name\":\n  |null,\"type\":\"header\"}}",
           "invalid type: null, expected a string"},
          {p + R"(|"json"})",
           "invalid type: string \"json\", expected internally tagged enum VersionSource"},
          {p + R"(|null})", "invalid type: null, expected internally tagged enum VersionSource"},
          {p + R"(|["json"]})",
           "invalid type: sequence, expected internally tagged enum VersionSource"},
          {p + R"({"type":"text","x":tru|}})", "expected value"},
          {R"({"source":{"type":"text"}}|)", "missing field `path`"},
          {"{}|", "missing field `path`"},
          {R"({"path":"/v"}|)", "missing field `source`"},
          {R"({"path":|null,"source":{"type":"text"}})", "invalid type: null, expected a string"},
          {R"({"path":"/v","path":|"/w","source":{"type":"text"}})", "duplicate field `path`"},
      });

  // Inside a catalog the whole file fails.
  auto c = read_catalog(with_apps(R"({"id":"a1","name":"A","version_check":{"path":"/v",)"
                                  R"("source":{"type":"json"}}})"));
  ASSERT_FALSE(c);
  // A result of 0 from rfind with start 0 means that the message begins with this text. The
  // position that follows is left open here, since the table above already fixes it.
  EXPECT_EQ(c.error().message().rfind("missing field `field`", 0), 0u);
}

// ---- Documents ------------------------------------------------------------

TEST(DocumentKinds, ByTheTextAfterTheLastDot) {
  struct Case {
    const char* name;
    std::optional<DocKind> kind;
  };
  // What follows the last dot decides, in any case of letters. "a.pdf.txt" is text and
  // "archive.tar.gz" ends in "gz", which is no known kind. A name without a dot or with nothing
  // behind it has no kind, while ".pdf" counts although nothing stands before the dot.
  const Case cases[] = {
      {"manual.pdf", DocKind::Pdf},
      {".pdf", DocKind::Pdf},
      {"Guide.MD", DocKind::Markdown},
      {"notes.markdown", DocKind::Markdown},
      {"readme.TXT", DocKind::Text},
      {"archive.tar.gz", std::nullopt},
      {"README", std::nullopt},
      {"notes.", std::nullopt},
      {"", std::nullopt},
      {"a.pdf.txt", DocKind::Text},
      {"doc.pdfx", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(document_kind_of(c.name), c.kind) << c.name;

  // Walks one document through its four states: file, both, link and neither. A document must have
  // exactly one of file and url; with both there is no kind at all rather than a preference for
  // one of them.
  AppDoc doc{"d1", "T", "", DocFile{"a.md", 1, ""}, std::nullopt};
  EXPECT_EQ(document_kind(doc), DocKind::Markdown);
  doc.url = "https://example.org";
  EXPECT_EQ(document_kind(doc), std::nullopt);  // both
  doc.file.reset();
  EXPECT_EQ(document_kind(doc), DocKind::Link);
  doc.url.reset();
  EXPECT_EQ(document_kind(doc), std::nullopt);  // neither
  // A file of an unknown kind gives no value either, so an empty result does not tell whether the
  // document is contradictory or just of another format.
  doc.file = DocFile{"a.zip", 1, ""};
  EXPECT_EQ(document_kind(doc), std::nullopt);
}

// ---- Lists by kind --------------------------------------------------------

TEST(CatalogLists, EachKindHasItsList) {
  struct Case {
    AppKind kind;
    // Whether the entry has android settings. This changes the outcome for Play entries alone:
    // with a package name they belong to Play, without one to Upcoming. The two Android rows show
    // that the flag makes no difference there.
    bool android;
    AppList list;
  };
  const Case cases[] = {
      {AppKind::App, false, AppList::Apps},        {AppKind::Launcher, false, AppList::Apps},
      {AppKind::Docker, false, AppList::Packages}, {AppKind::Pypi, false, AppList::Packages},
      {AppKind::Android, true, AppList::Android},  {AppKind::Android, false, AppList::Android},
      {AppKind::Play, true, AppList::Play},        {AppKind::Play, false, AppList::Upcoming},
  };
  for (const Case& c : cases) {
    AppEntry app;
    app.kind = c.kind;
    if (c.android) app.android = AndroidSettings{"org.example.a"};
    EXPECT_EQ(app_list_of(app), c.list) << app_kind_name(c.kind) << " " << c.android;
  }

  auto cat = read_catalog(with_sha(kRichCatalog));
  ASSERT_TRUE(cat);
  // Goes the other way round and checks that each entry of the rich catalog stands in the list its
  // own kind asks for. If an entry is added to that text in the wrong list, this loop names it.
  for (AppList list : kAppLists)
    for (const AppEntry& app : catalog_list(*cat, list))
      EXPECT_EQ(app_list_of(app), list) << app.id << " in " << app_list_name(list);
  // Compares addresses to show that the list is handed out by reference. A copy would have equal
  // contents but would leave the pointers gathered from it dangling.
  EXPECT_EQ(&catalog_list(*cat, AppList::Upcoming), &cat->upcoming);
  EXPECT_EQ(app_kind_name(AppKind::Pypi), "pypi");
}

// ---- Release index --------------------------------------------------------

TEST(ReleaseIndexReading, SmallestIndexAndReleaseDefaults) {
  auto r = read_release_index(R"({"format":1,"app_id":"tool"})");
  ASSERT_TRUE(r) << r.error().chain_text();
  // A missing "releases" key is the same as an empty list, so an app without any release still has
  // a valid index.
  EXPECT_EQ(*r, (ReleaseIndex{1, "tool", {}}));

  // Format 2 is used on purpose: the number is stored and does not stop the reading. The version
  // carries both a pre-release and a build part.
  auto one = read_release_index(
      R"({"format":2,"app_id":"tool","releases":[{"version":"1.0.0-rc.1+b.2","channel":"beta",)"
      R"("released_at":"2025-05-01T10:00:00+02:00"}]})");
  ASSERT_TRUE(one) << one.error().chain_text();
  ReleaseInfo expected;
  expected.version = ver("1.0.0-rc.1+b.2");
  expected.channel = Channel::Beta;
  // 10:00 with an offset of two hours is 08:00 in UTC.
  expected.released_at = at("2025-05-01T08:00:00Z");
  EXPECT_EQ(one->format, 2u);
  ASSERT_EQ(one->releases.size(), 1u);
  // Just version, channel and time are set in the expected record, so equality shows that notes,
  // the withdrawn mark and the packages take their defaults.
  EXPECT_EQ(one->releases[0], expected);
  EXPECT_EQ(one->releases[0].notes, "");
  EXPECT_FALSE(one->releases[0].yanked);
}

TEST(ReleaseIndexReading, RichIndexKeepsOrderAndEveryField) {
  // The first release is withdrawn and has null for the packages it lacks, and the second one sets
  // all fields of an installer. "signed_by" and "arch" are unknown keys, one in the index and one
  // in the installer, and must be skipped. The version code of the apk is the largest u64 value.
  auto r = read_release_index(with_sha(R"({
    "format": 1, "app_id": "tool", "signed_by": "someone",
    "releases": [
      {"version": "2.0.0", "channel": "stable", "released_at": "2025-03-01 12:00:00Z",
       "notes": "New", "notes_de": "Neu", "yanked": true,
       "installer": {"file": "tool.msi", "size": 5, "sha256": "SHA", "kind": "msi"},
       "docker": null, "apk": null},
      {"version": "1.0.0", "channel": "stable", "released_at": "2025-01-01T00:00:00Z",
       "installer": {"file": "tool.exe", "size": 6, "sha256": "SHA", "kind": "exe",
                     "silent_args": "/quiet", "admin": true, "services": ["A", "B"],
                     "mirrors": ["https://m1.example.org/tool.exe"], "arch": "x64"},
       "apk": {"file": "tool.apk", "size": 7, "sha256": "SHA", "package": "org.example.tool",
               "version_code": 18446744073709551615}}
    ]
  })"));
  ASSERT_TRUE(r) << r.error().chain_text();
  ASSERT_EQ(r->releases.size(), 2u);
  // The entries are checked by position, because the reader keeps the order of the file and does
  // not sort by version or date.
  const ReleaseInfo& a = r->releases[0];
  EXPECT_EQ(a.version, ver("2.0.0"));
  EXPECT_EQ(a.notes, "New");
  EXPECT_EQ(a.notes_de, "Neu");
  EXPECT_TRUE(a.yanked);
  // Comparing the optional with a plain value also fails when there is no installer, so no
  // separate check for its presence is needed.
  EXPECT_EQ(a.installer,
            (InstallerFile{"tool.msi", 5, kSha, InstallerKind::Msi, "", false, {}, {}}));
  EXPECT_FALSE(a.docker);
  EXPECT_FALSE(a.apk);
  const ReleaseInfo& b = r->releases[1];
  EXPECT_EQ(b.installer, (InstallerFile{"tool.exe",
                                        6,
                                        kSha,
                                        InstallerKind::Exe,
                                        "/quiet",
                                        true,
                                        {"A", "B"},
                                        {"https://m1.example.org/tool.exe"}}));
  // Two packages in one release read; the validation refuses them.
  EXPECT_EQ(b.apk, (ApkFile{"tool.apk", 7, kSha, "org.example.tool", UINT64_MAX, 0, "", {}}));
  EXPECT_EQ(installer_kind_name(InstallerKind::Msi), "msi");
}

TEST(ReleaseIndexReading, RefusesWithTheReadersMessageAndPlace) {
  // Left open after the bracket of the list. Each row that uses it directly must close the
  // release, the list and the index by itself.
  const std::string h = R"({"format":1,"app_id":"tool","releases":[)";
  // The fields a release must have, without braces. Rows that need a different version skip the
  // first 18 characters, which are "version":"1.0.0", with its comma: 9 for the quoted key, 1 for
  // the colon, 7 for the quoted value and 1 for the comma. What remains starts at "channel", so a
  // change to the version text here has to change that number too.
  const std::string rel =
      R"("version":"1.0.0","channel":"stable","released_at":"2025-01-01T00:00:00Z")";
  // Adds the given fields to a valid release and closes everything. The argument must start with a
  // comma, since it follows the last required field, and it may contain the mark.
  auto release = [&](std::string_view rest) { return h + "{" + rel + std::string(rest) + "}]}"; };
  // The same rules for the place apply as in the catalog: behind the brace for a missing field, at
  // the value for a bad one. In nested parts it is the brace of the inner object that counts, so a
  // missing "sha256" in a bundle is reported inside the variant and not at the end of the release.
  // Versions are not trimmed or completed: " 1.0.0", "1.0" and "v1.0.0" are all refused.
  expect_failures(
      read_release_index,
      {
          {R"({"format":1}|)", "missing field `app_id`"},
          {"{}|", "missing field `format`"},
          {R"({"format":|1.5,"app_id":"t"})", "invalid type: floating point `1.5`, expected u32"},
          {R"({"format":|-1,"app_id":"t"})", "invalid value: integer `-1`, expected u32"},
          {R"({"format":|"1","app_id":"t"})", "invalid type: string \"1\", expected u32"},
          {R"({"format":1,"app_id":"t"} |x)", "trailing characters"},
          {h + "|null]}", "invalid type: null, expected struct ReleaseInfo"},
          {h + "{}|]}", "missing field `version`"},
          {h + R"({"version":"1.0.0"}|]})", "missing field `channel`"},
          {h + R"({"version":"1.0.0","channel":"beta"}|]})", "missing field `released_at`"},
          {h + R"({"version":|"1.0",)" + rel.substr(18) + "}]}",
           "invalid version text \"1.0\": expected a semantic version major.minor.patch"},
          {h + R"({"version":|" 1.0.0",)" + rel.substr(18) + "}]}",
           "invalid version text \" 1.0.0\": expected a semantic version major.minor.patch"},
          {h + R"({"channel":"beta","version":|"v1.0.0","released_at":"2025-01-01T00:00:00Z"}]})",
           "invalid version text \"v1.0.0\": expected a semantic version major.minor.patch"},
          {h + R"({"version":"1.0.0","channel":|"Stable","released_at":"2025-01-01T00:00:00Z"}]})",
           "unknown variant `Stable`, expected `stable` or `beta`"},
          {h + R"({"version":"1.0.0","channel":"beta","released_at":|"2025-01-01"}]})",
           "invalid date-time text \"2025-01-01\": expected an RFC 3339 date and time with an "
           "offset"},
          {release(R"(,"notes":|null)"), "invalid type: null, expected a string"},
          {release(R"(,"yanked":|null)"), "invalid type: null, expected a boolean"},
          {release(R"(,"notes":"a","notes":|"b")"), "duplicate field `notes`"},
          {release(R"(,"installer":{"file":"a.exe","size":1,"sha256":"s"}|)"),
           "missing field `kind`"},
          {release(R"(,"installer":{"file":"a.exe","size":1,"kind":"exe"}|)"),
           "missing field `sha256`"},
          {release(R"(,"installer":{"file":"a.exe","size":1,"sha256":"s","kind":|"EXE"})"),
           "unknown variant `EXE`, expected `exe` or `msi`"},
          {release(R"(,"installer":{"file":"a.exe","size":|-1,"sha256":"s","kind":"exe"})"),
           "invalid value: integer `-1`, expected u64"},
          {release(R"(,"installer":{"file":"a.exe","size":|1.5,"sha256":"s","kind":"exe"})"),
           "invalid type: floating point `1.5`, expected u64"},
          {release(
               R"(,"installer":{"file":"a.exe","size":1,"sha256":"s","kind":"exe","services":|null})"),
           "invalid type: null, expected a sequence"},
          {release(R"(,"installer":|"a.exe")"),
           "invalid type: string \"a.exe\", expected struct InstallerFile"},
          {release(R"(,"apk":{"file":"a.apk","size":1,"sha256":"s","package":"a.b"}|)"),
           "missing field `version_code`"},
          {release(
               R"(,"apk":{"file":"a.apk","size":1,"sha256":"s","package":"a.b","version_code":1,"min_sdk":|4294967296})"),
           "invalid value: integer `4294967296`, expected u32"},
          {release(R"(,"apk":|[])"), "invalid type: sequence, expected struct ApkFile"},
          // Docker parts.
          {release(R"(,"docker":{}|)"), "missing field `variants`"},
          {release(
               R"(,"docker":{"variants":[{"id":"v1","name":"V","files":[],"bundle":{"path":"v1.tar.gz","size":1,"sha256":"s"}}|]})"),
           "missing field `compose`"},
          {release(
               R"(,"docker":{"variants":[{"id":"v1","name":"V","compose":"c.yml","files":[]}|]})"),
           "missing field `bundle`"},
          {release(
               R"(,"docker":{"variants":[{"id":"v1","name":"V","compose":"c.yml","files":[],"default":|null,"bundle":{"path":"v1.tar.gz","size":1,"sha256":"s"}}]})"),
           "invalid type: null, expected a boolean"},
          {release(
               R"(,"docker":{"variants":[{"id":"v1","name":"V","compose":"c.yml","files":[{"path":"c.yml","size":|1.5,"sha256":"s"}],"bundle":{"path":"v1.tar.gz","size":1,"sha256":"s"}}]})"),
           "invalid type: floating point `1.5`, expected u64"},
          {release(
               R"(,"docker":{"variants":[{"id":"v1","name":"V","compose":"c.yml","files":[],"bundle":{"path":"v1.tar.gz","size":1}|}]})"),
           "missing field `sha256`"},
          {release(R"(,"docker":|"v1")"),
           "invalid type: string \"v1\", expected struct DockerRelease"},
      });

  // One bad release spoils the whole index.
  auto r = read_release_index(h + "{" + rel + "},{" + rel +
                              R"(,"installer":{"file":"a.exe","size":1,"kind":"exe"}}]})");
  // The first release of this text is complete and the second lacks the digest of its installer.
  // No shortened index with the good release is returned, so a caller cannot mistake a damaged
  // file for a short one.
  ASSERT_FALSE(r);
}

TEST(ReleaseIndexReading, DockerVariantDefaultsAndEmptyVariants) {
  auto r = read_release_index(
      R"({"format":1,"app_id":"wiki","releases":[)"
      R"({"version":"1.0.0","channel":"stable","released_at":"2025-01-01T00:00:00Z",)"
      R"("docker":{"variants":[{"id":"v1","name":"V","compose":"c.yml","ports":[80],)"
      R"("files":[{"path":"c.yml","size":0,"sha256":"s","mode":1}],)"
      R"("bundle":{"path":"v1.tar.gz","size":1,"sha256":"t"}}]}},)"
      R"({"version":"0.9.0","channel":"stable","released_at":"2025-01-01T00:00:00Z",)"
      R"("docker":{"variants":[]}},)"
      R"({"version":"0.8.0","channel":"stable","released_at":"2025-01-01T00:00:00Z","docker":null}]})");
  ASSERT_TRUE(r) << r.error().chain_text();
  // Checked with ASSERT, since the lines below index three releases and must not reach past the
  // end.
  ASSERT_EQ(r->releases.size(), 3u);
  // The empty texts in the middle are the description and the two German ones, followed by the
  // default mark and, after the files, an empty env_files. "ports" and "mode" are skipped even
  // though their values are of other types than in the rich catalog.
  EXPECT_EQ(r->releases[0].docker, (DockerRelease{{DockerVariant{"v1",
                                                                 "V",
                                                                 "",
                                                                 "",
                                                                 "",
                                                                 false,
                                                                 "c.yml",
                                                                 {{"c.yml", 0, "s"}},
                                                                 {},
                                                                 {"v1.tar.gz", 1, "t"}}}}));
  // A docker part with an empty list of variants is present but empty, which is not the same as
  // null in the release after it. Code that asks whether a release has a docker part gets yes here
  // and no there, so it must still expect a list without variants.
  EXPECT_EQ(r->releases[1].docker, DockerRelease{});
  EXPECT_FALSE(r->releases[2].docker);
}

}  // namespace
}  // namespace kvx
