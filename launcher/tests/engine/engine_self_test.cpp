// The launcher's own install, registration and removal, on both systems:
// the installed copy, the Start menu and desktop shortcuts, the launcher's
// registry entries, the data files and the copy of the program. What only
// the Linux desktop has is in posix/engine_self_desktop_test.cpp.
#include "launcher/src/engine/engine_self.hpp"

#include <cerrno>
#include <cstdlib>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/src/path_text.hpp"
#include "launcher/src/foundation/paths.hpp"
#include "launcher/tests/engine/engine_self_support.hpp"
#include "sys/src/folders.hpp"
#include "sys/src/process.hpp"
#include "sys/src/shortcut.hpp"
#include "sys/src/spawn.hpp"
#include "testing/isolated_user.hpp"
#include "testing/log_capture.hpp"
#include "testing/shortcuts.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_program.hpp"
#include "testing/test_registry.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using namespace engine_self_testing;
using sys::RegRoot;
using sys::RegValue;
using testing::LogCapture;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Set in the environment of the installed copy that the end-to-end test
// starts; the test body below runs only there.
constexpr const char* kChildVariable = "KVX_ENGINE_SELF_TEST_CHILD";

bool inside(const fs::path& path, const fs::path& root) {
  const fs::path rel = path.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

// A user of its own (folders, registry), the launcher's data folder below
// KVX_LAUNCHER_HOME.
class EngineSelfTest : public ::testing::Test {
 protected:
  Paths paths() const { return launcher_paths(); }
  fs::path start_menu_link() const { return *start_menu_folder() / shortcut_file_name(); }
  fs::path desktop_link() const { return *sys::desktop() / shortcut_file_name(); }

  testing::IsolatedUser tmp_;
};

// ---- Install and removal ----------------------------------------------------

TEST_F(EngineSelfTest, SelfInstallThenUninstallLeavesNothingAndTouchesNothingElse) {
  const Paths p = paths();
  const fs::path menu = *sys::start_menu_programs(), desktop = *sys::desktop();
  ASSERT_TRUE(inside(menu, tmp_.path())) << menu;
  ASSERT_TRUE(inside(desktop, tmp_.path())) << desktop;
  // What belongs to the user and to other programs.
  write_file(desktop / "notes.txt", "mine");
  write_file(menu / ("Other" + std::string(sys::kShortcutExtension)), "other program");
  write_file(tmp_ / "base/keep.txt", "beside the data folder");
  ASSERT_TRUE(sys::set_value(RegRoot::CurrentUser, kRunPath, "Other", RegValue::sz("other")));
  ASSERT_TRUE(sys::set_value(RegRoot::CurrentUser, std::string(kUninstallPath) + "\\Other",
                             "DisplayName", RegValue::sz("Other")));
  ASSERT_TRUE(sys::set_value(RegRoot::CurrentUser, "Software\\Classes\\other", "",
                             RegValue::sz("URL:Other")));
  fill_launcher_folder(p.dir);
  // The desktop database's cache (Linux) is the desktop's, rewritten for
  // what is there.
  const std::vector<fs::path> not_ours = {menu / "mimeinfo.cache"};
  const auto desktop_before = tree(desktop, {}), menu_before = tree(menu, not_ours);

  LogCapture log;
  auto installed = self_install(p.dir);
  ASSERT_TRUE(installed) << installed.error().chain_text();
  const fs::path target = p.dir / kLauncherExeName;
  const std::string exe = path_to_utf8(target);
  EXPECT_EQ(*installed, target);
  EXPECT_EQ(fs::file_size(target), fs::file_size(sys::current_exe_path()));
  for (const fs::path& link : {start_menu_link(), desktop_link()}) {
    const auto starts = testing::read_shortcut(link);
    ASSERT_TRUE(starts) << link;
    EXPECT_EQ(starts->program, target) << link;
    EXPECT_EQ(starts->folder, p.dir) << link;
  }
  EXPECT_EQ(hkcu_text(kOwnEntryKey, "InstallLocation"), path_to_utf8(p.dir));
  EXPECT_TRUE(log.has("INFO [kvx_launcher::engine] launcher installed to " + exe));
  // Self-install leaves autostart and links to the window.
  EXPECT_FALSE(hkcu_text(kRunPath, kAutostartValue));
  EXPECT_FALSE(hkcu_key_exists(kLinkSchemePath));

  // What the installed copy's window adds at its start; autostart follows
  // the setting.
  ASSERT_TRUE(set_autostart(true, p.dir));
  ASSERT_TRUE(register_links(p.dir));
  EXPECT_EQ(hkcu_text(kRunPath, kAutostartValue), "\"" + exe + "\" --tray");
  EXPECT_EQ(hkcu_text(std::string(kLinkSchemePath) + "\\shell\\open\\command", ""),
            "\"" + exe + "\" --url \"%1\"");
  ASSERT_TRUE(set_autostart(false, p.dir));
  EXPECT_FALSE(hkcu_text(kRunPath, kAutostartValue));
  ASSERT_TRUE(set_autostart(true, p.dir));

  auto removed = uninstall_self(p, kFastUninstall);
  ASSERT_TRUE(removed) << removed.error().chain_text();
  EXPECT_FALSE(hkcu_text(kRunPath, kAutostartValue));
  EXPECT_FALSE(hkcu_key_exists(kLinkSchemePath));
  EXPECT_FALSE(hkcu_key_exists(kOwnEntryKey));
  EXPECT_FALSE(present(start_menu_link()));
  EXPECT_FALSE(present(*start_menu_folder()));  // the maker's folder, now empty
  EXPECT_FALSE(present(desktop_link()));
  // The program and the data files go at once, the folder itself later
  // (on Windows once this program has ended).
  EXPECT_FALSE(present(target));
  for (std::string_view name : kLauncherDataFiles) EXPECT_FALSE(present(p.dir / name)) << name;

  // Everything else is as it was.
  EXPECT_EQ(tree(desktop, {}), desktop_before);
  EXPECT_EQ(tree(menu, not_ours), menu_before);
  EXPECT_EQ(read_file(tmp_ / "base/keep.txt"), "beside the data folder");
  EXPECT_EQ(hkcu_text(kRunPath, "Other"), "other");
  EXPECT_TRUE(hkcu_key_exists(std::string(kUninstallPath) + "\\Other"));
  EXPECT_TRUE(hkcu_key_exists("Software\\Classes\\other"));
}

// The end-to-end test's second half, run by the installed copy itself.
TEST(EngineSelfInstalledCopy, ReinstallsAndRemovesItself) {
  if (!std::getenv(kChildVariable))
    GTEST_SKIP() << "runs only as the installed copy that SelfUninstallFromTheInstalledCopy starts";
  testing::ParentTestRegistry registry;
  const Paths p = launcher_paths();
  const fs::path target = installed_exe_path(p);
  ASSERT_TRUE(is_installed_copy(p));
  ASSERT_TRUE(exe_is_in_folder(p.dir));
  // A copy would be a new file, written now: the installed one was written
  // before this program started.
  const auto written = fs::last_write_time(target);

  // Run from the installed copy: nothing is copied, the rest is rewritten.
  const fs::path desktop_link = *sys::desktop() / shortcut_file_name();
  fs::remove(desktop_link);
  auto again = self_install(p.dir);
  ASSERT_TRUE(again) << again.error().chain_text();
  EXPECT_EQ(*again, target);
  EXPECT_EQ(fs::last_write_time(target), written);
  EXPECT_FALSE(present(p.dir / kLauncherOldExeName));
  EXPECT_TRUE(present(desktop_link));

  auto removed = uninstall_self(p, kFastUninstall);
  ASSERT_TRUE(removed) << removed.error().chain_text();
  EXPECT_FALSE(present(target));  // the running program's file is gone at once
}

TEST_F(EngineSelfTest, SelfUninstallFromTheInstalledCopy) {
  const Paths p = paths();
  fill_launcher_folder(p.dir);
  fill_launcher_folder(p.legacy_dir);
  write_file(p.legacy_dir / kLauncherExeName, "old program");
  auto target = self_install(p.dir);
  ASSERT_TRUE(target) << target.error().chain_text();
  ASSERT_TRUE(set_autostart(true, p.dir));
  ASSERT_TRUE(register_links(p.dir));

  ScopedEnv child(kChildVariable, "1");
  auto run = sys::run_captured(
      path_to_utf8(*target), {"--gtest_filter=EngineSelfInstalledCopy.ReinstallsAndRemovesItself"});
  ASSERT_TRUE(run) << run.error().chain_text();
  ASSERT_EQ(run->exit_code, 0u) << run->output;
  ASSERT_THAT(run->output, ::testing::HasSubstr("[  PASSED  ] 1 test"));

  EXPECT_FALSE(hkcu_text(kRunPath, kAutostartValue));
  EXPECT_FALSE(hkcu_key_exists(kLinkSchemePath));
  EXPECT_FALSE(hkcu_key_exists(kOwnEntryKey));
  EXPECT_FALSE(present(start_menu_link()));
  EXPECT_FALSE(present(desktop_link()));
  // The folders go once the installed copy has ended.
  EXPECT_TRUE(wait_gone(p.dir));
  EXPECT_TRUE(wait_gone(p.legacy_dir));
  EXPECT_TRUE(wait_gone(tmp_.launcher_base()));  // the maker's folder, now empty
  EXPECT_TRUE(present(*sys::desktop()));
}

// ---- Registrations after a move ---------------------------------------------

TEST_F(EngineSelfTest, RegisterAllRewritesOnlyWhatExists) {
  struct Case {
    const char* name;
    bool start_menu, desktop, autostart, links;
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      {"nothing", false, false, false, false, {"Installed apps entry"}},
      {"start menu only", true, false, false, false, {"Installed apps entry", "Start menu"}},
      {"desktop only", false, true, false, false, {"Installed apps entry", "desktop shortcut"}},
      {"all",
       true,
       true,
       true,
       true,
       {"Installed apps entry", "Start menu", "desktop shortcut", "autostart", "kvx:// links"}},
  };
  const fs::path old_dir = tmp_ / "old place";
  const fs::path dir = paths().dir;
  write_file(old_dir / kLauncherExeName, "program");
  write_file(dir / kLauncherExeName, "program");
  fs::create_directories(start_menu_link().parent_path());
  fs::create_directories(desktop_link().parent_path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)sys::delete_tree(RegRoot::CurrentUser, kLinkSchemePath);
    (void)sys::delete_tree(RegRoot::CurrentUser, kOwnEntryKey);
    ASSERT_TRUE(set_autostart(false, old_dir));
    ASSERT_TRUE(sys::set_value(RegRoot::CurrentUser, kRunPath, "Other", RegValue::sz("other")));
    fs::remove(start_menu_link());
    fs::remove(desktop_link());
    // The registrations as they were made for the old place.
    if (c.start_menu) {
      ASSERT_TRUE(create_shortcut(start_menu_link(), old_dir / kLauncherExeName, old_dir));
    }
    if (c.desktop) {
      ASSERT_TRUE(create_shortcut(desktop_link(), old_dir / kLauncherExeName, old_dir));
    }
    if (c.autostart) {
      ASSERT_TRUE(set_autostart(true, old_dir));
    }
    if (c.links) {
      ASSERT_TRUE(register_links(old_dir));
    }

    auto labels = register_all(paths());
    ASSERT_TRUE(labels) << labels.error().chain_text();
    EXPECT_EQ(*labels, c.labels);
    const std::string exe = path_to_utf8(dir / kLauncherExeName);
    EXPECT_EQ(hkcu_text(kOwnEntryKey, "InstallLocation"), path_to_utf8(dir));
    EXPECT_EQ(present(start_menu_link()), c.start_menu);
    EXPECT_EQ(present(desktop_link()), c.desktop);
    for (const auto& link : {start_menu_link(), desktop_link()}) {
      if (!present(link)) continue;
      const auto starts = testing::read_shortcut(link);
      ASSERT_TRUE(starts) << link;
      EXPECT_EQ(starts->program, dir / kLauncherExeName);
      EXPECT_EQ(starts->folder, dir);
    }
    EXPECT_EQ(hkcu_text(kRunPath, kAutostartValue),
              c.autostart ? std::optional("\"" + exe + "\" --tray") : std::nullopt);
    EXPECT_EQ(hkcu_key_exists(kLinkSchemePath), c.links);
    if (c.links) {
      EXPECT_EQ(hkcu_text(std::string(kLinkSchemePath) + "\\shell\\open\\command", ""),
                "\"" + exe + "\" --url \"%1\"");
    }
    EXPECT_EQ(hkcu_text(kRunPath, "Other"), "other");
  }
}

