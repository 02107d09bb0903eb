// The rules every catalog, release list and record from the repository must
// pass. Each table starts from a valid fixture, breaks one rule per row and
// expects the whole error chain, so both the message and where it stands
// under its outer messages are checked.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/src/catalog.hpp"
#include "core/src/releases.hpp"
#include "core/src/validate.hpp"

namespace kvx {
namespace {

// Stands in for a digest wherever a record needs one: 64 lower-case hex digits. The tables show
// how narrow that form is, since 64 upper-case 'A', 63 digits, and 64 times 'g' in a certificate
// digest are refused.
const std::string kSha(64, 'a');

// A version text that does not parse records a failure naming the text, but the test goes on,
// because EXPECT does not return.
Version ver(const char* text) {
  auto v = parse_version(text);
  EXPECT_TRUE(v) << text;
  // The fallback keeps a bad text from turning into an access to a missing value. The default
  // version may then cause further failures, but the one recorded above names the cause.
  return v.value_or(Version{});
}

// Counts pieces, not bytes, which std::string(n, c) cannot do for letters longer than one byte.
// repeat("ü", 40) has 40 characters but 80 bytes in UTF-8, so a row built with it tells a limit in
// characters from one in bytes.
std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// One row: a change to the valid fixture and the chain it must give (empty:
// the changed record still passes).
template <class T>
struct Case {
  // Reaches the output through SCOPED_TRACE, so a failure inside the shared loop still names its
  // row.
  std::string what;
  // Works on a copy of the fixture, so a row may leave it in any state. It is a std::function
  // rather than a plain function pointer because some rows capture values, such as the prepared
  // tag or the list of file sizes.
  std::function<void(T&)> mutate;
  // Compared as a whole with chain_text(), outer message first and the parts joined by ": ". With
  // "invalid release of 'tool': installer 'tool-setup.exe' is empty", the installer's own message
  // stands under the one added for the app. A changed word or a lost outer message fails the row.
  std::string chain;
};

// Runs a table against one validator in three steps per row: copy the fixture, apply the change,
// compare the outcome. Rows do not see each other's changes, so they can be added, removed or
// reordered freely. A row that breaks two things at once also pins down which check comes first.
template <class T, class Validate>
void check_cases(const T& fixture, Validate validate, const std::vector<Case<T>>& cases) {
  // The untouched fixture has to pass first, or a row could fail for a reason that has nothing to
  // do with its change. ASSERT leaves this function at that point, so no rows run on a broken
  // fixture. The streamed part is evaluated only on failure, so error() is not asked of a status
  // that passed.
  ASSERT_TRUE(validate(fixture)) << validate(fixture).error().chain_text();
  for (const Case<T>& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy per row; the fixture itself is const and stays valid for the next one.
    T record = fixture;
    c.mutate(record);
    Status st = validate(record);
    // Three outcomes are kept apart: a row that should pass, a row that passed although an error
    // was expected, and a row whose error text is compared. Only a failed status is asked for its
    // error.
    if (c.chain.empty()) {
      EXPECT_TRUE(st) << st.error().chain_text();
    } else if (st) {
      // Handled before the comparison because there is no error text to compare here. The failure
      // is not fatal, so the remaining rows still run.
      ADD_FAILURE() << "passed, expected: " << c.chain;
    } else {
      EXPECT_EQ(st.error().chain_text(), c.chain);
    }
  }
}

// ---- Fixtures ---------------------------------------------------------------

InstallerFile installer_fixture(std::string file = "tool-setup.exe") {
  // The default name ends in .exe to agree with the kind set below. A caller that passes a name
  // with another suffix has to change the kind as well, as catalog_fixture does for its .msi file.
  InstallerFile i;
  i.file = std::move(file);
  i.size = 1000;
  i.sha256 = kSha;
  i.kind = InstallerKind::Exe;
  i.silent_args = "/S";
  // One valid service is already listed, so a row that pushes a bad one makes two. That is far
  // below the limit of 20, and the error can only be about the entry itself.
  i.services = {"ToolService"};
  // The link stays the same when the caller passes another file name. The catalog fixture passes
  // with such records, so a mirror's last path part need not equal the installer's name.
  i.mirrors = {"https://mirror.example.org/tool-setup.exe"};
  return i;
}

// The default package equals the one in the Android settings of 'phone' in the catalog fixture.
// The two must agree for the app to pass, so changing one of them means changing the other.
ApkFile apk_fixture(std::string package = "org.example.phone") {
  ApkFile a;
  a.file = "phone.apk";
  a.size = 5000;
  a.sha256 = kSha;
  a.package = std::move(package);
  // Any value but 0 would do; 0 is reported as a missing version code. Both channels of 'phone'
  // use this same number, which the catalog accepts.
  a.version_code = 12;
  a.min_sdk = 26;
  a.mirrors = {"https://mirror.example.org/phone.apk"};
  return a;
}

// Fills the record by position: path, size, digest. The default of 100 bytes keeps a variant with
// three files far below the 50 MiB limit, so size rows must set their own numbers.
PackageFile package_file(std::string path, uint64_t size = 100) {
  return PackageFile{std::move(path), size, kSha};
}

// Builds a variant whose parts refer to each other: the compose file and the env file must appear
// among the files, and the bundle must be called after the id. A row that changes one side of such
// a pair gets the error for the broken link between them.
DockerVariant variant_fixture(std::string id = "basic") {
  DockerVariant v;
  // Copied, not moved, because the bundle's name below still needs the id.
  v.id = id;
  v.name = "Basic";
  v.name_de = "Einfach";
  v.description = "One container with a local database.";
  v.compose = "compose.yml";
  // The order matters to the tables, which pick files by index: 0 is the compose file, 1 is
  // app.env and 2 is the file in a folder. The digest row breaks index 1 and expects 'app.env' in
  // the message.
  v.files = {package_file("compose.yml"), package_file("app.env"), package_file("conf/nginx.conf")};
  v.env_files = {"app.env"};
  // Derived from the id, so variant_fixture("cluster") gets cluster.tar.gz. Renaming a variant
  // afterwards without renaming its bundle would break the naming rule.
  v.bundle = package_file(id + ".tar.gz", 900);
  return v;
}

// Two variants with different ids, the first one marked as default. Marking the second as well
// breaks the rule of a single default, while clearing the first leaves none, which is allowed.
DockerRelease docker_fixture() {
  DockerRelease r;
  r.variants = {variant_fixture("basic"), variant_fixture("cluster")};
  r.variants[0].is_default = true;
  return r;
}

// Positional again: file, size, digest, caption, German caption. Only the name varies, because two
// screenshots of one app may not share a file name.
MediaFile shot_fixture(std::string file = "main.png") {
  return MediaFile{std::move(file), 2000, kSha, "Main window", "Hauptfenster"};
}

// Gives a pointer with no file part. The caller adds the installer, Docker release or APK that
// fits the app's kind; for a Python project the bare pointer is already complete, and adding an
// installer makes it invalid.
ChannelPointer pointer(const char* version) {
  ChannelPointer p;
  p.version = ver(version);
  // A fixed moment (2023-11-14 22:13:20 UTC) instead of the clock, so each run builds the same
  // record.
  p.released_at = DateTime::from_unix(1'700'000'000);
  return p;
}

// The part shared by the kinds of app. Channels, settings and screenshots are left to the caller,
// since what is required or forbidden there depends on the kind.
AppEntry entry(std::string id, AppKind kind) {
  AppEntry a;
  a.id = std::move(id);
  // Reads a.id because the parameter was moved from on the line above.
  a.name = "Name of " + a.id;
  a.kind = kind;
  // Two valid tags, so a row that pushes one more stays well below the limit of 20 and tests that
  // tag alone. Rows about the limit replace the whole list.
  a.tags = {"tools", "sync"};
  return a;
}

// One app of every kind, each in its list, with every checked field set.
Catalog catalog_fixture() {
  Catalog c;
  // The one format the validator accepts. The rows with 0 and 2 fail on it from either side.
  c.format = 1;
  c.revision = 7;

  // The main subject of the app rules: two channels with different installer types, a program path
  // and two screenshots. Because both channels are filled, a row can break either one, or both to
  // see which is reported first.
  AppEntry tool = entry("tool", AppKind::App);
  tool.channels[Channel::Stable] = pointer("1.0.0");
  tool.channels[Channel::Stable].installer = installer_fixture();
  tool.channels[Channel::Beta] = pointer("2.0.0-beta.1");
  tool.channels[Channel::Beta].installer = installer_fixture("tool-setup.msi");
  // installer_fixture sets the kind for an .exe. Without this line the .msi name would not match
  // its type and the fixture itself would be refused.
  tool.channels[Channel::Beta].installer->kind = InstallerKind::Msi;
  tool.install.executable = "bin/tool.exe";
  // The names differ because a repeated file is an error. The row that breaks the second one
  // expects 'settings.jpg' in the message, so the order counts too.
  tool.screenshots = {shot_fixture("main.png"), shot_fixture("settings.jpg")};
  AppEntry launcher = entry("launcher", AppKind::Launcher);
  launcher.channels[Channel::Stable] = pointer("1.7.0");
  launcher.channels[Channel::Stable].installer = installer_fixture("launcher-setup.exe");
  launcher.parent = "tool";
  // 'tool' has to stay first, since the format row reaches it as apps[0]. The entries are copied
  // into the list, so later changes to the local variables would not reach the catalog.
  c.apps = {tool, launcher};

  AppEntry stack = entry("stack", AppKind::Docker);
  stack.channels[Channel::Stable] = pointer("3.1.0");
  // The Docker part is what makes this pointer fit its kind. Replacing it with an installer leaves
  // one part, but the wrong one.
  stack.channels[Channel::Stable].docker = docker_fixture();
  stack.version_check = VersionCheck{"/api/version", {VersionSource::Json{"data.version"}}};
  AppEntry pytool = entry("pytool", AppKind::Pypi);
  // Left without a file part on purpose: the package is named in the PyPI settings below, and a
  // pointer with an installer would not fit this kind.
  pytool.channels[Channel::Stable] = pointer("0.4.0");
  pytool.pypi = PypiSettings{"py-tool"};
  c.packages = {stack, pytool};

  AppEntry phone = entry("phone", AppKind::Android);
  // Must equal the package in the APKs of both channels. The check goes over the channels and
  // names the first release whose package differs.
  phone.android = AndroidSettings{"org.example.phone"};
  phone.channels[Channel::Stable] = pointer("1.2.0");
  phone.channels[Channel::Stable].apk = apk_fixture();
  phone.channels[Channel::Beta] = pointer("1.3.0-rc.1");
  // An APK of its own, not shared with the stable one, so a row can give just this channel another
  // package and expect the beta version in the message.
  phone.channels[Channel::Beta].apk = apk_fixture();
  c.android = {phone};

  // An app of this kind has Android settings but no channels; a pointer of any version added to it
  // is refused as not fitting the kind.
  AppEntry store = entry("store", AppKind::Play);
  store.android = AndroidSettings{"org.example.store"};
  c.play = {store};
  // Same kind as 'store' but without Android settings, and that difference decides the list.
  // Swapping either app into the other's list is an error, as two rows of the catalog table show.
  c.upcoming = {entry("soon", AppKind::Play)};

  // The second category has no German name, which shows that it may be empty while the main name
  // may not.
  c.categories = {{"tools", "Tools", "Werkzeuge"}, {"media", "Media", ""}};
  // The members come from two different lists, so a set is not tied to one kind of app. Their
  // names are checked for form only: an id that belongs to no app passes, while 'Tool' with a
  // capital letter does not.
  c.sets = {{"suite", "Suite", "Paket", "Apps that work together.", "", {"tool", "stack"}}};
  return c;
}

// Finds an app by its current id in whichever list holds it, so rows need not know the list. The
// cast is well defined because the catalog passed in is not const. The reference must not be kept
// across a change to the list, such as a move to another one, and once a row has changed the id
// the old one no longer finds the app.
AppEntry& app_in(Catalog& c, std::string_view id) {
  for (AppList list : kAppLists)
    for (const AppEntry& a : catalog_list(c, list))
      if (a.id == id) return const_cast<AppEntry&>(a);
  // An unknown id is a mistake in the table, so it is recorded as a failure. The first app is
  // returned just to satisfy the return type, which requires that c.apps is not empty.
  ADD_FAILURE() << "no app " << id;
  return c.apps.front();
}

// Moves an app from the list it stands in to the end of `to`.
void move_app(Catalog& c, std::string_view id, std::vector<AppEntry>& to) {
  // An id found in no list leaves the catalog as it was. A row that expects an error would then
  // report that the record passed.
  for (AppList list : kAppLists) {
    auto& from = const_cast<std::vector<AppEntry>&>(catalog_list(c, list));
    for (auto it = from.begin(); it != from.end(); ++it) {
      if (it->id == id) {
        // Taken out before the erase, which shifts the following entries over this slot. Holding
        // it in a local also keeps it apart from both vectors, so the order take, erase, append
        // must stay.
        AppEntry a = std::move(*it);
        from.erase(it);
        to.push_back(std::move(a));
        // The erase has invalidated the iterator, so the loop must not go on. Leaving at once also
        // stops the search from finding the same app again in the list it was just added to.
        return;
      }
    }
  }
}

// Counts from 0 without padding: numbered("s", 12, ".png") gives s0.png to s11.png. The results
// differ from each other, so a row about a count does not trip over a rule against duplicates.
std::vector<std::string> numbered(std::string_view prefix, size_t n, std::string_view suffix = "") {
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) out.push_back(fmt::format("{}{}{}", prefix, i, suffix));
  return out;
}

// ---- Catalog ----------------------------------------------------------------

TEST(CatalogValidation, TheCatalogRules) {
  using C = Catalog;
  // Rows about length come in pairs around the limit. A category name of 40 'ü' passes with 80
  // bytes while 41 'n' fail, so the limit counts characters. A name of one blank counts as empty.
  // One message covers several causes: the German set description with a tab is short, yet it gets
  // the text about 300 characters.
  check_cases<C>(
      catalog_fixture(), validate_catalog,
      {
          {"format 2, and nothing else is looked at",
           [](C& c) {
             // Two faults at once, and just the format is reported. A newer format may mean other
             // rules, so judging its apps by these would give misleading messages.
             c.format = 2;
             c.apps[0].id = "Not An Id";
           },
           "catalog uses format 2, but this program only understands format 1 – please update"},
          {"format 0", [](C& c) { c.format = 0; },
           "catalog uses format 0, but this program only understands format 1 – please update"},
          {"invalid id", [](C& c) { app_in(c, "pytool").id = "Py_Tool"; },
           "catalog contains an invalid app id 'Py_Tool'"},
          {"id in apps and packages", [](C& c) { app_in(c, "stack").id = "tool"; },
           "catalog contains app 'tool' twice"},
          {"id twice in one list", [](C& c) { app_in(c, "launcher").id = "tool"; },
           "catalog contains app 'tool' twice"},
          {"same id in play and upcoming", [](C& c) { app_in(c, "soon").id = "store"; },
           "catalog contains app 'store' twice"},
          {"docker app in apps", [](C& c) { move_app(c, "stack", c.apps); },
           "'stack' is in the wrong list for its kind"},
          {"windows app in packages", [](C& c) { move_app(c, "tool", c.packages); },
           "'tool' is in the wrong list for its kind"},
          {"android app in play", [](C& c) { move_app(c, "phone", c.play); },
           "'phone' is in the wrong list for its kind"},
          {"play app with settings in upcoming", [](C& c) { move_app(c, "store", c.upcoming); },
           "'store' is in the wrong list for its kind"},
          {"play app without settings in play", [](C& c) { move_app(c, "soon", c.play); },
           "'soon' is in the wrong list for its kind"},
          {"an app's own error comes unchanged", [](C& c) { app_in(c, "soon").tags.push_back(""); },
           "'soon' has invalid tags"},
          {"unknown category, set member and parent are not judged",
           [](C& c) {
             // Three references that lead nowhere, in one row. They are accepted because
             // validation looks at the form of an id, not at whether something with that id
             // exists. For a parent the form still counts, and so does the rule that an app cannot
             // be its own parent.
             app_in(c, "tool").category = "nowhere";
             c.sets[0].apps.push_back("ghost");
             app_in(c, "tool").parent = "ghost";
           },
           ""},
          {"invalid category id", [](C& c) { c.categories[1].id = "m"; },
           "invalid category id 'm'"},
          {"category twice", [](C& c) { c.categories[1].id = "tools"; },
           "category 'tools' exists twice"},
          {"category name of 41", [](C& c) { c.categories[0].name = std::string(41, 'n'); },
           "the category name must have 1 to 40 characters"},
          {"category name of 40 umlauts", [](C& c) { c.categories[0].name = repeat("ü", 40); }, ""},
          {"empty category name", [](C& c) { c.categories[0].name = " "; },
           "the category name must have 1 to 40 characters"},
          {"German category name of 41",
           [](C& c) { c.categories[0].name_de = std::string(41, 'n'); },
           "the category name can have at most 40 characters"},
          {"invalid set id", [](C& c) { c.sets[0].id = "-suite"; }, "invalid set id '-suite'"},
          {"set twice", [](C& c) { c.sets.push_back(c.sets[0]); }, "set 'suite' exists twice"},
          {"set name of 61", [](C& c) { c.sets[0].name = std::string(61, 's'); },
           "the set name must have 1 to 60 characters"},
          {"German set name of 61", [](C& c) { c.sets[0].name_de = std::string(61, 's'); },
           "the set name can have at most 60 characters"},
          {"set description of 301", [](C& c) { c.sets[0].description = std::string(301, 'd'); },
           "the set description can have at most 300 characters"},
          {"German set description with a tab", [](C& c) { c.sets[0].description_de = "a\tb"; },
           "the set description can have at most 300 characters"},
          {"set without apps", [](C& c) { c.sets[0].apps.clear(); },
           "set 'suite' needs 1 to 50 valid apps"},
          {"set of 50 apps", [](C& c) { c.sets[0].apps = numbered("app-", 50); }, ""},
          {"set of 51 apps", [](C& c) { c.sets[0].apps = numbered("app-", 51); },
           "set 'suite' needs 1 to 50 valid apps"},
          {"set with an invalid app id", [](C& c) { c.sets[0].apps.push_back("Tool"); },
           "set 'suite' needs 1 to 50 valid apps"},
      });
}

// validate_app, seen through the catalog that runs it for every app.
TEST(CatalogValidation, TheAppRules) {
  using C = Catalog;
  // 33 characters in 66 bytes. The neighbouring row passes with 32 of them, 64 bytes, so the limit
  // of 32 is counted in characters. Its row captures this string by reference, which works because
  // check_cases has finished before the test returns.
  const std::string tag33 = repeat("ä", 33);
  // The outer message shows where an error arose. Errors in a channel stand under "invalid release
  // of", those in the program path, version check or Android settings under their own heading,
  // while screenshot errors already name their file and come without one. Rows that change 'store'
  // or 'soon' also show that apps outside the main list are checked.
  check_cases<C>(
      catalog_fixture(), validate_catalog,
      {
          {"play app with a pointer",
           [](C& c) { app_in(c, "store").channels[Channel::Stable] = pointer("1.0.0"); },
           "invalid release of 'store': release 1.0.0 does not fit the kind of the app"},
          {"pypi pointer with an installer",
           [](C& c) {
             // The installer is valid in itself, so the error can only come from the kind of the
             // app.
             app_in(c, "pytool").channels[Channel::Stable].installer = installer_fixture();
           },
           "invalid release of 'pytool': release 0.4.0 does not fit the kind of the app"},
          {"windows pointer without installer",
           [](C& c) { app_in(c, "launcher").channels[Channel::Stable].installer.reset(); },
           "invalid release of 'launcher': release 1.7.0 does not fit the kind of the app"},
          {"windows pointer with installer and apk",
           [](C& c) { app_in(c, "tool").channels[Channel::Beta].apk = apk_fixture(); },
           "invalid release of 'tool': release 2.0.0-beta.1 does not fit the kind of the app"},
          {"docker pointer with an installer instead",
           [](C& c) {
             // Swaps one part for another, so the pointer still has exactly one. A check that
             // merely counted the parts would let this pass.
             auto& p = app_in(c, "stack").channels[Channel::Stable];
             p.docker.reset();
             p.installer = installer_fixture();
           },
           "invalid release of 'stack': release 3.1.0 does not fit the kind of the app"},
          {"android pointer with a Docker part",
           [](C& c) { app_in(c, "phone").channels[Channel::Beta].docker = docker_fixture(); },
           "invalid release of 'phone': release 1.3.0-rc.1 does not fit the kind of the app"},
          {"stable pointer is checked before beta",
           [](C& c) {
             // Both channels are broken in different ways and just the stable one is reported, so
             // the check goes through the channels in order and stops at the first error. Swapping
             // that order would give the message about the beta digest instead.
             app_in(c, "tool").channels[Channel::Stable].installer->size = 0;
             app_in(c, "tool").channels[Channel::Beta].installer->sha256 = "x";
           },
           "invalid release of 'tool': installer 'tool-setup.exe' is empty"},
          {"installer name under release",
           [](C& c) { app_in(c, "tool").channels[Channel::Beta].installer->file = "con.msi"; },
           "invalid release of 'tool': invalid installer name 'con.msi': 'con.msi' is a reserved "
           "name on Windows"},
          {"Docker file under release",
           [](C& c) {
             // Breaks the second variant, so the check has to get past the valid first one. The
             // renamed file is also the compose file, which is now missing from the list; the path
             // error is expected, so paths are checked before that lookup.
             app_in(c, "stack").channels[Channel::Stable].docker->variants[1].files[0].path =
                 "../compose.yml";
           },
           "invalid release of 'stack': invalid file '../compose.yml': '.' and '..' are not file "
           "names"},
          {"APK under release",
           [](C& c) { app_in(c, "phone").channels[Channel::Stable].apk->version_code = 0; },
           "invalid release of 'phone': APK 'phone.apk' has no version code"},
          {"program path leaving the folder",
           [](C& c) { app_in(c, "tool").install.executable = "../tool.exe"; },
           "invalid program path of 'tool': '.' and '..' are not file names"},
          {"program path with backslashes",
           [](C& c) { app_in(c, "tool").install.executable = "bin\\tool.exe"; },
           "invalid program path of 'tool': path must be relative and use forward slashes"},
          {"program path blank", [](C& c) { app_in(c, "tool").install.executable = "  "; }, ""},
          {"program path with blanks around is checked untrimmed",
           [](C& c) { app_in(c, "tool").install.executable = "bin/tool.exe "; },
           "invalid program path of 'tool': names must not end with a space or a dot"},
          {"20 tags", [](C& c) { app_in(c, "tool").tags = numbered("t", 20); }, ""},
          {"21 tags", [](C& c) { app_in(c, "tool").tags = numbered("t", 21); },
           "'tool' has invalid tags"},
          {"tag of 32 characters", [](C& c) { app_in(c, "tool").tags.push_back(repeat("ä", 32)); },
           ""},
          {"tag of 33 characters", [&](C& c) { app_in(c, "tool").tags.push_back(tag33); },
           "'tool' has invalid tags"},
          {"blank tag", [](C& c) { app_in(c, "tool").tags.push_back(" \u3000 "); },
           "'tool' has invalid tags"},
          {"tag with a line break", [](C& c) { app_in(c, "tool").tags.push_back("a\nb"); },
           "'tool' has invalid tags"},
          {"12 screenshots",
           [](C& c) {
             auto& shots = app_in(c, "tool").screenshots;
             // Removes the two screenshots of the fixture, so that the twelve added next are
             // exactly the limit.
             shots.clear();
             for (const auto& f : numbered("s", 12, ".png")) shots.push_back(shot_fixture(f));
           },
           ""},
          {"13 screenshots, whatever they are",
           [](C& c) { app_in(c, "tool").screenshots.assign(13, shot_fixture("bad.gif")); },
           "'tool' has more than 12 screenshots"},
          {"screenshot's own error comes unchanged",
           [](C& c) { app_in(c, "tool").screenshots[1].sha256 = "x"; },
           "screenshot 'settings.jpg' has an invalid sha256"},
          {"screenshot file twice",
           [](C& c) { app_in(c, "tool").screenshots.push_back(shot_fixture("main.png")); },
           "screenshot 'main.png' of 'tool' exists twice"},
          {"parent is the app itself", [](C& c) { app_in(c, "launcher").parent = "launcher"; },
           "'launcher' has an invalid parent"},
          {"parent not an id", [](C& c) { app_in(c, "launcher").parent = "Tool"; },
           "'launcher' has an invalid parent"},
          {"version check path", [](C& c) { app_in(c, "stack").version_check->path = "api"; },
           "invalid version check of 'stack': the path must start with / and contain no spaces"},
          {"version check regex",
           [](C& c) {
             // Puts a version check on an app that has neither channels nor settings, so the check
             // does not depend on the kind. The path "/" alone is accepted, which leaves the empty
             // pattern as the one fault.
             app_in(c, "soon").version_check = VersionCheck{"/", {VersionSource::Regex{}}};
           },
           "invalid version check of 'soon': the pattern must have 1 to 200 characters"},
          {"pypi settings on a docker app",
           [](C& c) { app_in(c, "stack").pypi = PypiSettings{"stack"}; },
           "'stack' is not a Python project"},
          {"pypi app without package", [](C& c) { app_in(c, "pytool").pypi.reset(); },
           "'pytool' has no PyPI package"},
          {"pypi package name", [](C& c) { app_in(c, "pytool").pypi->package = "py tool"; },
           "'py tool' is not a valid PyPI package name"},
          {"android app without settings", [](C& c) { app_in(c, "phone").android.reset(); },
           "'phone' has no Android package name"},
          {"android package name", [](C& c) { app_in(c, "phone").android->package = "phone"; },
           "invalid Android settings of 'phone': invalid Android package name 'phone'"},
          {"beta APK of another package",
           [](C& c) {
             // The new name is well formed, so the APK passes its own check. What fails is the
             // comparison with the package in the app's settings, which the message shows by
             // naming the release.
             app_in(c, "phone").channels[Channel::Beta].apk->package = "org.example.other";
           },
           "release 1.3.0-rc.1 of 'phone' has another package name"},
          {"stable APK of another package is reported first",
           [](C& c) {
             // Changes both channels and expects the stable version 1.2.0, so the comparison also
             // starts with the stable channel. Each pointer here must have an APK, because it is
             // dereferenced without a test.
             for (auto& [ch, p] : app_in(c, "phone").channels) p.apk->package = "org.other.app";
           },
           "release 1.2.0 of 'phone' has another package name"},
          {"play package name", [](C& c) { app_in(c, "store").android->package = "org..store"; },
           "invalid Android settings of 'store': invalid Android package name 'org..store'"},
          {"android settings on a windows app",
           [](C& c) { app_in(c, "tool").android = AndroidSettings{"org.example.tool"}; },
           "'tool' is not an Android app"},
          {"android settings on a pypi app",
           [](C& c) { app_in(c, "pytool").android = AndroidSettings{"org.example.py"}; },
           "'pytool' is not an Android app"},
      });
}

// Covers the way from text to a checked catalog: reading comes first and can fail with its own
// message, and only a catalog that could be read is validated.
TEST(CatalogValidation, ParseCatalogReadsThenValidates) {
  // Ends inside the open object, after a comma, so a test appends one list and the closing brace
  // to get a complete catalog.
  const std::string head = R"({"format":1,"revision":3,"updated_at":"2025-03-01T12:00:00Z",)";
  // Leaves out the app's kind and the other lists. It still passes, so these are optional when
  // reading, and the kind assumed for such an app fits the list of apps.
  const std::string valid =
      head +
      R"("apps":[{"id":"tool","name":"Tool","channels":{"stable":{"version":"1.0.0",)"
      R"("released_at":"2025-01-01T00:00:00Z","installer":{"file":"tool.exe","size":5,)"
      R"("sha256":")" +
      kSha + R"(","kind":"exe"}}}}]})";
  auto c = parse_catalog(valid);
  ASSERT_TRUE(c) << c.error().chain_text();
  // Validation must not change the record: the result equals what reading alone gives for the same
  // text.
  EXPECT_EQ(*c, *read_catalog(valid));

  // The missing field stops the reading, so no rule of the catalog is applied. The name of the
  // file stands above the message, unlike in the two validation errors that follow.
  auto unreadable = parse_catalog(R"({"format":1,"revision":3})");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().chain_text(),
            "catalog.json is not valid: missing field `updated_at` at line 1 column 26");

  // Validation errors come without the reading message above them.
  auto format = parse_catalog(R"({"format":2,"revision":3,"updated_at":"2025-03-01T12:00:00Z"})");
  ASSERT_FALSE(format);
  EXPECT_EQ(format.error().chain_text(),
            "catalog uses format 2, but this program only understands format 1 – please update");

  // Nearly the app from above, but in another list and without a release. As no kind is given, the
  // assumed one applies, and that does not belong among the upcoming apps.
  auto wrong = parse_catalog(head + R"("upcoming":[{"id":"tool","name":"Tool"}]})");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().chain_text(), "'tool' is in the wrong list for its kind");
}

