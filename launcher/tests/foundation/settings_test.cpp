/*
 * Checks how the user's settings are read from settings.json, upgraded and written back.
 * load_settings gives a usable record in each tested case: defaults for a missing, unreadable or
 * invalid file, and an upgraded record, saved at once, for an older layout. load_settings_strict
 * reads the same file but reports failures and writes nothing. save_settings writes the full
 * record and refuses values that could not be read back. The fixture gives each test its own
 * folder and log, and the expected files are compared byte for byte.
 */
#include "launcher/src/foundation/settings.hpp"

#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/src/texts.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::LogCapture;
using ::testing::StartsWith;
using testing::TempDir;

// What a new record writes: every key, at its default.
constexpr std::string_view kDefaultFile = R"({
  "settings_version": 2,
  "language": "Auto",
  "auto_update": false,
  "include_beta": false,
  "close_after_launch": false,
  "start_with_windows": false,
  "view": "Grid",
  "sort": "NameAsc",
  "hidden_apps": [],
  "install_prompt_dismissed": false,
  "tray_hint_shown": false,
  "beta_apps": [],
  "auto_update_time": null,
  "warn_services": true,
  "watch": [],
  "theme": "Dark",
  "ui_scale": 1.0,
  "news_seen": null,
  "news_dismissed": [],
  "packages": {},
  "portainer": {
    "url": "",
    "api_key": "",
    "insecure": false
  },
  "count_downloads": true
})";

// A record with every field away from its default.
Settings full_record() {
  Settings s;
  s.language = Language::German;
  s.auto_update = true;
  s.include_beta = true;
  s.close_after_launch = true;
  s.start_with_windows = true;
  s.view = ViewMode::List;
  s.sort = SortMode::RecentlyUpdated;
  s.hidden_apps = {"foto-box", "zeit-app"};
  s.install_prompt_dismissed = true;
  s.tray_hint_shown = true;
  s.beta_apps = {"mail-app"};
  s.auto_update_time = "07:30";
  s.warn_services = false;
  s.theme = Theme::System;
  // A binary float holds 1.25 exactly, so the file shows the same digits.
  s.ui_scale = 1.25f;
  s.news_seen = DateTime::from_unix(1741356000, 123000000);
  // The quote, the backslash and the tab must be escaped in the file; the slash and the non-ASCII
  // characters stay as they are.
  s.news_dismissed = {"say \"hi\"\\\t/ä–"};
  PackageLocal nas;
  nas.server_url = "https://nas.local:8443/";
  nas.insecure = true;
  nas.version = "2.4.0";
  nas.dir = "/volume1/docker/nas-app";
  nas.variant = "postgres";
  nas.portainer_endpoint = 3;
  // The largest unsigned 64-bit number. Passing through a floating-point value would change its
  // digits.
  nas.portainer_stack = 18446744073709551615u;
  nas.checks_pc = true;
  s.packages["nas-app"] = nas;
  // Added after "nas-app" but written before it: packages are ordered by key, and capitals sort
  // ahead of small letters. A default entry still writes each of its keys.
  s.packages["Cloud"] = PackageLocal{};
  s.portainer = {"https://portainer.local:9443", "dpapi:AbC/+==", true};
  s.count_downloads = false;
  return s;
}

// The exact bytes expected for full_record(). A change to the order of keys, the indent or the
// escapes must be made here as well.
constexpr std::string_view kFullFile = R"({
  "settings_version": 2,
  "language": "German",
  "auto_update": true,
  "include_beta": true,
  "close_after_launch": true,
  "start_with_windows": true,
  "view": "List",
  "sort": "RecentlyUpdated",
  "hidden_apps": [
    "foto-box",
    "zeit-app"
  ],
  "install_prompt_dismissed": true,
  "tray_hint_shown": true,
  "beta_apps": [
    "mail-app"
  ],
  "auto_update_time": "07:30",
  "warn_services": false,
  "watch": [],
  "theme": "System",
  "ui_scale": 1.25,
  "news_seen": "2025-03-07T14:00:00.123Z",
  "news_dismissed": [
    "say \"hi\"\\\t/ä–"
  ],
  "packages": {
    "Cloud": {
      "server_url": "",
      "insecure": false,
      "version": null,
      "dir": "",
      "variant": "",
      "portainer_endpoint": null,
      "portainer_stack": null,
      "checks_pc": false
    },
    "nas-app": {
      "server_url": "https://nas.local:8443/",
      "insecure": true,
      "version": "2.4.0",
      "dir": "/volume1/docker/nas-app",
      "variant": "postgres",
      "portainer_endpoint": 3,
      "portainer_stack": 18446744073709551615,
      "checks_pc": true
    }
  },
  "portainer": {
    "url": "https://portainer.local:9443",
    "api_key": "dpapi:AbC/+==",
    "insecure": true
  },
  "count_downloads": false
})";