TEST_F(EngineSelfTest, RegisterAllStopsAtTheFirstError) {
  // A shortcut is kept, but the program it should start is missing.
  fs::create_directories(desktop_link().parent_path());
  ASSERT_TRUE(create_shortcut(desktop_link(), sys::current_exe_path(), tmp_.path()));
  auto labels = register_all(paths());
  ASSERT_FALSE(labels);
  EXPECT_EQ(labels.error().message(), "cannot create shortcut");
  EXPECT_TRUE(hkcu_key_exists(kOwnEntryKey));  // what was done before stays
}

// ---- The data files -------------------------------------------------------

TEST_F(EngineSelfTest, RemoveDataFilesDeletesOnlyTheListedNames) {
  const fs::path dir = paths().dir;
  fill_launcher_folder(dir);
  write_file(dir / kLauncherExeName, "program");
  write_file(dir / "notes.txt", "not ours to delete");

  remove_data_files(dir);
  for (std::string_view name : kLauncherDataFiles) EXPECT_FALSE(present(dir / name)) << name;
  for (std::string_view kept : {kLauncherExeName, std::string_view("notes.txt"),
                                std::string_view("launcher.lock"), std::string_view("tray.lock")})
    EXPECT_TRUE(present(dir / kept)) << kept;

  remove_data_files(dir);  // nothing left to delete is no error
  remove_data_files(tmp_ / "missing");
}

