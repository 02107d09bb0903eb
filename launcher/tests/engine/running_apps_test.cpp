/*
 * Checks how running programs and services are tied to an app's folder, and when they refuse a
 * change to the app. Paths are compared in the form normalize_path gives, and protected folders
 * are looked up in that form. resolve_app_folder picks the folder and main program, and
 * filter_in_folder sorts a snapshot by them. One test feeds it a snapshot made by hand; the
 * RunningApps tests start real sleeping programs and go through snapshot_processes or
 * check_app_running. Each such program must live until the checks are done, so its Running object
 * stays in the test's scope.
 */
#include "launcher/src/engine/running_apps.hpp"

#include <cctype>
#include <thread>

#include <gtest/gtest.h>

#include "base/src/path_text.hpp"
#include "launcher/src/foundation/errors.hpp"
#include "launcher/tests/engine/running_fixture.hpp"
#include "sys/src/folders.hpp"
#include "sys/src/registry.hpp"
#include "sys/src/services.hpp"
#include "sys/src/spawn.hpp"
#include "sys/src/system_folders.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_program.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using engine_testing::entry;
using engine_testing::installed;
using engine_testing::Running;
using testing::LogCapture;
using testing::program_name;
using testing::ScopedEnv;
using testing::TempDir;

// A sleeping program under the name of a program of an app.
fs::path app_program(const fs::path& folder, std::string_view stem) {
  return testing::write_sleeping_program(folder / program_name(stem));
}

// ---- Paths and folders ----------------------------------------------------