// ---- Release files ------------------------------------------------------------

TEST(ReleaseValidation, TheInstallerRules) {
  using I = InstallerFile;
  // The suffix is compared without regard to case and must agree with the kind; the digest must be
  // lower-case. Service names are limited in bytes, unlike tags: 129 'é' are few characters but
  // 258 bytes, over the limit of 256. The six "ftp:" mirrors break two rules, and the expected
  // message shows that the count is checked before the links.
  check_cases<I>(
      installer_fixture(), validate_installer_file,
      {
          {"upper-case suffix", [](I& i) { i.file = "TOOL-SETUP.EXE"; }, ""},
          {"msi of kind msi",
           [](I& i) {
             // Name and kind change together. Changing the name alone gives the type error, as a
             // later row shows.
             i.file = "tool.Msi";
             i.kind = InstallerKind::Msi;
           },
           ""},
          {"empty name", [](I& i) { i.file = ""; },
           "invalid installer name '': name is empty or too long"},
          {"name with a folder", [](I& i) { i.file = "bin/tool.exe"; },
           "invalid installer name 'bin/tool.exe': name contains characters that are not allowed "
           "on Windows"},
          {"msi file of kind exe", [](I& i) { i.file = "tool.msi"; },
           "installer 'tool.msi' does not match its type"},
          {"other suffix", [](I& i) { i.file = "tool.zip"; },
           "installer 'tool.zip' does not match its type"},
          {"upper-case digest", [](I& i) { i.sha256 = std::string(64, 'A'); },
           "installer 'tool-setup.exe' has an invalid sha256"},
          {"63-digit digest", [](I& i) { i.sha256.pop_back(); },
           "installer 'tool-setup.exe' has an invalid sha256"},
          {"size 0", [](I& i) { i.size = 0; }, "installer 'tool-setup.exe' is empty"},
          {"20 services", [](I& i) { i.services = numbered("Svc", 20); }, ""},
          {"21 services", [](I& i) { i.services = numbered("Svc", 21); },
           "installer 'tool-setup.exe' lists invalid services"},
          {"blank service", [](I& i) { i.services.push_back(" "); },
           "installer 'tool-setup.exe' lists invalid services"},
          {"service of 256 bytes", [](I& i) { i.services.push_back(std::string(256, 's')); }, ""},
          {"service of 257 bytes", [](I& i) { i.services.push_back(std::string(257, 's')); },
           "installer 'tool-setup.exe' lists invalid services"},
          {"service of 129 two-byte letters", [](I& i) { i.services.push_back(repeat("é", 129)); },
           "installer 'tool-setup.exe' lists invalid services"},
          {"service with a control character", [](I& i) { i.services.push_back("Svc\x7F"); },
           "installer 'tool-setup.exe' lists invalid services"},
          {"5 mirrors", [](I& i) { i.mirrors = numbered("https://m.example.org/", 5); }, ""},
          {"6 mirrors fail before any is looked at", [](I& i) { i.mirrors = numbered("ftp:", 6); },
           "installer 'tool-setup.exe' has too many mirrors"},
          {"mirror over http", [](I& i) { i.mirrors.push_back("http://m.example.org/t.exe"); },
           "invalid mirror of 'tool-setup.exe': links must start with https://"},
          {"mirror without host", [](I& i) { i.mirrors.push_back("https://"); },
           "invalid mirror of 'tool-setup.exe': 'https://' is not a valid link"},
      });
}

