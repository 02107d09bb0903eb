// The engine's operations that need no repository: reconciliation of the
// installed records with the "Installed apps" entries, busy.txt, launching
// an app, the app's program, Docker and its output lines.
#include "launcher/src/engine/engine.hpp"

#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/src/path_text.hpp"
#include "core/src/datetime.hpp"
#include "launcher/tests/engine/engine_fixture.hpp"
#include "sys/src/registry.hpp"
#include "testing/fake_programs.hpp"
#include "testing/fake_tool.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using engine_testing::EngineFixture;
using ::testing::ElementsAre;
using testing::LogCapture;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_program;

// Dereferences the parse result unchecked, so the text must be a version that parse_version
// accepts.
Version v(std::string_view text) {
  return *parse_version(text);
}

// The executable is a path relative to the install folder, as in "bin/tool.exe". Left empty, the
// app names no program of its own.
AppEntry windows_app(std::string id, std::string name, std::string executable = "") {
  AppEntry app;
  app.id = std::move(id);
  app.name = std::move(name);
  app.install.executable = std::move(executable);
  return app;
}

// Writes an "Installed apps" entry of the current user straight into the
// registry store.
void put_entry(const std::string& subkey, const std::string& name, const std::string& version,
               const std::string& location = "", sys::RegRoot root = sys::RegRoot::CurrentUser) {
  // An empty version or location writes nothing, so a value from an earlier call on the same
  // subkey stays. The ASSERT macros in this helper leave the helper, not the calling test.
  std::string key = std::string(kUninstallPath) + "\\" + subkey;
  ASSERT_TRUE(sys::set_value(root, key, "DisplayName", sys::RegValue::sz(name)));
  if (!version.empty()) {
    ASSERT_TRUE(sys::set_value(root, key, "DisplayVersion", sys::RegValue::sz(version)));
  }
  if (!location.empty()) {
    ASSERT_TRUE(sys::set_value(root, key, "InstallLocation", sys::RegValue::sz(location)));
  }
}

void remove_entry(const std::string& subkey, sys::RegRoot root = sys::RegRoot::CurrentUser) {
  ASSERT_TRUE(sys::delete_tree(root, std::string(kUninstallPath) + "\\" + subkey));
}

// Builds the form in which a record's reg_key names its entry: the short root name, a backslash
// and the key path. Comparing against it checks both the root and the subkey.
std::string hkcu_key(const std::string& subkey) {
  return "HKCU\\" + std::string(kUninstallPath) + "\\" + subkey;
}

TEST(InstallProgressTest, FractionAndStageTexts) {
  // With a total of 0 there is no fraction at all, so nothing is divided by zero. Otherwise it is
  // done over total, 1 of 4 giving 0.25, and 9 of 4 is capped at 1.0.
  EXPECT_EQ((InstallProgress{5, 0, InstallStage::Downloading}.fraction()), std::nullopt);
  EXPECT_EQ((InstallProgress{1, 4, InstallStage::Downloading}.fraction()), 0.25f);
  EXPECT_EQ((InstallProgress{9, 4, InstallStage::Downloading}.fraction()), 1.0f);
  EXPECT_EQ(install_stage_text(InstallStage::Preparing), "Preparing");
  EXPECT_EQ(install_stage_text(InstallStage::Uninstalling), "Uninstalling");
}

// ---- Reconciliation -------------------------------------------------------

class Reconcile : public EngineFixture {
 protected:
  // Just a path: a test that expects the program to be found must first write it there.
  fs::path tool_dir_ = dir_ / "Programs" / "Tool";
  std::vector<AppEntry> apps_ = {windows_app("tool", "Tool", "bin/tool.exe")};

  // Works on the state in memory and saves it to the state file when something changed, which is
  // why the tests look at both record() and saved().
  void reconcile() { reconcile_installed_apps(apps_, state_, paths_); }
};