TEST(NormalizePath, TurnsPathsIntoComparableTexts) {
  struct Case {
    std::string path;
    std::string normalized;
  } cases[] = {
      {"C:/Program Files/App/", R"(c:\program files\app)"},
      {R"(\\?\C:\Tools\)", R"(c:\tools)"},
      {"/opt/My App/bin//", R"(\opt\my app\bin)"},
      {"/Äpfel/STRASSE/Straße", "\\äpfel\\strasse\\straße"},
      {"/İ", "\\i\u0307"},
      {"/bad\xff name", "\\bad\uFFFD name"},
      {"/", ""},
      {"", ""},
      {R"(\\server\share)", R"(\\server\share)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(normalize_path(path_from_utf8(c.path)), c.normalized) << c.path;
}

TEST(ProtectedFolders, HoldTheWindowsVariablesAndThisSystemsFolders) {
  // These variables are plain text to the code under test, so the Windows paths can be expected on
  // Linux as well.
  ScopedEnv pf("ProgramFiles", R"(C:\Program Files)");
  ScopedEnv profile("USERPROFILE", R"(C:\Users\Me)");
  ScopedEnv local("LOCALAPPDATA", R"(C:\Users\Me\AppData\Local)");
  ScopedEnv empty("TEMP", "");
  auto set = collect_protected_folders();
  // More than the variables' own values: Desktop, Documents and Downloads are derived from
  // USERPROFILE, and Programs, Temp and one more folder from LOCALAPPDATA.
  for (const char* f :
       {R"(c:\program files)", R"(c:\users\me)", R"(c:\users\me\desktop)",
        R"(c:\users\me\documents)", R"(c:\users\me\downloads)", R"(c:\users\me\appdata\local)",
        R"(c:\users\me\appdata\local\programs)", R"(c:\users\me\appdata\local\temp)",
        R"(c:\users\me\appdata\local\tarnwick)"})
    EXPECT_TRUE(set.contains(f)) << f;
  // This system's own folders too.
  const auto folders = sys::system_folders();
  EXPECT_FALSE(folders.empty());
  for (const auto& f : folders) EXPECT_TRUE(set.contains(normalize_path(f))) << f;
  // The set names exact folders, so an app's folder inside a protected one is not a member.
  EXPECT_FALSE(set.contains(R"(c:\program files\app)"));
}

TEST(SafeAppFolder, NeverTakesASystemOrUserFolder) {
  const fs::path home = *sys::profile();
  // Makes C:\Windows the system folder for the rows below, whatever system the test runs on.
  ScopedEnv system_root("SystemRoot", R"(C:\Windows)");
  // Drive roots, the file system root and a folder directly below it, such as /a, are refused.
  // C:\Windows is refused along with System32 inside it, but of the user's folders only the folder
  // itself: Documents is, Documents/App is not. WindowsApps shares just its first letters with
  // Windows, so a bare prefix test would refuse it wrongly.
  struct Case {
    fs::path folder;
    bool safe;
  } cases[] = {
      {"C:\\", false},
      {"D:", false},
      {"/", false},
      {"/a", false},
      {R"(C:\Windows)", false},
      {R"(C:\Windows\System32)", false},
      {R"(C:\WindowsApps\Tool)", true},
      {home, false},
      {home / "Desktop", false},
      {home / "Documents", false},
      {home / "Downloads", false},
      {*sys::local_app_data(), false},
      {*sys::roaming_app_data(), false},
      {home / "Documents/App", true},
      {"/opt/app", true},
      {"/usr/lib/app", true},
      {"/home/someone/apps/tool", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_safe_app_folder(c.folder), c.safe) << c.folder;
  // This system's folders, in any letter case and with a separator after.
  for (const auto& folder : sys::system_folders()) {
    std::string upper = path_to_utf8(folder);
    // toupper is undefined for negative values, which a char beyond ASCII can have, hence the cast
    // to unsigned char first.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_FALSE(is_safe_app_folder(folder)) << folder;
    EXPECT_FALSE(is_safe_app_folder(path_from_utf8(upper + "/"))) << upper;
  }
}

TEST(ResolveAppFolder, TakesTheInstallLocationElseTheProgramsFolder) {
  const fs::path home = *sys::profile();
  // The install location wins when it is an acceptable app folder, with or without a known
  // program. Otherwise the program's parent folder is tried under the same rule: Documents gives
  // way to Documents/App for Documents/App/app, but for Documents/app the parent is Documents
  // again and the list stays empty. A bare app.exe has no parent to offer, and a separator after
  // the program's name does not count as a level.
  struct Case {
    std::optional<std::string> location;
    std::optional<fs::path> program;
    std::vector<fs::path> folders;
  } cases[] = {
      {"/opt/app", fs::path("/opt/app/bin/app"), {"/opt/app"}},
      {"/opt/app", std::nullopt, {"/opt/app"}},
      {path_to_utf8(home / "Documents"), home / "Documents/App/app", {home / "Documents/App"}},
      {path_to_utf8(home / "Documents"), home / "Documents/app", {}},
      {"/", fs::path("/opt/app/app/"), {"/opt/app"}},
      {std::nullopt, fs::path("app.exe"), {}},
      {std::nullopt, home / "app", {}},
      {std::nullopt, fs::path(R"(C:\Apps\Tool\tool.exe)"), {R"(C:\Apps\Tool)"}},
      {std::nullopt, std::nullopt, {}},
      // The location is UTF-8 text: the folder keeps its name beyond ASCII.
      {"/opt/J\u00fcrgen \u30c7\u30fc\u30bf",
       std::nullopt,
       {path_from_utf8("/opt/J\u00fcrgen \u30c7\u30fc\u30bf")}},
  };
  for (const auto& c : cases) {
    AppFolders got = resolve_app_folder(c.location, c.program);
    EXPECT_EQ(got.folders, c.folders) << c.location.value_or("-");
    // The program is passed on as it came, even where no folder was accepted, so it can still be
    // matched by itself.
    EXPECT_EQ(got.main_program, c.program);
  }
}

// ---- Matching what runs ---------------------------------------------------

TEST(FilterInFolder, SortsWhatRunsIntoMainProgramOthersAndServices) {
  ProcessSnapshot snap;
  auto proc = [&](std::string name, uint32_t pid, std::optional<fs::path> program) {
    snap.processes.push_back(ProcessInfo{std::move(name), pid, 1, std::move(program), pid});
  };
  proc("zeta", 10, fs::path("/opt/App/zeta"));
  proc("Beta", 11, fs::path("/opt/app/sub/Beta"));
  proc("beta", 12, fs::path("/opt/app/beta"));
  proc("alpha", 13, fs::path("/OPT/APP/alpha"));
  proc("agent", 14, fs::path("/opt/app/agent"));        // the service's own process
  proc("outside", 15, fs::path("/opt/application/x"));  // a folder that only starts alike
  proc("app", 16, fs::path("/opt/app"));                // the folder itself is not inside it
  proc("hidden", 17, std::nullopt);                     // path unknown: never an "other"
  // Services match by program path. "main" names the main program in another letter case and is
  // listed although it does not run; "other" lies elsewhere, and "nopath" has no path to compare.
  snap.services = {
      {"zsvc", "Zulu Service", 14, true, fs::path("/opt/app/agent")},
      {"asvc", "alpha service", 0, false, fs::path("/opt/app/tools/asvc")},
      {"main", "Main As Service", 0, false, fs::path("/opt/app/bin/App")},
      {"other", "Other", 20, true, fs::path("/usr/sbin/other")},
      {"nopath", "No Path", 21, true, std::nullopt},
  };
  // The separator after the folder must not matter: the processes above are still found inside it.
  AppFolders app{{"/opt/app/"}, fs::path("/opt/app/bin/app")};

  FolderMatches m = filter_in_folder(snap, app);
  EXPECT_FALSE(m.main_running);
  // Sorted without regard to case. Beta (pid 11) and beta (pid 12) become one entry that keeps the
  // spelling of the first, and agent is absent because pid 14 belongs to the service zsvc.
  EXPECT_EQ(m.others, (std::vector<std::string>{"alpha", "Beta", "zeta"}));
  EXPECT_EQ(m.services, (std::vector<ServiceMatch>{{"asvc", "alpha service", false},
                                                   {"main", "Main As Service", false},
                                                   {"zsvc", "Zulu Service", true}}));

  // The main program by its path, or by its name when the path is unknown.
  proc("app", 30, fs::path("/OPT/app/bin/APP"));
  EXPECT_TRUE(filter_in_folder(snap, app).main_running);
  // Takes the process with the known path out again, so that the next check can succeed only
  // through the name.
  snap.processes.pop_back();
  proc("App", 31, std::nullopt);
  EXPECT_TRUE(filter_in_folder(snap, app).main_running);
  snap.processes.pop_back();

  // No folder: only the main program counts.
  FolderMatches only_main = filter_in_folder(snap, AppFolders{{}, fs::path("/opt/app/zeta")});
  EXPECT_TRUE(only_main.main_running);
  EXPECT_TRUE(only_main.others.empty());

  // With neither folder nor program nothing may match, not even the process whose path is unknown.
  FolderMatches nothing = filter_in_folder(snap, AppFolders{});
  EXPECT_FALSE(nothing.main_running);
  EXPECT_TRUE(nothing.others.empty() && nothing.services.empty());
}

class RunningApps : public ::testing::Test {
 protected:
  TempDir dir_;
  // Gives each test its own platform folder; it is built from dir_, so it has to be declared after
  // it.
  ScopedEnv root_{"KVX_PLATFORM_ROOT", path_to_utf8(dir_ / "platform")};
  fs::path app_dir_ = dir_ / "Apps" / "My App";
  // Each test names its main program apart: a program whose path cannot be
  // read (one that is just ending) is matched by its name alone, so a
  // shared name would let these tests, run side by side, see each other's.
};

TEST_F(RunningApps, AProgramInsideTheAppFolderIsFoundAndRefusesChanges) {
  fs::path main = app_program(app_dir_, "app-found");
  fs::path helper = app_program(app_dir_ / "tools", "helper");
  InstalledApp record = installed(app_dir_, main);
  // Nothing of the app runs yet, so the check passes; this shows that the refusal further down
  // comes from the helper.
  EXPECT_TRUE(check_app_running(entry(), &record).has_value());

  // The helper sits in the tools subfolder, so it is found only if the search covers the whole
  // tree below the app folder.
  Running running(helper);
  SnapshotCache cache;
  FolderMatches m =
      filter_in_folder(snapshot_processes(cache), resolve_app_folder(record.install_dir, main));
  EXPECT_FALSE(m.main_running);
  EXPECT_EQ(m.others, std::vector<std::string>{program_name("helper")});
  EXPECT_EQ(cache.snapshots, 1u);
  // The key is the pid together with the name: a system hands out pids again, and a pid alone
  // could then bring up the path of a program that has ended.
  EXPECT_EQ(cache.process_paths.at({running.child.pid(), program_name("helper")}), helper);

  LogCapture log;
  auto refused = check_app_running(entry(), &record);
  ASSERT_FALSE(refused.has_value());
  // The kind of the error is checked apart from its text, since the text is worded for the user.
  EXPECT_TRUE(is_app_in_use(refused.error()));
  EXPECT_EQ(refused.error().message(), "My App is running – please close it and try again");
  EXPECT_TRUE(
      log.has("INFO [kvx_launcher::engine] my-app is running (main program: false, others: [\"" +
              program_name("helper") + "\"])"))
      << ::testing::PrintToString(log.lines());

  // The helper still runs here. Setting closes_app in the catalog entry is enough to let the
  // change through.
  AppEntry closes = entry();
  closes.install.closes_app = true;
  EXPECT_TRUE(check_app_running(closes, &record).has_value());
  // Without a record there is no install folder to look in, so the running helper does not count.
  EXPECT_TRUE(check_app_running(entry(), nullptr).has_value());
}

TEST_F(RunningApps, TheMainProgramRunningRefusesChanges) {
  fs::path main = app_program(app_dir_, "app-main");
  InstalledApp record = installed(app_dir_, main);
  // Started from the very path in the record, so it counts as the main program and not as one of
  // the others.
  Running running(main);
  auto refused = check_app_running(entry(), &record);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(is_app_in_use(refused.error()));
}

TEST_F(RunningApps, ServiceStartTypeIsAutomaticOnlyForStartTwo) {
  // Names of this test's own: on Windows the registry is the system's.
  const std::string services =
      std::string(sys::kServicesKey) + "\\KVX Test " + path_to_utf8(dir_.path().filename()) + " ";
  // The number decides, not its byte order: a big-endian 2 counts as automatic. The text "2" does
  // not, and neither does a service without a Start value.
  struct Case {
    std::string name;
    std::optional<sys::RegValue> start;
    bool automatic;
  } cases[] = {
      {"Auto", sys::RegValue::dword(2), true},
      {"Manual", sys::RegValue::dword(3), false},
      {"Disabled", sys::RegValue::dword(4), false},
      {"BigEndian", sys::RegValue::dword_big_endian(2), true},
      {"Text", sys::RegValue::sz("2"), false},
      {"Missing", std::nullopt, false},
  };
  for (const auto& c : cases) {
    // Nothing is written for "Missing", so its key does not exist when it is asked for.
    if (!c.start) continue;
    ASSERT_TRUE(sys::set_value(sys::RegRoot::LocalMachine, services + c.name, "Start", *c.start));
  }
  // service_start_type takes the bare service name, so the services key and the backslash after it
  // (the + 1) are cut off.
  const std::string prefix = services.substr(std::string(sys::kServicesKey).size() + 1);
  for (const auto& c : cases) EXPECT_EQ(service_start_type(prefix + c.name), c.automatic) << c.name;
  EXPECT_FALSE(service_start_type(prefix + "NoSuchService"));
  // The keys are removed because they would stay in a real registry. The result is ignored, as
  // "Missing" has no key to delete.
  for (const auto& c : cases) (void)sys::delete_tree(sys::RegRoot::LocalMachine, services + c.name);
}

}  // namespace
}  // namespace kvx