TEST(ReleaseValidation, TheApkRules) {
  using A = ApkFile;
  // The size may be exactly 2 GiB, 2147483648 bytes, and not one more. The certificate digest is
  // optional, but once given it has to be 64 hex digits, so 64 times 'g' fails on its characters
  // and not on its length. A package name needs at least two parts, and a reserved Windows name is
  // refused even with a suffix.
  check_cases<A>(
      apk_fixture(), validate_apk_file,
      {
          {"upper-case suffix", [](A& a) { a.file = "Phone.APK"; }, ""},
          {"reserved name", [](A& a) { a.file = "aux.apk"; },
           "invalid APK name 'aux.apk': 'aux.apk' is a reserved name on Windows"},
          {"not an apk", [](A& a) { a.file = "phone.zip"; }, "'phone.zip' is not an APK"},
          {"bad digest", [](A& a) { a.sha256 = "abc"; }, "APK 'phone.apk' has an invalid sha256"},
          {"size 0", [](A& a) { a.size = 0; }, "APK 'phone.apk' has an invalid size"},
          {"size 2 GiB", [](A& a) { a.size = 2147483648ull; }, ""},
          {"size 2 GiB + 1", [](A& a) { a.size = 2147483649ull; },
           "APK 'phone.apk' has an invalid size"},
          {"package of one part", [](A& a) { a.package = "phone"; },
           "APK 'phone.apk' has an invalid package name 'phone'"},
          {"version code 0", [](A& a) { a.version_code = 0; },
           "APK 'phone.apk' has no version code"},
          {"no certificate digest", [](A& a) { a.cert_sha256 = ""; }, ""},
          {"certificate digest", [](A& a) { a.cert_sha256 = kSha; }, ""},
          {"bad certificate digest", [](A& a) { a.cert_sha256 = std::string(64, 'g'); },
           "APK 'phone.apk' has an invalid certificate digest"},
          {"6 mirrors", [](A& a) { a.mirrors = numbered("https://m.example.org/", 6); },
           "APK 'phone.apk' has too many mirrors"},
          {"mirror with a space", [](A& a) { a.mirrors = {"https://m.example.org/a b"}; },
           "invalid mirror of 'phone.apk': 'https://m.example.org/a b' is not a valid link"},
      });
}