class SettingsTest : public ::testing::Test {
 protected:
  fs::path file() const { return settings_path(paths); }
  void write(std::string_view text) { testing::write_file(file(), std::string(text)); }
  std::string on_disk() const { return testing::read_file(file()); }

  // Must stay ahead of paths, which is built from it. Neither folder exists until a test or a save
  // creates it.
  TempDir tmp;
  Paths paths{tmp / "KVX Launcher", tmp / "Launcher"};
  LogCapture log;
};

TEST_F(SettingsTest, NoFileGivesDefaultsAndWritesNothing) {
  Settings s = load_settings(paths);
  EXPECT_EQ(s, Settings{});
  EXPECT_EQ(s.settings_version, 2u);
  // The defaults are spelled out because a comparison with Settings{} would not notice if a
  // default itself changed.
  EXPECT_TRUE(s.warn_services);
  EXPECT_TRUE(s.count_downloads);
  EXPECT_EQ(s.ui_scale, 1.0f);
  EXPECT_EQ(s.language, Language::Auto);
  EXPECT_EQ(s.view, ViewMode::Grid);
  EXPECT_EQ(s.sort, SortMode::NameAsc);
  EXPECT_EQ(s.theme, Theme::Dark);
  EXPECT_FALSE(fs::exists(file()));
  // Loading does not even create the data folder.
  EXPECT_FALSE(fs::exists(paths.dir));

  auto strict = load_settings_strict(paths);
  ASSERT_TRUE(strict);
  // A missing file is no error for the strict loader: it succeeds with an empty optional, which
  // callers can tell from a file full of defaults.
  EXPECT_FALSE(strict->has_value());
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST_F(SettingsTest, WriterIsByteExactAndReadsBack) {
  ASSERT_TRUE(save_settings(Settings{}, paths));
  EXPECT_EQ(on_disk(), kDefaultFile);

  ASSERT_TRUE(save_settings(full_record(), paths));
  EXPECT_EQ(on_disk(), kFullFile);
  EXPECT_EQ(load_settings(paths), full_record());
  auto strict = load_settings_strict(paths);
  ASSERT_TRUE(strict && strict->has_value());
  // The first star opens the result, the second the optional in it.
  EXPECT_EQ(**strict, full_record());
  // Reading a file of the current layout does not write it again.
  EXPECT_EQ(on_disk(), kFullFile);
  EXPECT_THAT(log.lines(), IsEmpty());
}

// Without settings_version the object counts as an older layout, so loading it also saves it in
// full.
TEST_F(SettingsTest, AnEmptyObjectIsUpgradedAndWrittenInFull) {
  write("{}");
  Settings s = load_settings(paths);
  EXPECT_EQ(s, Settings{});
  EXPECT_EQ(on_disk(), kDefaultFile);
  EXPECT_THAT(log.lines(), IsEmpty());
}

// In layout 1 auto_update may be true; the upgrade to 2 sets it to false once. The version number
// saved with it keeps the next load from doing so again.
TEST_F(SettingsTest, OldLayoutTurnsAutomaticUpdatesOffOnce) {
  const std::string old_file = R"({"settings_version": 1, "auto_update": true,
    "hidden_apps": ["x-app"], "sort": "InstalledFirst", "ui_scale": 1,
    "auto_update_time": "6:05", "future_key": {"nested": [1, 2]},
    "packages": {"nas-app": {"dir": "/srv/nas", "future": true}}})";
  write(old_file);

  auto strict = load_settings_strict(paths);
  ASSERT_TRUE(strict && strict->has_value());
  // This must be checked before load_settings below, which rewrites the file.
  EXPECT_EQ(on_disk(), old_file) << "the strict loader writes nothing";

  Settings s = load_settings(paths);
  // The strict loader upgrades its record in the same way, but just in memory.
  EXPECT_EQ(s, **strict);
  EXPECT_FALSE(s.auto_update);
  EXPECT_EQ(s.settings_version, 2u);
  EXPECT_EQ(s.sort, SortMode::NameAsc);
  EXPECT_EQ(s.hidden_apps, std::vector<std::string>{"x-app"});
  EXPECT_EQ(s.ui_scale, 1.0f);
  ASSERT_EQ(s.packages.count("nas-app"), 1u);
  PackageLocal only_dir;
  only_dir.dir = "/srv/nas";
  // Keys missing from a package take their defaults, and its unknown key is dropped.
  EXPECT_EQ(s.packages.at("nas-app"), only_dir);
  EXPECT_EQ(s.portainer, PortainerSettings{});

  // Written back in full form: unknown keys gone, "InstalledFirst" as
  // "NameAsc", the whole-number scale with its point, the missing
  // Portainer object present.
  EXPECT_EQ(on_disk(), R"({
  "settings_version": 2,
  "language": "Auto",
  "auto_update": false,
  "include_beta": false,
  "close_after_launch": false,
  "start_with_windows": false,
  "view": "Grid",
  "sort": "NameAsc",
  "hidden_apps": [
    "x-app"
  ],
  "install_prompt_dismissed": false,
  "tray_hint_shown": false,
  "beta_apps": [],
  "auto_update_time": "6:05",
  "warn_services": true,
  "watch": [],
  "theme": "Dark",
  "ui_scale": 1.0,
  "news_seen": null,
  "news_dismissed": [],
  "packages": {
    "nas-app": {
      "server_url": "",
      "insecure": false,
      "version": null,
      "dir": "/srv/nas",
      "variant": "",
      "portainer_endpoint": null,
      "portainer_stack": null,
      "checks_pc": false
    }
  },
  "portainer": {
    "url": "",
    "api_key": "",
    "insecure": false
  },
  "count_downloads": true
})");

  // Once upgraded, the file stays as the user leaves it.
  Settings on = s;
  // The user turns updates on again. The file says version 2 by now, so the choice survives the
  // next load.
  on.auto_update = true;
  ASSERT_TRUE(save_settings(on, paths));
  EXPECT_TRUE(load_settings(paths).auto_update);
  EXPECT_THAT(log.lines(), IsEmpty());
}

