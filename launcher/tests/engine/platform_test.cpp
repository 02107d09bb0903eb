/*
 * Tests how installed programs are found in the registry and which values the launcher writes
 * there about itself. Most tests fill a registry of their own with set() and install(), call the
 * code under test, and compare the entries it returns or the values it wrote. The matching tests
 * build AppEntry and UninstallEntry objects directly and need no registry. Entries pass from the
 * scan to scoring and picking, and a snapshot taken before an installer runs is compared with a
 * later scan. The remaining tests cover the Windows version text, the light theme and the Start
 * menu names.
 */
#include "launcher/src/engine/platform.hpp"

#include <ctime>
#include <fstream>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/src/path_text.hpp"
#include "base/src/utf8.hpp"
#include "launcher/src/foundation/paths.hpp"
#include "sys/src/shortcut.hpp"
#include "testing/isolated_user.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_registry.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using sys::RegRoot;
using sys::RegType;
using sys::RegValue;
using ::testing::ElementsAre;
using testing::ScopedEnv;
using testing::TempDir;

// Also used below HKLM, for entries installed for the whole machine; only the 32-bit entries have
// a path of their own.
const std::string kHkcuUninstall = std::string(kUninstallPath);
const std::string kHklmUninstall32 = std::string(kUninstallPath32);

// Holds a number as decimal text, so that one table can mix REG_SZ and the two DWORD types.
struct Val {
  std::string type;
  std::string data;
};
Val sz(std::string data) {
  return {"REG_SZ", std::move(data)};
}

// A value as installers write it: a type's name and its text.
RegValue reg_value(const Val& v) {
  // Type names other than the two DWORD ones become REG_SZ. Text that is not a number makes
  // std::stoul throw, so a mistyped test value does not pass unnoticed.
  if (v.type == "REG_DWORD") return RegValue::dword(static_cast<uint32_t>(std::stoul(v.data)));
  if (v.type == "REG_DWORD_BIG_ENDIAN")
    return RegValue::dword_big_endian(static_cast<uint32_t>(std::stoul(v.data)));
  return RegValue::sz(v.data);
}

// Any root other than "HKLM" means the current user. ASSERT_TRUE leaves just this helper: the test
// is marked as failed but goes on.
void set(const std::string& root, const std::string& key, const std::string& name, const Val& v) {
  auto written = sys::set_value(root == "HKLM" ? RegRoot::LocalMachine : RegRoot::CurrentUser, key,
                                name, reg_value(v));
  ASSERT_TRUE(written.has_value()) << written.error().chain_text();
}

// Writes an "Installed apps" entry.
void install(const std::string& root, const std::string& parent, const std::string& subkey,
             const std::map<std::string, Val>& values) {
  // Writes the named values and leaves others of the same sub-key alone. The snapshot tests rely
  // on this to change one value of an existing entry, as an update would.
  for (const auto& [name, v] : values) set(root, fmt::format("{}\\{}", parent, subkey), name, v);
}

// An absent value and a failed query both give nullopt, but the failure also fails the test, so a
// comparison with nullopt really shows absence.
std::optional<RegValue> read_value(RegRoot root, std::string_view key, std::string_view name) {
  auto v = sys::query_value(root, key, name);
  EXPECT_TRUE(v.has_value()) << v.error().chain_text();
  return v ? *v : std::nullopt;
}

AppEntry app(std::string id, std::string name, std::string display_name = "") {
  AppEntry a;
  a.id = std::move(id);
  a.name = std::move(name);
  a.install.display_name = std::move(display_name);
  return a;
}

UninstallEntry entry(std::string display_name, std::string reg_key) {
  UninstallEntry e;
  e.display_name = std::move(display_name);
  e.reg_key = std::move(reg_key);
  return e;
}

// Keeps the order of the entries, because the tests check the scan order as well as the names.
std::vector<std::string> names_of(const std::vector<UninstallEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.display_name);
  return names;
}

// A user of its own: the registry, and the desktop's files that the
// autostart, link and shortcut writers add, stay the test's.
class PlatformTest : public ::testing::Test {
 protected:
  // Declared before registry_, whose path lies inside it, so the folder exists first and outlives
  // the registry.
  testing::IsolatedUser dir;
  testing::TestRegistry registry_{dir / "platform"};
};

// ---- Registry values ----