TEST_F(Reconcile, AdoptsAnAppInstalledByHandAndFollowsItsVersionUpAndDown) {
  // The program has to exist on disk, because a path without a file behind it is not taken as the
  // app's program.
  write_program(tool_dir_ / "bin" / "tool.exe", "#!/bin/sh\n");
  // The location is stored inside quotes, as some installers write it. The record must hold the
  // bare path, as the install_dir check below shows.
  put_entry("Tool_is1", "Tool", "1.2.0", "\"" + tool_dir_.string() + "\"");
  reconcile();

  auto r = record("tool");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->name, "Tool");
  EXPECT_EQ(r->version, v("1.2.0"));
  EXPECT_EQ(r->channel, Channel::Stable);
  // An adopted app is unmanaged, and this decides how later versions are treated: an unmanaged
  // record follows the entry in both directions, a managed one moves up alone.
  EXPECT_FALSE(r->managed);
  EXPECT_FALSE(r->pinned);
  EXPECT_EQ(r->install_dir, tool_dir_.string());
  EXPECT_EQ(r->exe, (tool_dir_ / "bin" / "tool.exe").string());
  EXPECT_EQ(r->reg_key, hkcu_key("Tool_is1"));
  EXPECT_EQ(r->installed_at, r->updated_at);
  EXPECT_EQ(saved().apps.at("tool"), *r);

  // From 1.2.0 the entry goes up to 1.3.0 and then down to 1.1.0, and the record follows both
  // times. No location is passed, so the one written first stays in the registry.
  for (const char* version : {"1.3.0", "1.1.0"}) {
    put_entry("Tool_is1", "Tool", version);
    reconcile();
    EXPECT_EQ(record("tool")->version, v(version));
    EXPECT_EQ(saved().apps.at("tool").version, v(version));
  }
}

TEST_F(Reconcile, AManagedRecordNeverGoesBackToAnOlderVersion) {
  // The entry lags behind the record, 1.9.0 against 2.0.0, and the higher version of the managed
  // record wins.
  put_entry("Tool", "Tool", "1.9.0");
  InstalledApp managed{.id = "tool",
                       .name = "Tool",
                       .version = v("2.0.0"),
                       .managed = true,
                       .reg_key = hkcu_key("Tool")};
  set_record(managed);
  reconcile();
  EXPECT_EQ(record("tool")->version, v("2.0.0"));
  // This also relies on set_record changing the state in memory without writing the file.
  EXPECT_FALSE(fs::exists(state_path(paths_))) << "nothing changed, nothing saved";

  // By version precedence a pre-release sorts before its release, so 2.0.0-rc.1 is lower than
  // 2.0.0 although the numbers are equal.
  put_entry("Tool", "Tool", "2.0.0-rc.1");
  reconcile();
  EXPECT_EQ(record("tool")->version, v("2.0.0")) << "a pre-release of 2.0.0 is older";
  put_entry("Tool", "Tool", "2.1.0");
  reconcile();
  EXPECT_EQ(record("tool")->version, v("2.1.0"));
  EXPECT_EQ(saved().apps.at("tool").version, v("2.1.0"));
}

TEST_F(Reconcile, FollowsTheEntryFolderProgramAndKey) {
  write_program(tool_dir_ / "bin" / "tool.exe", "#!/bin/sh\n");
  // The entry sits under Tool2 while the record names the key Tool, which does not exist. The
  // match therefore has to come from the display name, and the version is equal so that folder,
  // program and key are what changes.
  put_entry("Tool2", "Tool", "1.0.0", tool_dir_.string());
  set_record({.id = "tool",
              .name = "Tool",
              .version = v("1.0.0"),
              .install_dir = "/old/place",
              .exe = "/old/place/tool.exe",
              .managed = true,
              .reg_key = hkcu_key("Tool")});
  reconcile();
  auto r = record("tool");
  EXPECT_EQ(r->install_dir, tool_dir_.string());
  EXPECT_EQ(r->exe, (tool_dir_ / "bin" / "tool.exe").string());
  EXPECT_EQ(r->reg_key, hkcu_key("Tool2"));
  // Being found again under another key does not turn a managed record into an adopted one.
  EXPECT_TRUE(r->managed);
}