TEST_F(EngineSelfTest, RemoveOldExeDeletesOnlyTheReplacedProgram) {
  const Paths p = paths();
  write_file(p.dir / kLauncherOldExeName, "old");
  write_file(p.dir / kLauncherExeName, "new");
  remove_old_exe(p);
  EXPECT_FALSE(present(p.dir / kLauncherOldExeName));
  EXPECT_TRUE(present(p.dir / kLauncherExeName));
  remove_old_exe(p);  // already gone
  remove_old_exe(tmp_ / "missing");
}

// ---- Which copy runs --------------------------------------------------------

TEST_F(EngineSelfTest, RunningCopyIsFoundByItsFolderAndFile) {
  const fs::path own = sys::current_exe_path();
  ASSERT_FALSE(own.empty());
  EXPECT_TRUE(exe_is_in_folder(own.parent_path()));
  EXPECT_FALSE(exe_is_in_folder(tmp_.path()));
  EXPECT_FALSE(exe_is_in_folder(tmp_ / "missing"));
  EXPECT_FALSE(exe_is_in_folder(own.parent_path().parent_path()));

  // An equal copy is another file.
  const Paths p = paths();
  EXPECT_FALSE(is_installed_copy(p));  // no program there
  fs::create_directories(p.dir);
  fs::copy_file(own, p.dir / kLauncherExeName);
  EXPECT_FALSE(is_installed_copy(p));
}