TEST(ReleaseValidation, TheDockerRules) {
  using R = DockerRelease;
  // Makes a change that gives the first variant files of the listed sizes. {52428700, 100} becomes
  // compose.yml and f1, together 52428800 bytes, which is exactly 50 MiB and passes; with 101
  // instead of 100 the sum is one byte too large. The second variant is left alone, since the
  // limit applies per variant.
  auto files_of_sizes = [](std::vector<uint64_t> sizes) {
    // Copies the sizes into the returned function, because the parameter is gone by the time
    // check_cases runs the row.
    return [sizes](R& r) {
      auto& v = r.variants[0];
      v.files.clear();
      // app.env is no longer among the files, so keeping it here would give the error about a
      // missing env file in the row that should pass.
      v.env_files.clear();
      // The first file keeps the name the compose setting asks for, and the others get numbers, so
      // neither the compose lookup nor the rule against duplicates gets in the way of the size
      // check.
      for (size_t i = 0; i < sizes.size(); ++i)
        v.files.push_back(package_file(i == 0 ? "compose.yml" : fmt::format("f{}", i), sizes[i]));
    };
  };
  // The sum has to hold up against overflow: the largest 64-bit number plus 2 wraps around to 1,
  // which a plain addition would accept as small. The bundle does not count towards the limit, not
  // even with 2^40 bytes. Rows with 11 variants or 201 files contain other faults too, and the
  // count is reported before them.
  check_cases<R>(
      docker_fixture(), validate_docker_release,
      {
          {"no variants", [](R& r) { r.variants.clear(); },
           "a Docker release needs 1 to 10 variants"},
          {"10 variants",
           [](R& r) {
             // The fixture's variants are dropped so that the new ones, v0 to v9, are exactly ten.
             // Their bundle names follow from their ids, so the list passes without further
             // changes.
             r.variants.clear();
             for (const auto& id : numbered("v", 10)) r.variants.push_back(variant_fixture(id));
           },
           ""},
          {"11 broken variants fail on the count",
           [](R& r) { r.variants.assign(11, variant_fixture("Bad")); },
           "a Docker release needs 1 to 10 variants"},
          {"variant's own error comes unchanged", [](R& r) { r.variants[1].compose = "x.yml"; },
           "the compose file of variant 'cluster' is missing"},
          {"variant twice", [](R& r) { r.variants[1] = variant_fixture("basic"); },
           "variant 'basic' exists twice"},
          {"two defaults", [](R& r) { r.variants[1].is_default = true; },
           "only one variant can be the default"},
          {"no default", [](R& r) { r.variants[0].is_default = false; }, ""},
          {"invalid id", [](R& r) { r.variants[0].id = "b"; }, "invalid variant id 'b'"},
          {"empty name", [](R& r) { r.variants[0].name = ""; },
           "the variant name must have 1 to 40 characters"},
          {"German name of 41", [](R& r) { r.variants[0].name_de = std::string(41, 'x'); },
           "the variant name can have at most 40 characters"},
          {"description of 301", [](R& r) { r.variants[0].description = std::string(301, 'x'); },
           "the variant description can have at most 300 characters"},
          {"German description with a tab", [](R& r) { r.variants[0].description_de = "\t"; },
           "the variant description can have at most 300 characters"},
          {"no files", [](R& r) { r.variants[0].files.clear(); },
           "variant 'basic' needs 1 to 200 files"},
          {"201 files", [](R& r) { r.variants[0].files.assign(201, package_file("x")); },
           "variant 'basic' needs 1 to 200 files"},
          {"absolute file", [](R& r) { r.variants[0].files[2].path = "/etc/passwd"; },
           "invalid file '/etc/passwd': path must be relative and use forward slashes"},
          {"file leaving the folder", [](R& r) { r.variants[0].files[2].path = "conf/../../x"; },
           "invalid file 'conf/../../x': '.' and '..' are not file names"},
          {"file digest", [](R& r) { r.variants[0].files[1].sha256 = ""; },
           "file 'app.env' has an invalid sha256"},
          {"file twice", [](R& r) { r.variants[0].files.push_back(package_file("app.env")); },
           "'app.env' exists twice in variant 'basic'"},
          {"files of 50 MiB", files_of_sizes({52428700, 100}), ""},
          {"files of 50 MiB + 1 with a small bundle", files_of_sizes({52428700, 101}),
           "variant 'basic' is larger than 50 MB"},
          {"sizes that would wrap around",
           files_of_sizes({std::numeric_limits<uint64_t>::max(), 2}),
           "variant 'basic' is larger than 50 MB"},
          {"a large bundle is not counted", [](R& r) { r.variants[0].bundle.size = 1ull << 40; },
           ""},
          {"compose not among the files", [](R& r) { r.variants[0].compose = "docker.yml"; },
           "the compose file of variant 'basic' is missing"},
          {"env file not among the files", [](R& r) { r.variants[0].env_files.push_back("x.env"); },
           "env file 'x.env' of variant 'basic' is missing"},
          {"env file and its example",
           [](R& r) { r.variants[0].files.push_back(package_file("app.env.example")); },
           "variant 'basic' contains 'app.env' and 'app.env.example'"},
          {"bundle path", [](R& r) { r.variants[0].bundle.path = "../basic.tar.gz"; },
           "invalid file '../basic.tar.gz': '.' and '..' are not file names"},
          {"bundle digest", [](R& r) { r.variants[0].bundle.sha256 = kSha + "0"; },
           "file 'basic.tar.gz' has an invalid sha256"},
          {"bundle of another name", [](R& r) { r.variants[0].bundle.path = "cluster.tar.gz"; },
           "the bundle of variant 'basic' has the wrong name"},
          {"bundle in a folder", [](R& r) { r.variants[0].bundle.path = "b/basic.tar.gz"; },
           "the bundle of variant 'basic' has the wrong name"},
      });
}