// Writing drops unknown keys, as the old layout's test shows, so rewriting a newer file could lose
// what a newer launcher stored. Its version number and auto_update are therefore taken as they
// are.
TEST_F(SettingsTest, NewerLayoutIsKeptAndNotRewritten) {
  const std::string newer = R"({"settings_version": 3, "auto_update": true})";
  write(newer);
  Settings s = load_settings(paths);
  EXPECT_EQ(s.settings_version, 3u);
  EXPECT_TRUE(s.auto_update);
  EXPECT_EQ(on_disk(), newer);
  auto strict = load_settings_strict(paths);
  ASSERT_TRUE(strict && strict->has_value());
  EXPECT_EQ((*strict)->settings_version, 3u);
  EXPECT_TRUE((*strict)->auto_update);
}

TEST_F(SettingsTest, ValuesThatAreReadAsTheyStand) {
  write(R"({"settings_version": 2, "auto_update_time": null,
    "news_seen": "2025-03-07T16:00:00.5+02:00", "packages": {"a-app": {"dir": "one"},
    "a-app": {"dir": "two"}}, "hidden_apps": ["\u00e9\ud83d\ude00\/"], "ui_scale": 0.9})");
  Settings s = load_settings(paths);
  EXPECT_FALSE(s.auto_update_time);
  // 16:00:00.5 at +02:00 is 14:00:00.5 UTC. It is written back in UTC with three decimals.
  EXPECT_EQ(s.news_seen, DateTime::from_unix(1741356000, 500000000));
  ASSERT_EQ(s.packages.size(), 1u);
  EXPECT_EQ(s.packages.at("a-app").dir, "two");
  EXPECT_EQ(s.hidden_apps, std::vector<std::string>{"é😀/"});
  EXPECT_EQ(s.ui_scale, 0.9f);
  ASSERT_TRUE(save_settings(s, paths));
  const std::string text = on_disk();
  EXPECT_NE(text.find("\"news_seen\": \"2025-03-07T14:00:00.500Z\""), std::string::npos);
  // The shortest digits that give the same float. Printed as a double, 0.9f would come out as
  // 0.8999999761581421.
  EXPECT_NE(text.find("\"ui_scale\": 0.9,"), std::string::npos);
  EXPECT_NE(text.find("\"é😀/\""), std::string::npos);

  // A time that does not exist is kept as text and does not make the file invalid; it just yields
  // no daily run.
  write(R"({"settings_version": 2, "auto_update_time": "25:00", "auto_update": true})");
  s = load_settings(paths);
  EXPECT_EQ(s.auto_update_time, "25:00");
  EXPECT_FALSE(daily_update_time(s));
}

