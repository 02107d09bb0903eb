// The launcher's own install, update and removal on the Linux desktop:
// desktop entries and icons, the applications menu and autostart folders,
// the delayed removal (a process found through /proc that removes after a
// wait; on Windows it waits for the program's end, see sys's tests and the
// end-to-end removal in engine_self_test.cpp), links in the data folders
// and the file mode of the copied program.
#include "launcher/src/engine/engine_self.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "launcher/src/engine/platform.hpp"
#include "launcher/tests/engine/engine_self_support.hpp"
#include "sys/src/folders.hpp"
#include "sys/src/process.hpp"
#include "sys/src/registry.hpp"
#include "sys/src/spawn.hpp"
#include "testing/desktop_entries.hpp"
#include "testing/isolated_user.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sys::RegRoot;
using sys::RegValue;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::LogCapture;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;
using namespace engine_self_testing;

// Whether a delayed removal of a folder below `root` still runs: a shell
// named "kvx-launcher-remove" whose later arguments name such a folder. It
// is started before schedule_self_delete returns, and it ends only after its
// last step, so its end is the sign that it did all it was going to do.
bool removal_running(const fs::path& root) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::string cmdline = read_file(entry.path() / "cmdline");
    std::vector<std::string> args;
    for (size_t at = 0; at < cmdline.size();) {
      size_t end = cmdline.find('\0', at);
      if (end == std::string::npos) end = cmdline.size();
      args.push_back(cmdline.substr(at, end - at));
      at = end + 1;
    }
    auto name = std::find(args.begin(), args.end(), "kvx-launcher-remove");
    if (name == args.end()) continue;
    for (auto it = name; it != args.end(); ++it)
      if (it->starts_with(root.string() + "/")) return true;
  }
  return false;
}