// The fixture's text with `from` replaced by `to` (which must occur once).
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  // Takes the text by value, so the caller's copy stays unchanged for the next row.
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // Starts one character after the first hit, so overlapping repeats are found as well. When there
  // was no first hit, npos + 1 wraps to 0 and the search finds nothing again, so a missing text is
  // reported once, by the line above.
  EXPECT_EQ(text.find(from, at + 1), std::string::npos) << from;
  // With npos as the position, replace would throw and end the test before the other rows had run.
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(ReleaseValidation, ParseReleaseIndex) {
  // The doubled braces come out as single ones, and {0} inserts the digest in each place it is
  // needed. The four releases hold an installer, a Docker part, an APK and nothing, so one row can
  // break one of them. The index passes although its versions are not sorted and their kinds
  // differ: whether a release fits the app's kind is checked in the catalog, not here.
  const std::string index = fmt::format(
      R"({{"format": 1, "app_id": "tool", "releases": [
  {{"version": "2.0.0", "channel": "stable", "released_at": "2025-02-01T00:00:00Z",
    "installer": {{"file": "tool-2.exe", "size": 10, "sha256": "{0}", "kind": "exe"}}}},
  {{"version": "2.1.0-beta.1", "channel": "beta", "released_at": "2025-03-01T00:00:00Z",
    "docker": {{"variants": [{{"id": "basic", "name": "Basic", "compose": "compose.yml",
      "files": [{{"path": "compose.yml", "size": 1, "sha256": "{0}"}}],
      "bundle": {{"path": "basic.tar.gz", "size": 1, "sha256": "{0}"}}}}]}}}},
  {{"version": "1.0.0", "channel": "stable", "released_at": "2025-01-01T00:00:00Z",
    "apk": {{"file": "tool.apk", "size": 10, "sha256": "{0}", "package": "org.ex.tool",
             "version_code": 1}}}},
  {{"version": "0.1.0", "channel": "stable", "released_at": "2024-01-01T00:00:00Z"}}
]}})",
      kSha);
  auto good = parse_release_index(index);
  ASSERT_TRUE(good) << good.error().chain_text();
  // As with the catalog, checking must leave the data as it was read.
  EXPECT_EQ(*good, *read_release_index(index));

  // Unlike a Case, a row here changes the text and not the record, so it can also test errors in
  // reading. An empty chain has no special meaning: each row expects an error.
  struct Row {
    std::string from, to, chain;
  };
  // Each first text must occur exactly once in the index, which is why the compose path is
  // searched together with its key. The error comes without the version of the release around it.
  // The row with x.apk has four faults, and the digest is expected, so it is checked before size,
  // package and version code.
  const Row rows[] = {
      {R"("format": 1)", R"("format": 3)",
       "releases uses format 3, but this program only understands format 1 – please update"},
      {R"("app_id": "tool")", R"("app_id": 5)",
       "releases.json is not valid: invalid type: integer `5`, expected a string at line 1 column "
       "25"},
      {R"("kind": "exe")", R"("kind": "msi")", "installer 'tool-2.exe' does not match its type"},
      {R"("path": "basic.tar.gz")", R"("path": "other.tar.gz")",
       "the bundle of variant 'basic' has the wrong name"},
      {R"("path": "compose.yml")", R"("path": "compose.yml/")",
       "invalid file 'compose.yml/': name is empty or too long"},
      {R"("version_code": 1)", R"("version_code": 0)", "APK 'tool.apk' has no version code"},
      {R"("2024-01-01T00:00:00Z")",
       R"("2024-01-01T00:00:00Z", "apk": {"file": "x.apk", "size": 0, "sha256": "", )"
       R"("package": "", "version_code": 0})",
       "APK 'x.apk' has an invalid sha256"},
      // Both files pass their own checks; together they are one kind too many.
      {R"("kind": "exe"})",
       R"("kind": "exe"}, "apk": {"file": "t.apk", "size": 1, "sha256": ")" + kSha +
           R"(", "package": "a.b", "version_code": 1})",
       "release 2.0.0 has more than one kind of file"},
      // A broken installer is reported before the files are counted.
      {R"("kind": "exe"})",
       R"("kind": "exe", "services": [" "]}, "apk": {"file": "t.apk", "size": 1, "sha256": ")" +
           kSha + R"(", "package": "a.b", "version_code": 1})",
       "installer 'tool-2.exe' lists invalid services"},
  };
  for (const Row& row : rows) {
    // Shows the replacement and not the text it replaces, because several rows search for nearly
    // the same text.
    SCOPED_TRACE(row.to);
    auto r = parse_release_index(replaced(index, row.from, row.to));
    // Turns both outcomes into text, so one comparison covers them. An index that wrongly passes
    // shows up as "(passed)", and error() is not called on it.
    EXPECT_EQ(r ? "(passed)" : r.error().chain_text(), row.chain);
  }
}