TEST_F(SettingsTest, InvalidFilesGiveDefaultsAndOneWarning) {
  // Several cases sit just past a limit: 4294967296 is 2^32, 18446744073709551616 is 2^64, and
  // 1e39 fits a double but not a float. Others are a lone surrogate, broken UTF-8, a byte order
  // mark, names in the wrong case, and text after the object.
  const std::string_view cases[] = {
      "",
      "   \n",
      R"({"settings_version": 2, "auto_update": tr)",
      R"({"settings_version": 2,)",
      R"({"theme": "dark"})",
      R"({"language": "German",})",
      R"({"language": "German", "language": "English"})",
      R"({"auto_update": null})",
      "\xEF\xBB\xBF{}",
      R"({"hidden_apps": ["a-app", 1]})",
      R"({"hidden_apps": "a-app"})",
      R"({"watch": ["\ud800"]})",
      "{\"beta_apps\": [\"\xC3\x28\"]}",
      R"({"settings_version": 4294967296})",
      R"({"settings_version": -1})",
      R"({"settings_version": 2.0})",
      R"({"settings_version": 2e0})",
      R"({"settings_version": "2"})",
      R"({"ui_scale": 1e39})",
      R"({"ui_scale": -1e39})",
      R"({"ui_scale": 1e400})",
      R"({"ui_scale": "1.0"})",
      R"({"ui_scale": null})",
      R"({"portainer": null})",
      R"({"portainer": "https://p"})",
      R"({"portainer": {"url": "a", "url": "b"}})",
      R"({"packages": {"a-app": null}})",
      R"({"packages": {"a-app": {"portainer_stack": 18446744073709551616}}})",
      R"({"packages": {"a-app": {"portainer_endpoint": -3}}})",
      R"({"packages": []})",
      R"({"news_seen": "2025-03-07 14:00"})",
      R"({"sort": "nameAsc"})",
      R"({"view": " Grid"})",
      R"({} {})",
      R"({}x)",
      "[]",
      "null",
      "\"text\"",
  };
  for (std::string_view text : cases) {
    // Drops what the round before logged, so that the count below covers this load alone.
    log.new_lines();
    write(text);
    Settings s = load_settings(paths);
    // One bad value discards the whole file: in the cases with "German" the language does not
    // survive either.
    EXPECT_EQ(s, Settings{}) << text;
    auto lines = log.new_lines();
    ASSERT_EQ(lines.size(), 1u) << text;
    EXPECT_THAT(lines[0], StartsWith("WARN [kvx_launcher::config] settings.json is invalid, "
                                     "using defaults: "))
        << text;
    EXPECT_EQ(on_disk(), text) << "an invalid file stays until the next save";

    // The same text is an error here, so a caller can tell a broken file from one with defaults.
    auto strict = load_settings_strict(paths);
    ASSERT_FALSE(strict) << text;
    EXPECT_EQ(strict.error().message(), "settings.json is invalid");
    ASSERT_NE(strict.error().cause(), nullptr);
    // The warning carries the same reader's text as the strict error.
    EXPECT_EQ(lines[0], "WARN [kvx_launcher::config] settings.json is invalid, using defaults: " +
                            strict.error().cause()->message());
  }

  // The reader's text says what and where.
  write("");
  log.new_lines();
  load_settings(paths);
  EXPECT_THAT(log.new_lines(), ElementsAre("WARN [kvx_launcher::config] settings.json is invalid, "
                                           "using defaults: EOF while parsing a value at line 1 "
                                           "column 1"));
  write("{\n  \"language\": \"German\",\n  \"language\": \"English\"\n}");
  log.new_lines();
  load_settings(paths);
  EXPECT_THAT(log.new_lines(), ElementsAre("WARN [kvx_launcher::config] settings.json is invalid, "
                                           "using defaults: duplicate field `language` at line 3 "
                                           "column 14"));
}

// Loading leaves the broken file alone, and the next save puts a valid one in its place. The
// reload is then free of warnings.
TEST_F(SettingsTest, SaveReplacesAnInvalidFile) {
  write("{broken");
  Settings s = load_settings(paths);
  s.theme = Theme::Light;
  ASSERT_TRUE(save_settings(s, paths));
  log.new_lines();
  EXPECT_EQ(load_settings(paths).theme, Theme::Light);
  EXPECT_THAT(log.new_lines(), IsEmpty());
}