TEST(RegistryValues, DecodeLikeTheSystemsData) {
  EXPECT_EQ(registry_text(RegValue::sz("Grüße")), "Grüße");
  EXPECT_EQ(registry_text(RegValue::expand_sz("%TEMP%\\x")), "%TEMP%\\x");
  EXPECT_EQ(registry_text(RegValue::multi_sz({"a", "b"})), "a\nb");
  // Trailing NULs go, an unpaired surrogate becomes U+FFFD, an odd last
  // byte is not a unit.
  EXPECT_EQ(registry_text({RegType::Sz, std::string("a\0\0\0\0\0", 6)}), "a");
  // Registry text is UTF-16 with the low byte first. The bytes 00 D8 form the unit D800, a high
  // surrogate with no partner after it; next come "x" and a closing NUL. The result is the three
  // bytes of U+FFFD and "x".
  EXPECT_EQ(registry_text({RegType::Sz, std::string("\x00\xD8x\0\0\0", 6)}), "\xEF\xBF\xBDx");
  // Three bytes make one whole unit, "a", and a single left-over byte, which is dropped.
  EXPECT_EQ(registry_text({RegType::Sz, std::string("a\0b", 3)}), "a");
  EXPECT_EQ(registry_text(RegValue::dword(1)), std::nullopt);

  EXPECT_EQ(registry_number(RegValue::dword(0x01020304)), 0x01020304u);
  // Both byte orders must give the same number; reading the big-endian data as little-endian would
  // give 0x04030201.
  EXPECT_EQ(registry_number(RegValue::dword_big_endian(0x01020304)), 0x01020304u);
  // A DWORD needs four bytes. Three are rejected and not padded, and in the next check text is not
  // converted to a number.
  EXPECT_EQ(registry_number({RegType::Dword, std::string("\1\0\0", 3)}), std::nullopt);
  EXPECT_EQ(registry_number(RegValue::sz("1")), std::nullopt);
}

// ---- "Installed apps" entries ----

TEST_F(PlatformTest, ScanReadsTheThreeKeysInOrderAndSkipsWhatWindowsHides) {
  // The entries are written in the reverse of the scan order, 32-bit first and the user's last, so
  // the result cannot be in order by accident.
  install("HKLM", kHklmUninstall32, "Old32", {{"DisplayName", sz("Old Tool (32-bit)")}});
  install("HKLM", kHkcuUninstall, "Machine", {{"DisplayName", sz("Machine Tool")}});
  // Shows which texts are cleaned: the name keeps its outer blanks, the location loses blanks and
  // then quotes, and a quiet command of blanks alone counts as missing.
  install("HKCU", kHkcuUninstall, "{GUID-1}",
          {{"DisplayName", sz("  Padded Name  ")},
           {"DisplayVersion", sz("v2.4")},
           {"InstallLocation", sz("  \"C:\\Program Files\\Padded\"  ")},
           {"DisplayIcon", sz("\"C:\\Program Files\\Padded\\padded.exe\",0")},
           {"UninstallString", sz("\"C:\\Program Files\\Padded\\unins.exe\" /x")},
           {"QuietUninstallString", sz("   ")}});
  // SystemComponent hides an entry when it is a number other than 0, in either byte order. Text
  // "1" and the number 0 leave the entry listed, as the next four entries show.
  install("HKCU", kHkcuUninstall, "Component",
          {{"DisplayName", sz("Hidden")}, {"SystemComponent", {"REG_DWORD", "1"}}});
  install("HKCU", kHkcuUninstall, "ComponentBE",
          {{"DisplayName", sz("Hidden too")}, {"SystemComponent", {"REG_DWORD_BIG_ENDIAN", "1"}}});
  install("HKCU", kHkcuUninstall, "ComponentText",
          {{"DisplayName", sz("Listed component")}, {"SystemComponent", sz("1")}});
  install("HKCU", kHkcuUninstall, "ComponentZero",
          {{"DisplayName", sz("Listed zero")}, {"SystemComponent", {"REG_DWORD", "0"}}});
  // The mere presence of ParentKeyName marks an update; its text is empty here and the entry is
  // still hidden.
  install("HKCU", kHkcuUninstall, "Update",
          {{"DisplayName", sz("An update")}, {"ParentKeyName", sz("")}});
  // This entry and the next two have no usable name: blanks alone, no DisplayName at all, and a
  // DisplayName that is a number.
  install("HKCU", kHkcuUninstall, "Blank", {{"DisplayName", sz(" \t ")}});
  install("HKCU", kHkcuUninstall, "NoName", {{"DisplayVersion", sz("1.0")}});
  install("HKCU", kHkcuUninstall, "NumberName", {{"DisplayName", {"REG_DWORD", "5"}}});
  install("HKCU", kHkcuUninstall, "KVX.Launcher", {{"DisplayName", sz("KVX Launcher")}});
  // Only the exact spelling is the launcher's own entry.
  install("HKLM", kHkcuUninstall, "kvx.launcher", {{"DisplayName", sz("Not ours")}});
  install("HKCU", kHkcuUninstall, "Versions",
          {{"DisplayName", sz("Versioned")},
           {"DisplayVersion", sz("release five")},
           {"InstallLocation", sz("\"\"")}});

  auto entries = scan_uninstall_entries();
  // Within one key the order follows the sub-key names, not the order of writing, and ignores
  // letter case. "{GUID-1}" comes after "Versions", and "kvx.launcher" before "Machine", where a
  // comparison by bytes would put the capital M first.
  EXPECT_THAT(names_of(entries),
              ElementsAre("Listed component", "Listed zero", "Versioned", "  Padded Name  ",
                          "Not ours", "Machine Tool", "Old Tool (32-bit)"));
  ASSERT_EQ(entries.size(), 7u);

  const auto& padded = entries[3];
  EXPECT_EQ(padded.reg_key, "HKCU\\" + kHkcuUninstall + "\\{GUID-1}");
  EXPECT_EQ(padded.display_version, parse_version("2.4.0"));
  EXPECT_EQ(padded.install_location, fs::path("C:\\Program Files\\Padded"));
  EXPECT_EQ(padded.display_icon, fs::path("C:\\Program Files\\Padded\\padded.exe"));
  EXPECT_EQ(padded.uninstall_string, "\"C:\\Program Files\\Padded\\unins.exe\" /x");
  EXPECT_EQ(padded.quiet_uninstall_string, std::nullopt);

  const auto& versioned = entries[2];
  // "release five" is no version, so the field is empty, but the entry stays listed.
  EXPECT_EQ(versioned.display_version, std::nullopt);
  // Two quotes with nothing between them give an empty path, which is different from having no
  // location at all.
  EXPECT_EQ(versioned.install_location, fs::path(""));
  EXPECT_EQ(entries[4].reg_key, "HKLM\\" + kHkcuUninstall + "\\kvx.launcher");
  EXPECT_EQ(entries[6].reg_key, "HKLM\\" + kHklmUninstall32 + "\\Old32");
}