// ---- Documents, screenshots, version checks ---------------------------------

TEST(RecordValidation, TheDocumentRules) {
  using D = AppDoc;
  // A valid document with a file and no link; exactly one of the two has to be set. Rows about
  // links therefore have to remove the file first.
  D doc;
  doc.id = "manual";
  doc.title = "Manual";
  doc.language = "en";
  doc.file = DocFile{"manual.pdf", 1000, kSha};
  // The title is limited to 120 characters, not bytes: 120 'ö' take 240 bytes and pass. The
  // language is compared exactly, so "EN" is refused although "en" is fine, and an empty one
  // stands for any. Suffixes are more lenient, as Guide.MD passes. The size may be 1 byte up to
  // exactly 50 MiB, 52428800 bytes.
  check_cases<D>(
      doc, validate_document,
      {
          {"invalid id", [](D& d) { d.id = "Manual"; }, "invalid document id 'Manual'"},
          {"blank title", [](D& d) { d.title = "  "; },
           "the title of a document must have 1 to 120 characters"},
          {"title of 120 characters", [](D& d) { d.title = repeat("ö", 120); }, ""},
          {"title of 121 characters", [](D& d) { d.title = repeat("ö", 121); },
           "the title of a document must have 1 to 120 characters"},
          {"any language", [](D& d) { d.language = ""; }, ""},
          {"German", [](D& d) { d.language = "de"; }, ""},
          {"French", [](D& d) { d.language = "fr"; }, "unknown document language 'fr'"},
          {"upper-case English", [](D& d) { d.language = "EN"; }, "unknown document language 'EN'"},
          {"file and link", [](D& d) { d.url = "https://example.org/manual"; },
           "a document needs either a file or a link"},
          {"neither", [](D& d) { d.file.reset(); }, "a document needs either a file or a link"},
          {"link",
           [](D& d) {
             // The file has to go, or the document would have both and fail on that before its
             // link mattered.
             d.file.reset();
             d.url = "https://example.org/manual";
           },
           ""},
          {"http link comes unchanged",
           [](D& d) {
             // With the file gone, the link is the only fault. Its message is expected without a
             // heading, whereas the same error in an installer's mirror stands under "invalid
             // mirror of".
             d.file.reset();
             d.url = "http://example.org/manual";
           },
           "links must start with https://"},
          {"link with empty host",
           [](D& d) {
             d.file.reset();
             d.url = "https:///manual";
           },
           "'https:///manual' is not a valid link"},
          {"name with a folder", [](D& d) { d.file->name = "docs/manual.pdf"; },
           "invalid document name 'docs/manual.pdf': name contains characters that are not "
           "allowed on Windows"},
          {"name ending in a dot", [](D& d) { d.file->name = "manual."; },
           "invalid document name 'manual.': names must not end with a space or a dot"},
          {"Word file", [](D& d) { d.file->name = "manual.docx"; },
           "manual.docx is not a PDF, Markdown or text file"},
          {"upper-case Markdown", [](D& d) { d.file->name = "Guide.MD"; }, ""},
          {"text file", [](D& d) { d.file->name = "readme.txt"; }, ""},
          {"bad digest", [](D& d) { d.file->sha256 = std::string(64, 'F'); },
           "document 'manual.pdf' has an invalid sha256"},
          {"empty", [](D& d) { d.file->size = 0; },
           "document 'manual.pdf' is empty or larger than 50 MB"},
          {"50 MiB", [](D& d) { d.file->size = 52428800; }, ""},
          {"50 MiB + 1", [](D& d) { d.file->size = 52428801; },
           "document 'manual.pdf' is empty or larger than 50 MB"},
      });
}