TEST_F(Reconcile, ForgetsAnAppRemovedOutsideTheLauncher) {
  put_entry("Tool", "Tool", "1.0.0");
  // This unrelated entry keeps the list from being empty once Tool is gone. A scan that finds no
  // entries at all counts as incomplete, and the record would then be kept.
  put_entry("Other", "Something Else", "3.0");
  reconcile();
  ASSERT_TRUE(record("tool"));
  remove_entry("Tool");
  reconcile();
  EXPECT_FALSE(record("tool"));
  EXPECT_FALSE(saved().apps.contains("tool"));
}

TEST_F(Reconcile, KeepsRecordsWhenTheScanIsIncomplete) {
  // The record's key lies under HKLM, the root that is damaged below, while the readable entry is
  // written under HKCU.
  set_record({.id = "tool",
              .name = "Tool",
              .version = v("1.0.0"),
              .managed = true,
              .reg_key = "HKLM\\" + std::string(kUninstallPath) + "\\Tool"});
  LogCapture log;
  // No entry at all: the registry files do not even exist.
  reconcile();
  ASSERT_TRUE(record("tool"));

  // One root that cannot be read, while the other still lists entries.
  put_entry("Other", "Something Else", "3.0");
  // Text that is not valid JSON makes this one root fail to read. Entries from the other root are
  // no proof that the tool is gone, so its record has to survive.
  testing::write_file(dir_ / "platform" / "registry" / "HKLM.json", "{ damaged");
  reconcile();
  ASSERT_TRUE(record("tool"));
  EXPECT_TRUE(
      log.has("WARN [kvx_launcher::engine] tool kept: the Installed apps entries could "
              "not all be read"))
      << ::testing::PrintToString(log.lines());

  // Readable again, and the entry is really gone.
  fs::remove(dir_ / "platform" / "registry" / "HKLM.json");
  // A registry file that does not exist reads as an empty root, not as a failure. With Other still
  // listed under HKCU the scan is complete, and the missing entry now removes the record.
  reconcile();
  EXPECT_FALSE(record("tool"));
}

TEST_F(Reconcile, ABareRecordStaysUntilAnEntryWithASimilarNameTurnsUp) {
  apps_ = {windows_app("suite", "Tool Suite")};
  // Without a reg_key the record was never tied to an entry, so finding no entry for it is no sign
  // of a removal.
  set_record({.id = "suite", .name = "Tool Suite", .version = v("4.0.0"), .managed = true});
  // Makes the scan complete and not empty, so the record stays because it is bare and not because
  // the scan was doubtful.
  put_entry("Other", "Something Else", "3.0");
  reconcile();
  ASSERT_TRUE(record("suite"));
  EXPECT_FALSE(record("suite")->reg_key);

  // The display name extends the app's name, "Tool Suite", by a word. That is enough for a bare
  // record to take over the entry's key and folder.
  put_entry("{1234}", "Tool Suite Professional", "4.0.0", tool_dir_.string());
  LogCapture log;
  reconcile();
  auto r = record("suite");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->reg_key, hkcu_key("{1234}"));
  EXPECT_EQ(r->install_dir, tool_dir_.string());
  EXPECT_TRUE(
      log.has("INFO [kvx_launcher::engine] suite found in Installed apps under a similar "
              "name: 'Tool Suite Professional' (" +
              hkcu_key("{1234}") + ")"))
      << ::testing::PrintToString(log.lines());
}

TEST_F(Reconcile, TheLauncherItselfIsNeverReconciled) {
  AppEntry launcher = windows_app("kvx-launcher", "KVX Control");
  launcher.kind = AppKind::Launcher;
  apps_ = {launcher};
  // The display name matches exactly, so it is the Launcher kind that keeps a record from being
  // made.
  put_entry("KVX Control", "KVX Control", "1.0.0");
  reconcile();
  EXPECT_FALSE(record("kvx-launcher"));
}