TEST_F(PlatformTest, DisplayIconKeepsOnlyTheProgramPath) {
  // A comma and a whole number at the end are the icon's index and are cut off; what remains must
  // end in ".exe" in any letter case. For "tool.exe,-101" this leaves "tool.exe". In "tool.exe,+"
  // and "tool.exe,99999999999" the tail does not count as an index, so it stays and the text no
  // longer ends in ".exe". In "C:\My,Folder\tool.exe" the comma belongs to the path, which is kept
  // whole.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"C:\\Prog\\tool.EXE,1", "C:\\Prog\\tool.EXE"},
      {"C:\\Prog\\tool.exe,+", std::nullopt},
      {"C:\\Prog\\tool.exe,", std::nullopt},
      {"C:\\Prog\\tool.exe,-101", "C:\\Prog\\tool.exe"},
      {"C:\\Prog\\tool.exe, 7 ", "C:\\Prog\\tool.exe"},
      {"C:\\Prog\\tool.exe,99999999999", std::nullopt},
      // Quotes go after the last trim: the blanks inside them stay.
      {"\" C:\\Prog\\tool.exe \",0", std::nullopt},
      {"C:\\Prog\\app.ico", std::nullopt},
      {"C:\\My,Folder\\tool.exe", "C:\\My,Folder\\tool.exe"},
      {"\"\",0", std::nullopt},
  };
  for (const auto& [icon, expected] : cases) {
    // The same entry is rewritten for every case, so a failure names the icon text to tell the
    // cases apart.
    ASSERT_TRUE(sys::set_value(RegRoot::CurrentUser, kHkcuUninstall + "\\App", "DisplayName",
                               RegValue::sz("App")));
    ASSERT_TRUE(sys::set_value(RegRoot::CurrentUser, kHkcuUninstall + "\\App", "DisplayIcon",
                               RegValue::sz(icon)));
    auto e = read_uninstall_entry("HKCU", RegRoot::CurrentUser, kUninstallPath, "App");
    ASSERT_TRUE(e.has_value()) << icon;
    std::optional<fs::path> want;
    if (expected) want = fs::path(*expected);
    EXPECT_EQ(e->display_icon, want) << icon;
  }
}