TEST(RecordValidation, TheScreenshotRules) {
  using M = MediaFile;
  // The suffix decides the type: "png" without a dot is not enough, and case does not matter.
  // Captions may be empty and may contain line breaks, but a tab is refused, with the same message
  // as a caption that is too long. Their limit counts characters, so 200 'é' pass with 400 bytes.
  check_cases<M>(
      shot_fixture(), validate_screenshot,
      {
          {"reserved name", [](M& m) { m.file = "nul.png"; },
           "invalid screenshot name 'nul.png': 'nul.png' is a reserved name on Windows"},
          {"upper-case JPEG", [](M& m) { m.file = "MAIN.JPEG"; }, ""},
          {"jpg", [](M& m) { m.file = "main.jpg"; }, ""},
          {"gif", [](M& m) { m.file = "main.gif"; },
           "screenshot 'main.gif' is not a PNG or JPEG image"},
          {"no suffix", [](M& m) { m.file = "png"; },
           "screenshot 'png' is not a PNG or JPEG image"},
          {"bad digest", [](M& m) { m.sha256 = ""; },
           "screenshot 'main.png' has an invalid sha256"},
          {"empty", [](M& m) { m.size = 0; },
           "screenshot 'main.png' is empty or larger than 10 MB"},
          {"10 MiB", [](M& m) { m.size = 10485760; }, ""},
          {"10 MiB + 1", [](M& m) { m.size = 10485761; },
           "screenshot 'main.png' is empty or larger than 10 MB"},
          {"caption with CR LF", [](M& m) { m.caption = "first\r\nsecond"; }, ""},
          {"caption with a tab", [](M& m) { m.caption = "first\tsecond"; },
           "the caption can have at most 200 characters"},
          {"caption of 200 characters", [](M& m) { m.caption = repeat("é", 200); }, ""},
          {"German caption of 201 characters", [](M& m) { m.caption_de = repeat("é", 201); },
           "the caption can have at most 200 characters"},
          {"no captions",
           [](M& m) {
             // Both are emptied together, so neither language is required.
             m.caption.clear();
             m.caption_de.clear();
           },
           ""},
      });
}