bool wait_removals_ended(const fs::path& root, std::chrono::milliseconds limit = 10s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (removal_running(root)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A user of its own: home, data, configuration and platform folders in a
// temporary folder, the launcher's data folder below KVX_LAUNCHER_HOME.
class EngineSelfDesktop : public ::testing::Test {
 protected:
  EngineSelfDesktop() {
    for (const char* f : {"home/Desktop", "data", "config", "platform", "base"})
      fs::create_directories(tmp_ / f);
  }

  Paths paths() const { return launcher_paths(); }
  fs::path start_menu_link() const {
    return tmp_ / "data/applications/Tarnwick/KVX Launcher.desktop";
  }
  fs::path desktop_link() const { return tmp_ / "home/Desktop/KVX Launcher.desktop"; }

  testing::IsolatedUser tmp_;
};

// ---- Install and removal ----------------------------------------------------

// The value of a key of a desktop entry's main group.
std::string entry_value(const fs::path& file, const std::string& key) {
  const std::string text = read_file(file);
  size_t at = text.find("\n" + key + "=");
  if (at == std::string::npos) return "";
  at += key.size() + 2;
  return text.substr(at, text.find('\n', at) - at);
}

// The desktop's side of an install and its removal (the registry's and the
// shortcuts' are the shared tests'): valid entries with the program's icon,
// the link handler as the user's default, the autostart entry following the
// setting, and afterwards every file as it was, the data folder gone too.
TEST_F(EngineSelfDesktop, TheDesktopsEntriesAndIconsComeAndGoWithTheLauncher) {
  const Paths p = paths();
  // What belongs to the user and to other programs.
  write_file(tmp_ / "home/Desktop/notes.txt", "mine");
  write_file(tmp_ / "data/applications/other.desktop", "[Desktop Entry]\n");
  write_file(tmp_ / "config/mimeapps.list", "[Default Applications]\ntext/html=web.desktop;\n");
  write_file(tmp_ / "config/autostart/other.desktop", "[Desktop Entry]\n");
  write_file(tmp_ / "data/icons/hicolor/48x48/apps/other.png", "other");
  write_file(tmp_ / "base/keep.txt", "beside the data folder");
  fill_launcher_folder(p.dir);
  const auto before =
      tree(tmp_.path(), {tmp_ / "platform", p.dir, tmp_ / "data/applications/mimeinfo.cache"});

  auto installed = self_install(p.dir);
  ASSERT_TRUE(installed) << installed.error().chain_text();
  const fs::path target = p.dir / "kvx-launcher";
  EXPECT_EQ(::access(target.c_str(), X_OK), 0);
  ASSERT_TRUE(set_autostart(true, p.dir));
  ASSERT_TRUE(register_links(p.dir));

  // Every entry is valid and names the program's icon, which the icon theme
  // has as PNG at every size.
  const fs::path autostart = tmp_ / "config/autostart/KVX Launcher.desktop";
  const fs::path handler = tmp_ / "data/applications/kvx-launcher-links.desktop";
  for (const fs::path& entry : {start_menu_link(), desktop_link(), autostart, handler}) {
    EXPECT_EQ(testing::desktop_entry_faults(entry), "") << entry << "\n" << read_file(entry);
    EXPECT_EQ(entry_value(entry, "Icon"), "kvx-launcher") << entry;
  }
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    const fs::path icon =
        tmp_ / fmt::format("data/icons/hicolor/{0}x{0}/apps/kvx-launcher.png", size);
    const std::string png = read_file(icon);
    ASSERT_GE(png.size(), 24u) << icon;
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n") << icon;
    // The width and height of the header's IHDR chunk.
    const auto u32 = [&](size_t at) {
      return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
             uint32_t(uint8_t(png[at + 2])) << 8 | uint8_t(png[at + 3]);
    };
    EXPECT_EQ(u32(16), uint32_t(size));
    EXPECT_EQ(u32(20), uint32_t(size));
  }
  EXPECT_EQ(entry_value(start_menu_link(), "Exec"), "\"" + target.string() + "\"");
  EXPECT_EQ(entry_value(start_menu_link(), "StartupWMClass"), "kvx-launcher");
  EXPECT_EQ(entry_value(start_menu_link(), "Categories"), "System;PackageManager;");
  EXPECT_NE(entry_value(start_menu_link(), "Comment"), entry_value(start_menu_link(), "Name"));
  EXPECT_EQ(entry_value(autostart, "Exec"), "\"" + target.string() + "\" --tray");
  EXPECT_EQ(entry_value(handler, "Exec"), "\"" + target.string() + "\" --url %u");
  EXPECT_EQ(entry_value(handler, "MimeType"), "x-scheme-handler/kvx;");
  EXPECT_EQ(read_file(tmp_ / "config/mimeapps.list"),
            "[Default Applications]\ntext/html=web.desktop;\n"
            "x-scheme-handler/kvx=kvx-launcher-links.desktop;\n");
  auto query = sys::run_captured("xdg-mime", {"query", "default", "x-scheme-handler/kvx"});
  ASSERT_TRUE(query);
  EXPECT_EQ(query->output, "kvx-launcher-links.desktop\n");

  // The autostart entry follows the setting, as the Run value does.
  ASSERT_TRUE(set_autostart(false, p.dir));
  EXPECT_FALSE(present(autostart));
  EXPECT_FALSE(hkcu_text(kRunPath, kAutostartValue));
  ASSERT_TRUE(set_autostart(true, p.dir));
  EXPECT_TRUE(present(autostart));
  EXPECT_TRUE(hkcu_text(kRunPath, kAutostartValue));

  auto removed = uninstall_self(p, kFastUninstall);
  ASSERT_TRUE(removed) << removed.error().chain_text();
  EXPECT_FALSE(present(tmp_ / "data/applications/Tarnwick"));
  ASSERT_TRUE(wait_gone(p.dir));

  // Everything else is as it was, the other programs' entries too (the
  // desktop database's cache is the desktop's, rewritten for what is left).
  EXPECT_FALSE(present(autostart));
  EXPECT_FALSE(present(handler));
  EXPECT_EQ(tree(tmp_.path(), {tmp_ / "platform", tmp_ / "data/applications/mimeinfo.cache"}),
            before);
}

TEST_F(EngineSelfDesktop, UninstallRemovesTheOldFolderAndTheEmptyMakersFolder) {
  // The default places: <data>/Tarnwick/KVX Launcher and .../Launcher.
  ScopedEnv no_home("KVX_LAUNCHER_HOME", std::nullopt);
  const Paths p = paths();
  ASSERT_EQ(p.dir, tmp_ / "data/Tarnwick/KVX Launcher");
  fill_launcher_folder(p.dir);
  fill_launcher_folder(p.legacy_dir);
  write_file(p.legacy_dir / "kvx-launcher", "old program");
  write_file(tmp_ / "data/other-maker/file", "stays");

  ASSERT_TRUE(self_install(p.dir));
  ASSERT_TRUE(uninstall_self(p, kFastUninstall));
  EXPECT_FALSE(present(p.legacy_dir / "kvx-launcher"));
  EXPECT_TRUE(wait_gone(p.dir));
  EXPECT_TRUE(wait_gone(p.legacy_dir));
  EXPECT_TRUE(wait_gone(tmp_ / "data/Tarnwick"));
  EXPECT_EQ(read_file(tmp_ / "data/other-maker/file"), "stays");
  EXPECT_TRUE(present(tmp_ / "data/applications"));
}

TEST_F(EngineSelfDesktop, UninstallLeavesAnOldFolderThatIsALink) {
  const Paths p = paths();
  fill_launcher_folder(tmp_ / "elsewhere");
  fs::create_directory_symlink(tmp_ / "elsewhere", p.legacy_dir);
  ASSERT_TRUE(uninstall_self(p, kFastUninstall));
  ASSERT_TRUE(wait_gone(p.dir));
  EXPECT_TRUE(present(p.legacy_dir));
  EXPECT_EQ(read_file(tmp_ / "elsewhere/settings.json"), "settings.json");
}

// ---- The data files -------------------------------------------------------

TEST_F(EngineSelfDesktop, RemoveDataFilesRemovesALinkNotWhatItPointsTo) {
  const fs::path dir = paths().dir;
  fill_launcher_folder(dir);
  fs::remove_all(dir / "logs");
  write_file(tmp_ / "outside/log.txt", "outside");
  fs::create_directory_symlink(tmp_ / "outside", dir / "logs");
  remove_data_files(dir);
  EXPECT_FALSE(present(dir / "logs"));
  EXPECT_EQ(read_file(tmp_ / "outside/log.txt"), "outside");
}

// ---- Which copy runs --------------------------------------------------------

TEST_F(EngineSelfDesktop, RunningCopyIsFoundThroughLinks) {
  const fs::path own = sys::current_exe_path();
  ASSERT_FALSE(own.empty());
  fs::create_directory_symlink(own.parent_path(), tmp_ / "linked");
  EXPECT_TRUE(exe_is_in_folder(tmp_ / "linked"));
  EXPECT_TRUE(exe_is_in_folder(tmp_ / "linked/"));
  // A link to the running program is it.
  const Paths p = paths();
  fs::create_directories(p.dir);
  fs::create_symlink(own, p.dir / "kvx-launcher");
  EXPECT_TRUE(is_installed_copy(p));
}

// ---- Copying the program ----------------------------------------------------

TEST(CopyLauncherLinux, TheCopyIsExecutable) {
  TempDir tmp;
  const fs::path source = tmp / "source", target = tmp / "dir/kvx-launcher";
  write_file(source, "new program");
  ::chmod(source.c_str(), 0755);
  fs::create_directories(target.parent_path());
  ASSERT_TRUE(copy_launcher_exe(source, target));
  EXPECT_EQ(::access(target.c_str(), X_OK), 0);
  write_file(target, "older program");
  ::chmod(target.c_str(), 0444);
  ASSERT_TRUE(copy_launcher_exe(source, target));
  EXPECT_EQ(::access(target.c_str(), X_OK), 0);
}

// ---- The delayed removal ----------------------------------------------------

TEST_F(EngineSelfDesktop, DelayedRemovalWaitsThenRemovesFolderAndEmptyParent) {
  const fs::path parent = tmp_ / "maker";
  const fs::path folder = parent / "KVX Launcher";
  fill_launcher_folder(folder);
  fs::create_directories(folder / "deep/er");
  const auto scheduled = std::chrono::steady_clock::now();
  schedule_self_delete(folder, 300ms);
  EXPECT_TRUE(wait_gone(folder));
  EXPECT_GE(std::chrono::steady_clock::now() - scheduled, 300ms) << "removed before the wait";
  EXPECT_TRUE(wait_gone(parent));

  // A link in the folder's place goes, never what it points to, even when
  // named with a trailing separator.
  write_file(tmp_ / "real/file", "stays");
  fs::create_directories(parent);
  fs::create_directory_symlink(tmp_ / "real", folder);
  schedule_self_delete(folder.string() + "/", 0ms);
  EXPECT_TRUE(wait_gone(folder));
  EXPECT_EQ(read_file(tmp_ / "real/file"), "stays");

  // A parent that holds anything else stays.
  fill_launcher_folder(folder);
  write_file(parent / "other", "stays");
  schedule_self_delete(folder, 0ms);
  EXPECT_TRUE(wait_gone(folder));
  ASSERT_TRUE(wait_removals_ended(tmp_.path()));
  EXPECT_EQ(read_file(parent / "other"), "stays");
}

TEST_F(EngineSelfDesktop, DelayedRemovalTakesNamesAsTheyAre) {
  // Names that would run commands, expand variables or pass for options if
  // they were ever put into the command's text.
  ScopedEnv sandbox("KVX_TEST_SANDBOX", tmp_.path().string());
  const fs::path t = tmp_ / "t";
  write_file(t / "decoy/file", "stays");
  const std::vector<fs::path> names = {
      "with space",
      "quote\"d",
      "it's",
      "$HOME",
      "${HOME}",
      "-rf",
      "--",
      "*",
      "new\nline",
      fs::path("$(touch $KVX_TEST_SANDBOX") / "pwned1)",
      fs::path("`touch $KVX_TEST_SANDBOX") / "pwned2`",
      fs::path("'; touch $KVX_TEST_SANDBOX") / "pwned3; '",
      fs::path("\"; touch $KVX_TEST_SANDBOX") / "pwned4; \"",
      fs::path("& touch $KVX_TEST_SANDBOX") / "pwned5 & ",
  };
  for (const auto& name : names) {
    SCOPED_TRACE(name.string());
    write_file(t / name / "inside", "x");
    schedule_self_delete(t / name, 0ms);
    EXPECT_TRUE(wait_gone(t / name));
  }
  EXPECT_EQ(read_file(t / "decoy/file"), "stays");
  EXPECT_EQ(fs::is_directory(tmp_ / "home/Desktop"), true);
  for (const auto& e : fs::directory_iterator(tmp_.path()))
    EXPECT_THAT(e.path().filename().string(), ::testing::Not(::testing::StartsWith("pwned")));

  // A relative name is taken from the current folder, never as an option.
  const fs::path cwd = fs::current_path();
  fs::current_path(t);
  write_file(t / "-x y" / "inside", "x");
  schedule_self_delete("-x y", 0ms);
  fs::current_path(cwd);
  EXPECT_TRUE(wait_gone(t / "-x y"));
  EXPECT_EQ(read_file(t / "decoy/file"), "stays");
}

TEST_F(EngineSelfDesktop, ProtectedFoldersAreNeverRemoved) {
  ScopedEnv documents("XDG_DOCUMENTS_DIR", (tmp_ / "docs").string());
  fs::create_directories(tmp_ / "docs");
  fs::create_directory_symlink(tmp_ / "home", tmp_ / "home-link");

  struct Case {
    fs::path folder;
    bool may_remove;
  };
  const Case cases[] = {
      {"/", false},
      {"/usr", false},
      {"/usr/", false},
      {"/etc/../usr", false},
      {"/home", false},
      {tmp_ / "home", false},
      {tmp_ / "home/", false},
      {tmp_ / "home/Desktop", false},
      {tmp_ / "home/.local/share", false},
      {tmp_ / "home/.config", false},
      {tmp_ / "data", false},    // XDG_DATA_HOME
      {tmp_ / "config", false},  // XDG_CONFIG_HOME
      {tmp_ / "docs", false},    // an XDG user folder
      {tmp_.path(), false},      // holds the home folder
      {tmp_ / "home-link", false},
      {tmp_ / "home/KVX Launcher", true},
      {tmp_ / "data/Tarnwick", true},
      {tmp_ / "data/Tarnwick/KVX Launcher", true},
      {tmp_ / "base/KVX Launcher", true},
  };
  for (const Case& c : cases) EXPECT_EQ(folder_may_be_removed(c.folder), c.may_remove) << c.folder;

  // The home folder and a user folder are refused outright; a data folder
  // right inside the home folder goes, the home folder stays though empty.
  LogCapture log;
  write_file(tmp_ / "docs/letter.txt", "mine");
  fs::remove_all(tmp_ / "home/Desktop");
  write_file(tmp_ / "home/KVX Launcher/settings.json", "{}");
  schedule_self_delete(tmp_ / "home", 0ms);
  schedule_self_delete(tmp_ / "docs", 0ms);
  schedule_self_delete(tmp_ / "home/KVX Launcher", 0ms);
  EXPECT_TRUE(wait_gone(tmp_ / "home/KVX Launcher"));
  ASSERT_TRUE(wait_removals_ended(tmp_.path()));
  EXPECT_TRUE(fs::is_directory(tmp_ / "home"));
  EXPECT_EQ(read_file(tmp_ / "docs/letter.txt"), "mine");
  for (const fs::path& refused : {tmp_ / "home", tmp_ / "docs"})
    EXPECT_TRUE(log.has("WARN [kvx_launcher::engine] cannot schedule removal of " +
                        refused.string() + ": a root, system or user folder is never removed"));
}

TEST_F(EngineSelfDesktop, UninstallWithADataFolderThatIsTheHomeFolderLeavesItAlone) {
  // KVX_LAUNCHER_HOME pointed so that the data folder is the home folder.
  ScopedEnv launcher_home("KVX_LAUNCHER_HOME", (tmp_ / "u").string());
  ScopedEnv home("HOME", (tmp_ / "u/KVX Launcher").string());
  const Paths p = paths();
  fill_launcher_folder(p.dir);
  write_file(p.dir / "Documents/letter.txt", "mine");
  write_file(p.dir / "kvx-launcher", "program");

  LogCapture log;
  ASSERT_TRUE(uninstall_self(p, kFastUninstall));
  ASSERT_TRUE(wait_removals_ended(tmp_.path()));
  EXPECT_EQ(read_file(p.dir / "Documents/letter.txt"), "mine");
  EXPECT_FALSE(present(p.dir / "settings.json"));  // the launcher's own files go
  EXPECT_FALSE(present(p.dir / "kvx-launcher"));
  EXPECT_TRUE(log.has("WARN [kvx_launcher::engine] cannot schedule removal of " + p.dir.string() +
                      ": a root, system or user folder is never removed"));
}

}  // namespace
}  // namespace kvx