// Registry texts are UTF-8 to the program; the paths made from them and
// written back must name the same folders beyond ASCII.
TEST_F(PlatformTest, EntryPathsKeepNamesBeyondAscii) {
  const std::string location = "C:\\Users\\J\u00fcrgen\\\u30c7\u30fc\u30bf";
  const std::string key = kHkcuUninstall + "\\App";
  for (const auto& [name, text] :
       {std::pair{"DisplayName", std::string("App")}, std::pair{"InstallLocation", location},
        std::pair{"DisplayIcon", location + "\\\u30c4\u30fc\u30eb.exe,0"}})
    ASSERT_TRUE(sys::set_value(RegRoot::CurrentUser, key, name, RegValue::sz(text)));
  auto e = read_uninstall_entry("HKCU", RegRoot::CurrentUser, kUninstallPath, "App");
  ASSERT_TRUE(e.has_value());
  // Compared through path_from_utf8, since building a path straight from the text could read its
  // bytes in the system's code page.
  EXPECT_EQ(e->install_location, path_from_utf8(location));
  EXPECT_EQ(e->display_icon, path_from_utf8(location + "\\\u30c4\u30fc\u30eb.exe"));

  const fs::path folder = dir / "J\u00fcrgen \u30c7\u30fc\u30bf";
  // The program file does not exist; the entry is written all the same, which is enough for
  // checking the paths.
  ASSERT_TRUE(write_uninstall_entry(folder / "kvx-launcher", folder).has_value());
  const std::string own = kHkcuUninstall + "\\KVX.Launcher";
  EXPECT_EQ(read_value(RegRoot::CurrentUser, own, "InstallLocation"),
            RegValue::sz(path_to_utf8(folder)));
  EXPECT_EQ(read_value(RegRoot::CurrentUser, own, "DisplayIcon"),
            RegValue::sz(path_to_utf8(folder / "kvx-launcher")));
}

TEST_F(PlatformTest, StoredKeysAreReadInTheCanonicalForm) {
  install("HKCU", kHkcuUninstall, "MyApp", {{"DisplayName", sz("My App")}});
  install("HKLM", kHklmUninstall32, "MyApp32", {{"DisplayName", sz("My App 32")}});

  // The root and the parent path come back in their canonical spelling, while the sub-key stays as
  // it was asked for: "myapp", not the stored "MyApp". Code that compares such keys has to ignore
  // letter case.
  auto lower =
      read_entry_by_reg_key("hkcu\\software\\microsoft\\windows\\currentversion\\uninstall\\myapp");
  ASSERT_TRUE(lower.has_value());
  EXPECT_EQ(lower->reg_key, "HKCU\\" + kHkcuUninstall + "\\myapp");
  EXPECT_EQ(lower->display_name, "My App");

  auto wow = read_entry_by_reg_key("HKLM\\" + kHklmUninstall32 + "\\MyApp32");
  ASSERT_TRUE(wow.has_value());
  EXPECT_EQ(wow->display_name, "My App 32");

  // A key is accepted only as one of the scanned parents with its matching root, followed by the
  // name of an existing sub-key. Everything else gives nullopt, not an error.
  for (const std::string& key :
       {"HKCU\\" + kHklmUninstall32 + "\\MyApp32",  // wrong root for the path
        "HKCU" + kHkcuUninstall,                    // no backslash
        std::string("HKCU\\MyApp"),                 // no parent path
        "HKCR\\" + kHkcuUninstall + "\\MyApp",      // unknown root
        "HKCU\\" + kHkcuUninstall + "\\Gone",       // no such entry
        "HKCU\\" + kHkcuUninstall + "\\",           // no sub-key name
        "HKCU\\" + kHkcuUninstall + "X\\MyApp"})    // another path
    EXPECT_EQ(read_entry_by_reg_key(key), std::nullopt) << key;

  // An uninstaller that removed its entry: it is gone on the next read.
  ASSERT_TRUE(sys::delete_tree(RegRoot::CurrentUser, kHkcuUninstall + "\\MyApp").has_value());
  EXPECT_EQ(read_entry_by_reg_key("HKCU\\" + kHkcuUninstall + "\\MyApp"), std::nullopt);
}