TEST(RecordValidation, TheVersionCheckRules) {
  using V = VersionCheck;
  // Wraps a JSON field in a source so the fixture can be written in one line. The rows skip this
  // helper and assign to source.value directly, which replaces the JSON field with whichever type
  // of source they test.
  auto source = [](VersionSource::Json j) { return VersionSource{j}; };
  // The path is limited in bytes: the slash plus 199 letters make 200 and pass. A no-break space
  // and a line break count as spaces. Each type of source has its own rule, and a text source has
  // nothing to check. A pattern is compiled as part of the check, so a syntax error or a back
  // reference is found here and not when the version is looked up; the compile error stands under
  // "invalid pattern".
  check_cases<V>(
      VersionCheck{"/api/version", source({"data.version"})}, validate_version_check,
      {
          {"empty path", [](V& v) { v.path = ""; },
           "the path must start with / and contain no spaces"},
          {"relative path", [](V& v) { v.path = "api/version"; },
           "the path must start with / and contain no spaces"},
          {"path with a space", [](V& v) { v.path = "/api/ver sion"; },
           "the path must start with / and contain no spaces"},
          {"path with a no-break space", [](V& v) { v.path = "/api\u00A0version"; },
           "the path must start with / and contain no spaces"},
          {"path with a line break", [](V& v) { v.path = "/api\n"; },
           "the path must start with / and contain no spaces"},
          {"path of 200 bytes", [](V& v) { v.path = "/" + std::string(199, 'p'); }, ""},
          {"path of 201 bytes", [](V& v) { v.path = "/" + std::string(200, 'p'); },
           "the path must start with / and contain no spaces"},
          {"array position in the field",
           [](V& v) { v.source.value = VersionSource::Json{"items.0.v_1-x"}; }, ""},
          {"empty field", [](V& v) { v.source.value = VersionSource::Json{""}; },
           "'' is not a valid JSON field path"},
          {"field with a bracket", [](V& v) { v.source.value = VersionSource::Json{"items[0]"}; },
           "'items[0]' is not a valid JSON field path"},
          {"field of 101 bytes",
           [](V& v) { v.source.value = VersionSource::Json{std::string(101, 'f')}; },
           "'" + std::string(101, 'f') + "' is not a valid JSON field path"},
          {"text", [](V& v) { v.source.value = VersionSource::Text{}; }, ""},
          {"regex", [](V& v) { v.source.value = VersionSource::Regex{R"(v(\d+\.\d+\.\d+))"}; }, ""},
          {"empty regex", [](V& v) { v.source.value = VersionSource::Regex{""}; },
           "the pattern must have 1 to 200 characters"},
          {"regex of 201 bytes",
           [](V& v) { v.source.value = VersionSource::Regex{std::string(201, 'r')}; },
           "the pattern must have 1 to 200 characters"},
          {"regex that does not compile",
           [](V& v) { v.source.value = VersionSource::Regex{"v(1"}; },
           "invalid pattern: missing ): v(1"},
          {"back reference the engine cannot run",
           [](V& v) { v.source.value = VersionSource::Regex{R"((a)\1)"}; },
           "invalid pattern: invalid escape sequence: \\1"},
          {"header", [](V& v) { v.source.value = VersionSource::Header{"X-App_Version"}; }, ""},
          {"header with a colon",
           [](V& v) { v.source.value = VersionSource::Header{"X-Version:"}; },
           "'X-Version:' is not a valid header name"},
          {"empty header", [](V& v) { v.source.value = VersionSource::Header{""}; },
           "'' is not a valid header name"},
      });
}

}  // namespace
}  // namespace kvx