// ---- busy.txt -------------------------------------------------------------

class BusyMarkerTest : public EngineFixture {
 protected:
  void write_marker(const std::string& text) {
    testing::write_file(busy_marker_path(paths_), text);
  }
  // Counts back from now, so a negative argument gives a time in the future.
  static std::string ago(int64_t seconds) {
    return to_rfc3339(DateTime::from_unix(DateTime::now().seconds - seconds, 0));
  }
};

TEST_F(BusyMarkerTest, HoldsTheStartTimeWhileTheOperationRuns) {
  {
    // The marker file lives as long as this object, and leaving the scope deletes it. It needs a
    // name: a discarded return value would be destroyed at once and take the file with it.
    BusyMarker marker = write_busy_marker(paths_);
    std::string text = testing::read_file(busy_marker_path(paths_));
    // std::regex: GoogleTest's own on Windows knows no classes or counts.
    EXPECT_TRUE(std::regex_match(
        text, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]+)?"
                         "\\+00:00")))
        << text;
    EXPECT_TRUE(busy_marker_fresh(paths_));
  }
  EXPECT_FALSE(fs::exists(busy_marker_path(paths_)));
  // A missing file counts as not fresh.
  EXPECT_FALSE(busy_marker_fresh(paths_));
}

TEST_F(BusyMarkerTest, FreshForTwoHours) {
  // The limit is 7200 seconds, and 7190 and 7210 leave ten seconds on either side for a slow run.
  // White space around the time is ignored, a future time is fresh, and text that does not parse
  // is not. A signed 64-bit count of nanoseconds spans about 292 years, so the years 1 and 9999
  // need a comparison that does not wrap round: the first is long past, the second still ahead.
  const std::pair<std::string, bool> cases[] = {
      {ago(3600), true},
      {" " + ago(7190) + "\n", true},
      {ago(7210), false},
      {ago(3 * 3600), false},
      {ago(-3600), true},  // in the future
      {"2025-03-01T12:00:05.123456700+00:00", false},
      // Years whose distance from now overflows a count of nanoseconds.
      {"0001-01-01T00:00:00.5Z", false},
      {"9999-12-31T23:59:59.5Z", true},
      {"garbage", false},
      {"", false},
  };
  for (const auto& [text, fresh] : cases) {
    write_marker(text);
    EXPECT_EQ(busy_marker_fresh(paths_), fresh) << text;
  }
}

// ---- The app's program and starting it -----------------------------------

TEST(ResolveAppProgram, TakesTheProgramInItsFolderElseTheIcon) {
  TempDir dir;
  write_program(dir / "app" / "bin" / "app.exe", "");
  write_program(dir / "icon.exe", "");
  UninstallEntry e;
  e.install_location = dir / "app";
  e.display_icon = dir / "icon.exe";
  // Spaces and tabs around the relative path are trimmed before it is joined to the install
  // folder.
  EXPECT_EQ(resolve_app_program(e, "  bin/app.exe \t"), dir / "app" / "bin" / "app.exe");
  EXPECT_EQ(resolve_app_program(e, "bin/missing.exe"), dir / "icon.exe");
  // A path of blanks counts as none. Joined as it is, it would point at the install folder itself.
  EXPECT_EQ(resolve_app_program(e, "   "), dir / "icon.exe");
  // Without an install folder the relative path has nothing to start from, so the icon is used
  // even though the program exists.
  e.install_location.reset();
  EXPECT_EQ(resolve_app_program(e, "bin/app.exe"), dir / "icon.exe");
  // The icon has to exist as well; when neither candidate is a file there is no program.
  e.display_icon = dir / "gone.exe";
  EXPECT_EQ(resolve_app_program(e, "bin/app.exe"), std::nullopt);
}