// The scores rank how an entry matches: 3 for the app's name or display name with outer blanks and
// letter case ignored, 2 for the name once version and architecture are left out, 1 for the
// sub-key, 0 for no match.
TEST(EntryScore, NamesMatchExactlyApartFromVersionsOrByTheSubkey) {
  const std::string parent = "HKCU\\" + kHkcuUninstall + "\\";
  struct Case {
    AppEntry app;
    UninstallEntry entry;
    int score;
  };
  // "Foo App 2.1 x64" loses "2.1" and "x64" and then equals "Foo App", which scores 2. The sub-key
  // "FooApp_v3" comes down to the same letters without its version and scores 1, and "foo app"
  // matches the id "foo-app" because separators do not count.
  const Case cases[] = {
      {app("tool", "Tool"), entry("  TOOL ", parent + "X"), 3},
      {app("tool", "Tool", " Tool Suite "), entry("tool suite", parent + "X"), 3},
      {app("foo", "Foo App"), entry("Foo App 2.1 x64", parent + "X"), 2},
      {app("foo", "Foo App"), entry("Other", parent + "FooApp_v3"), 1},
      {app("foo-app", "Something"), entry("Other", parent + "foo app"), 1},
      {app("foo", "Foo App"), entry("Bar", parent + "Baz"), 0},
      // Names without letters or digits never match by their key.
      {app("", "--"), entry("++", parent + "--"), 0},
      {app("", " "), entry("Tool", parent + "Tool"), 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(score_entry_for_app(c.app, c.entry), c.score)
        << c.app.name << " / " << c.entry.display_name;
}

TEST_F(PlatformTest, PickingPrefersTheStoredKeyThenTheBestFirstScore) {
  // Filled the way installers do it; the scan order is HKCU, HKLM, 32-bit.
  install("HKLM", kHklmUninstall32, "Exact", {{"DisplayName", sz("Foo App")}});
  // This entry and the next both score 2 for "Foo App", so between them the scan order decides.
  install("HKLM", kHkcuUninstall, "Second", {{"DisplayName", sz("Foo App 2.0")}});
  install("HKCU", kHkcuUninstall, "First", {{"DisplayName", sz("Foo App x64")}});
  install("HKCU", kHkcuUninstall, "Unrelated", {{"DisplayName", sz("Something Else")}});
  const AppEntry foo = app("foo", "Foo App");

  // The scan gives First, Unrelated, Second, Exact. Exact scores 3 and wins although it comes
  // last; being last is also why the pop_back below removes it.
  auto entries = scan_uninstall_entries();
  EXPECT_EQ(pick_installed_entry(entries, foo, std::nullopt)->reg_key,
            "HKLM\\" + kHklmUninstall32 + "\\Exact");
  // Without the exact name the first of the two equal scores wins.
  entries.pop_back();
  EXPECT_EQ(pick_installed_entry(entries, foo, std::nullopt)->reg_key,
            "HKCU\\" + kHkcuUninstall + "\\First");

  // A stored key wins over every score, its case ignored.
  auto stored = pick_installed_entry(
      entries, foo, "hkcu\\SOFTWARE\\microsoft\\windows\\currentversion\\uninstall\\UNRELATED");
  // "Something Else" would score 0 for this app, so only the stored key can have chosen it.
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->display_name, "Something Else");
  // A stored key of an entry that is gone falls back to the scores.
  EXPECT_EQ(find_installed_entry(foo, "HKCU\\" + kHkcuUninstall + "\\Gone")->reg_key,
            "HKLM\\" + kHklmUninstall32 + "\\Exact");
  // find_installed_entry makes a scan of its own, which is why the check above finds Exact again
  // although it was taken out of `entries`. An app with no score above 0 gets nothing.
  EXPECT_EQ(find_installed_entry(app("bar", "Bar"), std::nullopt), std::nullopt);
}

TEST(SimilarName, OnlyOneEntryMayMatch) {
  const std::string parent = "HKCU\\" + kHkcuUninstall + "\\";
  const AppEntry toolbox = app("toolbox", "Toolbox Pro");
  // The second name begins with the app's once separators are ignored; the first has nothing in
  // common with it.
  std::vector<UninstallEntry> entries = {entry("Other", parent + "A"),
                                         entry("Toolbox Pro 2.1 x64", parent + "B")};
  auto found = find_entry_by_similar_name(entries, toolbox);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->reg_key, parent + "B");

  // Now two entries begin with "toolboxpro". Neither is preferred, and the result is empty, so
  // that a guess does not tie the app to the wrong program.
  entries.push_back(entry("ToolboxPro Portable", parent + "C"));
  EXPECT_EQ(find_entry_by_similar_name(entries, toolbox), std::nullopt);

  // The entry's key may also be the beginning of the app's.
  EXPECT_EQ(
      find_entry_by_similar_name({entry("Toolbox", parent + "D")}, app("x", "Toolbox Professional"))
          ->reg_key,
      parent + "D");
  // Keys of 4 bytes or fewer never match.
  EXPECT_EQ(
      find_entry_by_similar_name({entry("Tool 1.0", parent + "E")}, app("tool", "Tool", "Tool")),
      std::nullopt);
  // "Tool" is the beginning of "Toolbox Pro" but has just 4 bytes, too few to mean anything,
  // whereas "Toolbox" above has 7.
  EXPECT_EQ(find_entry_by_similar_name({entry("Tool", parent + "F")}, app("x", "Toolbox Pro")),
            std::nullopt);
}