// ---- Copying the program ----------------------------------------------------

class CopyLauncherTest : public ::testing::Test {
 protected:
  CopyLauncherTest() { write_file(source_, "new program"); }
  TempDir tmp_;
  fs::path source_ = tmp_ / "source";
  fs::path target_ = tmp_ / "dir" / kLauncherExeName;
  fs::path old_ = fs::path(target_) += ".old";

  // Nothing but the expected names in the target's folder: no temporary
  // copy is left behind.
  void expect_folder(std::vector<std::string> names) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(target_.parent_path()))
      found.push_back(path_to_utf8(e.path().filename()));
    std::sort(found.begin(), found.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(found, names);
  }
};

TEST_F(CopyLauncherTest, CopiesAndReplacesWithTheProgramsMode) {
  fs::create_directories(target_.parent_path());
  ASSERT_TRUE(copy_launcher_exe(source_, target_));
  EXPECT_EQ(read_file(target_), "new program");

  write_file(target_, "older program");
  fs::permissions(target_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(copy_launcher_exe(source_, target_));
  EXPECT_EQ(read_file(target_), "new program");
  expect_folder({path_to_utf8(target_.filename())});
}

TEST_F(CopyLauncherTest, ReplacesAProgramThatRuns) {
  // A real running program: its file cannot be written (text file busy,
  // or in use on Windows), but it can be replaced.
  testing::write_sleeping_program(target_);
  auto running = sys::start_program(path_to_utf8(target_), {"30"}, false);
  ASSERT_TRUE(running) << running.error().chain_text();

  auto copied = copy_launcher_exe(source_, target_);
  testing::end_program_tree(running->pid());
  (void)running->wait();
  ASSERT_TRUE(copied) << copied.error().chain_text();
  EXPECT_EQ(read_file(target_), "new program");
  // Windows lets a running program's file be renamed, not removed: the old
  // one may stay beside it until the next start removes it.
  std::vector<std::string> names = testing::names_in(target_.parent_path());
  std::erase(names, path_to_utf8(old_.filename()));
  EXPECT_EQ(names, std::vector<std::string>{path_to_utf8(target_.filename())});
}

TEST_F(CopyLauncherTest, MovesATargetThatCannotBeReplacedToOld) {
  // A folder in the program's place: nothing can be renamed over it.
  write_file(target_ / "inside", "x");
  write_file(old_, "from the last update");
  ASSERT_TRUE(copy_launcher_exe(source_, target_));
  EXPECT_EQ(read_file(target_), "new program");
  EXPECT_EQ(read_file(old_ / "inside"), "x");
  expect_folder({path_to_utf8(target_.filename()), path_to_utf8(old_.filename())});
}

TEST_F(CopyLauncherTest, Errors) {
  const std::string what = "cannot copy the launcher to " + path_to_utf8(target_);
  const std::string missing = os_error(ENOENT).message();
  fs::create_directories(target_.parent_path());

  // No target: the copy's error.
  auto r = copy_launcher_exe(tmp_ / "no-source", target_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain_text(), what + ": " + missing);
  expect_folder({});

  // A target that stays, while the source is missing: the target is put
  // back after the second copy failed too.
  write_file(target_, "installed program");
  r = copy_launcher_exe(tmp_ / "no-source", target_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain_text(), what + ": " + missing);
  EXPECT_EQ(read_file(target_), "installed program");
  expect_folder({path_to_utf8(target_.filename())});

  // The target cannot be moved aside: the first error in the message, the
  // rename's as cause.
  fs::remove(target_);
  write_file(target_ / "inside", "x");
  write_file(old_ / "inside", "y");
  // The system's own answer to that rename (Linux: not empty; Windows:
  // access denied).
  std::error_code rename_error;
  fs::rename(target_, old_, rename_error);
  ASSERT_TRUE(rename_error);
  r = copy_launcher_exe(source_, target_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), what + ": " + os_error(EISDIR).message());
  ASSERT_NE(r.error().cause(), nullptr);
  EXPECT_EQ(r.error().cause()->message(), os_error(rename_error.value()).message());
  EXPECT_EQ(read_file(target_ / "inside"), "x");
  EXPECT_EQ(read_file(old_ / "inside"), "y");
}

}  // namespace
}  // namespace kvx