TEST(LaunchApp, ErrorsNameTheProblem) {
  TempDir dir;
  InstalledApp record{.id = "app", .name = "My App"};
  // No exe is set here, which gives a different message from an exe whose file has disappeared, as
  // the next step shows.
  auto unknown = launch_app(record);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(),
            "the program of My App is unknown – set \"Program to start\" in KVX Control");

  record.exe = (dir / "gone.exe").string();
  auto missing = launch_app(record);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), *record.exe + " is missing – reinstall the app");
}

// ---- Docker ---------------------------------------------------------------

TEST(OutputLines, TakesLinesFromTheEnd) {
  // Lines come newest first, at most as many as the limit. The final newline does not add an empty
  // line, and the CR of a CRLF is dropped with it.
  EXPECT_THAT(output_lines("a\r\nb\n", 6), ElementsAre("b", "a"));
  EXPECT_THAT(output_lines("", 6), ElementsAre());
  EXPECT_THAT(output_lines("1\n2\n3\n4", 2), ElementsAre("4", "3"));
  // Empty lines in the text are kept and count towards the limit.
  EXPECT_THAT(output_lines("\n\nx", 6), ElementsAre("x", "", ""));
  EXPECT_THAT(output_lines("last\r", 6), ElementsAre("last\r")) << "a lone CR ends no line";
}

class Docker : public ::testing::Test {
 protected:
  TempDir dir_;
  // Must stay below dir_, since members are initialised in declaration order and this path is
  // built from dir_.
  testing::ToolFolder bin_{dir_ / "bin"};
  fs::path project_ = dir_ / "project";

  // The folder has to exist because docker is started with it as working directory.
  void SetUp() override { fs::create_directories(project_); }
};

TEST_F(Docker, GivesStandardOutputThenStandardErrorFromTheFolder) {
  // Standard error is written first: the two streams are not one.
  bin_.add("docker", {.folder_log = dir_ / "folders",
                      .answers = {{.first_argument = "compose",
                                   .out = "bad \377 byte\n",
                                   .err = "err compose\n",
                                   .err_first = true}}});
  auto out = run_docker(project_, {"compose", "ps"});
  ASSERT_TRUE(out) << out.error().chain_text();
  // Standard output comes first although standard error was written first, so the streams are
  // collected apart and joined afterwards. The byte \377 is never valid in UTF-8 and becomes
  // U+FFFD.
  EXPECT_EQ(*out, "bad \uFFFD byte\nerr compose\n");
  const auto folders = testing::call_log(dir_ / "folders");
  ASSERT_EQ(folders.size(), 1u);
  // Both sides are made canonical because a temporary folder can be reached through a symbolic
  // link, and the tool may report the resolved path.
  EXPECT_EQ(fs::canonical(path_from_utf8(folders[0])), fs::canonical(project_));
}

TEST_F(Docker, AFailureReportsTheLastSixLines) {
  bin_.add("docker",
           {.answers = {{.out = "out 1\nout 2\nout 3\nout 4\nout 5\nout 6\nout 7\nout 8\n",
                         .err = "err 1\nerr 2\n",
                         .code = 1}}});
  auto out = run_docker(project_, {"compose", "up", "-d"});
  ASSERT_FALSE(out);
  // The two streams make ten lines, eight and two. The last six are out 5 to out 8 followed by err
  // 1 and err 2, in reading order after the command that failed.
  EXPECT_EQ(out.error().message(),
            "docker compose up -d: out 5\nout 6\nout 7\nout 8\nerr 1\nerr 2");
}

TEST_F(Docker, MissingDockerCannotBeStarted) {
  // PATH is narrowed to a folder that is never created, so a docker installed on the test machine
  // cannot be found either.
  ScopedEnv path("PATH", (dir_ / "empty").string());
  auto out = run_docker(project_, {"ps"});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().chain_text(),
            "docker cannot be started: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kvx