TEST_F(PlatformTest, NewEntriesAreThoseAddedOrChangedSinceTheSnapshot) {
  install("HKCU", kHkcuUninstall, "Updated",
          {{"DisplayName", sz("Updated")}, {"DisplayVersion", sz("1.0")}});
  install("HKCU", kHkcuUninstall, "Moved",
          {{"DisplayName", sz("Moved")}, {"InstallLocation", sz("C:\\a")}});
  install("HKCU", kHkcuUninstall, "Renamed", {{"DisplayName", sz("Old name")}});
  install("HKCU", kHkcuUninstall, "Same",
          {{"DisplayName", sz("Same")}, {"DisplayVersion", sz("1.0.0+b1")}});
  EntrySnapshot before = snapshot_installed_entries();
  EXPECT_EQ(before.size(), 4u);
  // The snapshot is keyed by the lower-case registry key and holds the pair of display name and
  // version. "1.0" is stored as 1.0.0.
  EXPECT_EQ(before.at(ascii_lower("HKCU\\" + kHkcuUninstall + "\\Updated")).second,
            parse_version("1.0.0"));

  // The installer runs.
  install("HKCU", kHkcuUninstall, "Updated", {{"DisplayVersion", sz("1.1")}});
  // The location is not part of the snapshot, so this change alone does not make the entry new;
  // "Moved" is missing from both results below.
  install("HKCU", kHkcuUninstall, "Moved", {{"InstallLocation", sz("C:\\b")}});
  install("HKCU", kHkcuUninstall, "Renamed", {{"DisplayName", sz("New name")}});
  install("HKLM", kHklmUninstall32, "Added", {{"DisplayName", sz("Added")}});
  // The result follows the scan order: Renamed, listed by its new name, then Updated, then the
  // 32-bit entry.
  EXPECT_THAT(names_of(new_installed_entries(before)), ElementsAre("New name", "Updated", "Added"));

  // A version that differs only in build metadata is a change.
  install("HKCU", kHkcuUninstall, "Same", {{"DisplayVersion", sz("1.0.0+b2")}});
  // `before` is not altered by the comparison, so the earlier changes are reported again along
  // with "Same". The versions must be compared with their build part, as 1.0.0+b1 and 1.0.0+b2
  // have equal precedence.
  EXPECT_THAT(names_of(new_installed_entries(before)),
              ElementsAre("New name", "Same", "Updated", "Added"));
}

TEST(Snapshot, KeysIgnoreLetterCaseWithUnicodeLowerCase) {
  const std::string parent = "HKCU\\" + kHkcuUninstall + "\\";
  // The second key is the first in lower case. ascii_lower handles the plain letters and leaves
  // others alone, so the "ä" is written out by hand.
  auto snapshot =
      index_uninstall_entries({entry("First", parent + "ÄPP"),
                               entry("Second", "hkcu\\" + ascii_lower(kHkcuUninstall) + "\\äpp")});
  ASSERT_EQ(snapshot.size(), 1u);
  EXPECT_EQ(snapshot.begin()->first, "hkcu\\" + ascii_lower(kHkcuUninstall) + "\\äpp");
  // When two entries fold to one key, the later one replaces the earlier.
  EXPECT_EQ(snapshot.begin()->second.first, "Second");
}

TEST_F(PlatformTest, ASnapshotKeyInOtherLetterCaseIsTheSameEntry) {
  install("HKCU", kHkcuUninstall, "ÄppTool", {{"DisplayName", sz("Äpp")}});
  // The first nine characters, the word "Software" and its backslash, are swapped for a spelling
  // in capitals, and the sub-key differs in case too, "Ä" included. The name is equal and both
  // versions are missing, so nothing counts as changed.
  EntrySnapshot snapshot = index_uninstall_entries(
      {entry("Äpp", "HKCU\\SOFTWARE\\" + kHkcuUninstall.substr(9) + "\\äPPTOOL")});
  EXPECT_TRUE(new_installed_entries(snapshot).empty());
}

// ---- The launcher's own entries ----