TEST_F(SettingsTest, ReadFailures) {
  // A folder in place of the file: unreadable.
  fs::create_directories(file());
  // Here the lenient loader stays silent, while it warns about a file that it can read but not
  // parse.
  EXPECT_EQ(load_settings(paths), Settings{});
  EXPECT_THAT(log.lines(), IsEmpty());
  auto strict = load_settings_strict(paths);
  ASSERT_FALSE(strict);
  // A different message from the one for invalid content, with the system's error as its cause.
  EXPECT_EQ(strict.error().message(), "cannot read settings.json");
  ASSERT_NE(strict.error().cause(), nullptr);
  EXPECT_THAT(strict.error().cause()->message(), ::testing::HasSubstr("os error"));
}

TEST_F(SettingsTest, SaveErrors) {
  // The write's own error, unchanged.
  testing::write_file(tmp / "blocker", "");
  // The data folder would have to lie below a plain file, so it cannot be created.
  Paths blocked{tmp / "blocker" / "KVX Launcher", tmp / "Launcher"};
  auto st = save_settings(Settings{}, blocked);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message(), ::testing::HasSubstr("os error"));

  // A scale that JSON cannot hold never reaches the file: the old content
  // stays, and the next start does not lose every setting to an invalid
  // file.
  ASSERT_TRUE(save_settings(full_record(), paths));
  for (float bad :
       {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    Settings s = full_record();
    s.ui_scale = bad;
    auto result = save_settings(s, paths);
    ASSERT_FALSE(result);
    // The error names the field, which tells the caller what kept the record from being saved.
    EXPECT_THAT(result.error().message(), ::testing::HasSubstr("`ui_scale`"));
    EXPECT_EQ(on_disk(), kFullFile);
  }
  Settings bad_text = full_record();
  // One text that is not UTF-8 among good ones is enough to refuse the whole save, and the old
  // file stays.
  bad_text.watch = {"ok", "\xff"};
  EXPECT_FALSE(save_settings(bad_text, paths));
  EXPECT_EQ(on_disk(), kFullFile);
}

// Ids are compared exactly, so another case or a trailing blank does not match. include_beta makes
// the answer true for ids outside the list too.
TEST(SettingsHelpers, WantsBeta) {
  Settings s;
  s.beta_apps = {"mail-app", "Foto-Box"};
  EXPECT_TRUE(wants_beta(s, "mail-app"));
  EXPECT_TRUE(wants_beta(s, "Foto-Box"));
  EXPECT_FALSE(wants_beta(s, "foto-box"));
  EXPECT_FALSE(wants_beta(s, "mail-app "));
  EXPECT_FALSE(wants_beta(s, "other"));
  s.include_beta = true;
  EXPECT_TRUE(wants_beta(s, "other"));
}

// auto_update is off throughout: this helper judges the time text alone, while schedule_due also
// wants the switch on.
TEST(SettingsHelpers, DailyUpdateTime) {
  Settings s;
  EXPECT_FALSE(daily_update_time(s));
  s.auto_update_time = " 7 : 05 ";
  // Blanks around both numbers are ignored, so " 7 : 05 " is 7:05.
  EXPECT_EQ(daily_update_time(s), (ClockTime{7, 5}));
  s.auto_update_time = "7:60";
  EXPECT_FALSE(daily_update_time(s));
  s.auto_update_time = "";
  EXPECT_FALSE(daily_update_time(s));
}

// Labels depend on the language of the whole process, so it is set before each group and set to
// English at the end for the tests that follow.
TEST(SettingsHelpers, LabelsFollowTheLanguage) {
  set_language(Language::English);
  EXPECT_EQ(sort_mode_label(SortMode::NameAsc), "Name (A–Z)");
  EXPECT_EQ(sort_mode_label(SortMode::NameDesc), "Name (Z–A)");
  EXPECT_EQ(sort_mode_label(SortMode::RecentlyUpdated), "Recently updated");
  EXPECT_EQ(theme_label(Theme::Dark), "Dark");
  EXPECT_EQ(theme_label(Theme::Light), "Light");
  EXPECT_EQ(theme_label(Theme::System), "Like Windows");
  set_language(Language::German);
  EXPECT_EQ(theme_label(Theme::System), "Wie Windows");
  EXPECT_EQ(theme_label(Theme::Dark), "Dunkel");
  set_language(Language::English);
}

}  // namespace
}  // namespace kvx