TEST_F(PlatformTest, AutostartWritesAndRemovesTheRunValue) {
  // This folder need not exist: the value is made from the path alone.
  const fs::path folder = "/home/u/.local/share/Tarnwick/KVX Launcher";
  set("HKCU", std::string(kRunPath), "Other", sz("other.exe"));

  // Removing a value that was never written succeeds and leaves the rest.
  ASSERT_TRUE(set_autostart(false, folder).has_value());
  EXPECT_EQ(read_value(RegRoot::CurrentUser, kRunPath, "Other"), RegValue::sz("other.exe"));

  ASSERT_TRUE(set_autostart(true, folder).has_value());
  // The path is quoted because the folder's name contains a blank; without the quotes the command
  // would be ambiguous at that point.
  EXPECT_EQ(read_value(RegRoot::CurrentUser, kRunPath, "KVX Launcher"),
            RegValue::sz("\"" + path_to_utf8(folder / kLauncherExeName) + "\" --tray"));

  ASSERT_TRUE(set_autostart(false, folder).has_value());
  EXPECT_EQ(read_value(RegRoot::CurrentUser, kRunPath, "KVX Launcher"), std::nullopt);
  EXPECT_EQ(read_value(RegRoot::CurrentUser, kRunPath, "Other"), RegValue::sz("other.exe"));
}

TEST_F(PlatformTest, LinkSchemeValuesAreWrittenExactly) {
  const fs::path folder = "/data/KVX Launcher";
  const std::string program = path_to_utf8(folder / kLauncherExeName);
  ASSERT_TRUE(register_links(folder).has_value());
  const auto hkcu = RegRoot::CurrentUser;
  EXPECT_EQ(read_value(hkcu, "Software\\Classes\\kvx", ""), RegValue::sz("URL:KVX Launcher"));
  // Windows takes the key for a link scheme because this value exists, so it has to be written
  // even though its text is empty.
  EXPECT_EQ(read_value(hkcu, "Software\\Classes\\kvx", "URL Protocol"), RegValue::sz(""));
  EXPECT_EQ(read_value(hkcu, "Software\\Classes\\kvx\\DefaultIcon", ""),
            RegValue::sz("\"" + program + "\",0"));
  // The quotes around %1 keep the link together as one argument after --url.
  EXPECT_EQ(read_value(hkcu, "Software\\Classes\\kvx\\shell\\open\\command", ""),
            RegValue::sz("\"" + program + "\" --url \"%1\""));
}

TEST_F(PlatformTest, OwnUninstallEntryHasItsTwelveValues) {
  const fs::path folder = dir / "KVX Launcher";
  const fs::path program = folder / kLauncherExeName;
  fs::create_directories(folder);
  { std::ofstream(program) << ""; }
  // EstimatedSize counts units of 1024 bytes: 25,600,000 / 1024 = 25,000, the number expected
  // below. Changing the file's size avoids writing that much data.
  fs::resize_file(program, 25'600'000);

  // Gives the local date as eight digits. The buffer of 16 leaves room for the closing NUL, and
  // strftime returns the length without it.
  auto today = [] {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[16];
    return std::string(buf, std::strftime(buf, sizeof buf, "%Y%m%d", &local));
  };
  // The date is taken before and after the write, so the test also passes when midnight falls
  // between the two.
  std::string day_before = today();
  ASSERT_TRUE(write_uninstall_entry(program, folder).has_value());
  std::string day_after = today();

  auto key = sys::open_key(RegRoot::CurrentUser, kHkcuUninstall + "\\KVX.Launcher");
  ASSERT_TRUE(key.has_value() && key->has_value());
  const auto& k = **key;
  const std::string exe = "\"" + path_to_utf8(program) + "\"";
  EXPECT_EQ(k.value("DisplayName"), RegValue::sz("KVX Launcher"));
  EXPECT_EQ(k.value("DisplayVersion"), RegValue::sz("1.7.0"));
  EXPECT_EQ(k.value("Publisher"), RegValue::sz("Tarnwick"));
  EXPECT_EQ(k.value("DisplayIcon"), RegValue::sz(path_to_utf8(program)));
  EXPECT_EQ(k.value("InstallLocation"), RegValue::sz(path_to_utf8(folder)));
  EXPECT_EQ(k.value("UninstallString"), RegValue::sz(exe + " --uninstall-self"));
  EXPECT_EQ(k.value("QuietUninstallString"), RegValue::sz(exe + " --uninstall-self --quiet"));
  EXPECT_EQ(k.value("URLInfoAbout"), RegValue::sz(kMakerWebsite));
  auto date = registry_text(*k.value("InstallDate"));
  EXPECT_TRUE(date == day_before || date == day_after) << *date;
  EXPECT_EQ(date->size(), 8u);
  EXPECT_EQ(k.value("EstimatedSize"), RegValue::dword(25000));
  EXPECT_EQ(k.value("NoModify"), RegValue::dword(1));
  EXPECT_EQ(k.value("NoRepair"), RegValue::dword(1));
  // The checks above cover twelve names; the count shows that no further value was written.
  EXPECT_EQ(k.value_names().size(), 12u);

  // The launcher never lists itself among the apps.
  EXPECT_TRUE(scan_uninstall_entries().empty());

  // A program file that cannot be read has size 0.
  ASSERT_TRUE(write_uninstall_entry(folder / "missing", folder).has_value());
  // The second write replaces the first entry's values, so the 25000 from before is gone.
  EXPECT_EQ(read_value(RegRoot::CurrentUser, kHkcuUninstall + "\\KVX.Launcher", "EstimatedSize"),
            RegValue::dword(0));
}

TEST_F(PlatformTest, WindowsVersionTextFromTheVersionValues) {
  const std::string key = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  // The registry is still empty here; with no key at all the text is just "Windows".
  EXPECT_EQ(windows_version_text(), "Windows");

  struct Case {
    std::map<std::string, Val> values;
    std::string text;
  };
  // From build 22000 on, each "Windows 10" in the product name becomes "Windows 11"; 19045 keeps
  // its name. "+22000" counts as 22000 but is printed as written. 99999999999 is too large to be
  // read as a build number, so the name stays. A missing DisplayVersion leaves two blanks before
  // the bracket, and a UBR stored as text is left out.
  const Case cases[] = {
      {{{"CurrentBuild", sz("22631")},
        {"ProductName", sz("Windows 10 Pro")},
        {"DisplayVersion", sz("23H2")},
        {"UBR", {"REG_DWORD", "2861"}}},
       "Windows 11 Pro 23H2 (build 22631.2861)"},
      {{{"CurrentBuild", sz("19045")},
        {"ProductName", sz("Windows 10 Pro")},
        {"DisplayVersion", sz("22H2")}},
       "Windows 10 Pro 22H2 (build 19045)"},
      {{{"CurrentBuild", sz("+22000")},
        {"ProductName", sz("Windows 10 Home / Windows 10")},
        {"UBR", {"REG_DWORD_BIG_ENDIAN", "1"}}},
       "Windows 11 Home / Windows 11  (build +22000.1)"},
      {{{"CurrentBuild", sz("99999999999")}, {"ProductName", sz("Windows 10")}, {"UBR", sz("5")}},
       "Windows 10  (build 99999999999)"},
      {{}, "(build )"},
  };
  for (const auto& c : cases) {
    // Removes the values of the case before, so that a UBR or DisplayVersion does not carry over.
    ASSERT_TRUE(sys::delete_tree(RegRoot::LocalMachine, "SOFTWARE").has_value());
    // The last case has no values but needs the key to exist: that gives "(build )", while a
    // missing key would give "Windows".
    ASSERT_TRUE(sys::create_key(RegRoot::LocalMachine, key).has_value());
    for (const auto& [name, v] : c.values) set("HKLM", key, name, v);
    EXPECT_EQ(windows_version_text(), c.text);
  }
}

TEST_F(PlatformTest, LightThemeOnlyWhenTheSettingIsOne) {
  const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
  // Without the setting the answer is the dark theme.
  EXPECT_FALSE(system_uses_light_theme());
  // Only the number 1 means light, in either byte order. Another number such as 2 is not taken as
  // "on", and neither is the text "1".
  const std::pair<Val, bool> cases[] = {
      {{"REG_DWORD", "1"}, true},
      {{"REG_DWORD_BIG_ENDIAN", "1"}, true},
      {{"REG_DWORD", "0"}, false},
      {{"REG_DWORD", "2"}, false},
      {sz("1"), false},
  };
  for (const auto& [v, light] : cases) {
    set("HKCU", key, "AppsUseLightTheme", v);
    EXPECT_EQ(system_uses_light_theme(), light) << v.type << " " << v.data;
  }
}

// ---- Shortcuts ----

// The Start menu's folder of the maker, in the system's own menu folder.
TEST(StartMenu, FolderIsTheMakersFolderOfTheProgramsMenu) {
  // Set up before the menu folder is looked up, so that the lookup sees the test's own user.
  testing::IsolatedUser user;
  const auto programs = sys::start_menu_programs();
  ASSERT_TRUE(programs.has_value());
  EXPECT_EQ(start_menu_folder(), *programs / "Tarnwick");
  // The extension is taken from sys and not spelled out, so the test does not depend on which kind
  // of shortcut the platform uses.
  EXPECT_EQ(shortcut_file_name(), "KVX Launcher" + std::string(sys::kShortcutExtension));
}

}  // namespace
}  // namespace kvx
