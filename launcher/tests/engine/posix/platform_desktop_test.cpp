// The Linux build's own side of the launcher's registrations: the emulated
// registry's file, the applications menu's folder from XDG, and shortcuts
// as desktop entries.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "launcher/src/engine/platform.hpp"
#include "sys/src/registry.hpp"
#include "testing/isolated_user.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using sys::RegRoot;
using testing::ScopedEnv;

// GoogleTest builds a new fixture for each test, so no test sees the registry, menu or icons
// another one wrote.
class PlatformLinux : public ::testing::Test {
 protected:
  testing::IsolatedUser dir;
};

TEST_F(PlatformLinux, WritersReportARegistryThatCannotBeWritten) {
  // The file is damaged by its content, not by its permissions, so the failure does not depend on
  // which user runs the test.
  auto file = sys::registry_file(RegRoot::CurrentUser);
  ASSERT_TRUE(file.has_value());
  testing::write_file(*file, "{damaged");

  auto autostart = set_autostart(true, "/data");
  ASSERT_FALSE(autostart.has_value());
  EXPECT_EQ(autostart.error().message(), "cannot open the autostart registry key");
  auto links = register_links("/data");
  ASSERT_FALSE(links.has_value());
  EXPECT_EQ(links.error().message(), "cannot register the kvx:// links");
  EXPECT_FALSE(write_uninstall_entry("/data/kvx-launcher", "/data").has_value());
  // The three failed writers must leave the file byte for byte as it was. Starting over with an
  // empty registry would lose whatever the damaged file still holds.
  EXPECT_EQ(testing::read_file(*file), "{damaged");
  // Readers fall back instead.
  EXPECT_FALSE(system_uses_light_theme());
  // An unreadable registry gives an empty list here, not an error, so a caller cannot tell it from
  // one without entries.
  EXPECT_TRUE(scan_uninstall_entries().empty());
}

TEST_F(PlatformLinux, StartMenuFolderIsTheMakersFolderOfTheApplicationsMenu) {
  {
    // The block ends this override before the next one of the same variable begins.
    ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    EXPECT_EQ(start_menu_folder(), dir / "data" / "applications" / "Tarnwick");
  }
  // Without XDG_DATA_HOME the XDG default below the home folder applies, so HOME has to point into
  // the temporary folder too.
  ScopedEnv data("XDG_DATA_HOME", std::nullopt);
  ScopedEnv home("HOME", (dir / "home").string());
  EXPECT_EQ(start_menu_folder(), dir / "home" / ".local/share/applications/Tarnwick");
  EXPECT_EQ(shortcut_file_name(), "KVX Launcher.desktop");
}

TEST_F(PlatformLinux, ShortcutStartsTheProgramInTheDataFolder) {
  // The space in the name matters for the entry: Exec has to quote the path, while Path takes the
  // rest of its line as it is.
  const fs::path folder = dir / "KVX Launcher";
  const fs::path target = folder / "kvx-launcher";
  testing::write_file(target, "program");
  const fs::path link = dir / "menu" / "Tarnwick" / shortcut_file_name();

  ASSERT_TRUE(create_shortcut(link, target, folder).has_value());
  const std::string expected =
      "[Desktop Entry]\n"
      "Version=1.0\n"
      "Type=Application\n"
      "Name=KVX Launcher\n"
      "Comment=Install, update and open the apps Tarnwick publishes\n"
      "Exec=\"" +
      target.string() +
      "\"\n"
      "Path=" +
      folder.string() +
      "\n"
      "Terminal=false\n"
      "Icon=kvx-launcher\n"
      "StartupWMClass=kvx-launcher\n"
      "Categories=System;PackageManager;\n";
  // The whole text is compared, so a new key or another order of the keys has to be changed here
  // as well.
  EXPECT_EQ(testing::read_file(link), expected);
  // The icon it names is in the user's icon theme.
  EXPECT_TRUE(fs::exists(dir / "data/icons/hicolor/48x48/apps/kvx-launcher.png"));
  struct stat st {};
  ASSERT_EQ(stat(link.c_str(), &st), 0);
  // Some desktops start an entry from a folder only if its file is executable.
  EXPECT_TRUE(st.st_mode & S_IXUSR);

  // Written again over an older file, it replaces it whole.
  testing::write_file(link, std::string(4096, 'x'));
  // The old content is longer than the entry, so writing without truncating would leave a tail of
  // x characters behind.
  ASSERT_TRUE(create_shortcut(link, target, folder).has_value());
  EXPECT_EQ(testing::read_file(link), expected);
}

TEST_F(PlatformLinux, ShortcutPathsCannotChangeTheEntry) {
  // A folder name may hold anything a desktop entry would read as syntax.
  const fs::path folder = dir / "a $HOME `x` \"q\" 100% back\\slash\nExec=evil";
  const fs::path target = folder / "kvx-launcher";
  testing::write_file(target, "program");
  const fs::path link = dir / "KVX Launcher.desktop";
  ASSERT_TRUE(create_shortcut(link, target, folder).has_value());

  std::string text = testing::read_file(link);
  const std::string d = dir.path().string();
  // Exec is escaped twice: quoting puts a backslash before $, backquote, double quote and
  // backslash, then the entry's string rule doubles every backslash. In the file $ thus becomes
  // two backslashes and $, and one backslash becomes four. A percent sign is doubled because a
  // single one starts a field code such as %u.
  EXPECT_THAT(text, ::testing::HasSubstr("\nExec=\"" + d +
                                         "/a \\\\$HOME \\\\`x\\\\` \\\\\"q\\\\\" 100%% "
                                         "back\\\\\\\\slash\\nExec=evil/kvx-launcher\"\n"));
  // Path is a plain string without quoting, so only the backslash and the line break are escaped;
  // $, quotes and % stay as they are.
  EXPECT_THAT(text, ::testing::HasSubstr("\nPath=" + d +
                                         "/a $HOME `x` \"q\" 100% back\\\\slash\\nExec=evil\n"));
  // One line per key: the line break in the name did not start a key.
  size_t exec_lines = 0;
  // The pattern starts with a real line break, so the escaped one inside the folder's name does
  // not match. Searching on from at + 1 keeps a hit from being counted twice.
  for (size_t at = text.find("\nExec="); at != std::string::npos; at = text.find("\nExec=", at + 1))
    ++exec_lines;
  EXPECT_EQ(exec_lines, 1u);
}

TEST_F(PlatformLinux, ShortcutErrors) {
  const fs::path link = dir / "menu" / "KVX Launcher.desktop";
  auto missing = create_shortcut(link, dir / "missing" / "kvx-launcher", dir.path());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "cannot create shortcut");
  EXPECT_THAT(missing.error().cause()->message(), ::testing::HasSubstr("(os error 2)"));
  // The target is checked before the link's folder is made, so a failed call leaves no empty menu
  // folder behind.
  EXPECT_FALSE(fs::exists(dir / "menu"));

  const fs::path target = dir / "kvx-launcher";
  testing::write_file(target, "program");
  testing::write_file(dir / "file", "");
  // A regular file stands where the link's parent folder should be, so the folder cannot be made.
  auto no_folder = create_shortcut(dir / "file" / "KVX Launcher.desktop", target, dir.path());
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_EQ(no_folder.error().cause(), nullptr);  // the system's error alone

  // Here the parent exists, but a folder already has the shortcut's own name, so the failure comes
  // only when the file is written.
  fs::create_directories(dir / "taken" / "KVX Launcher.desktop");
  auto unwritable = create_shortcut(dir / "taken" / "KVX Launcher.desktop", target, dir.path());
  ASSERT_FALSE(unwritable.has_value());
  EXPECT_EQ(unwritable.error().message(), "cannot write shortcut");
}

TEST_F(PlatformLinux, AFolderShortcutOpensTheFolder) {
  const fs::path link = dir / "Folder.desktop";
  fs::create_directories(dir / "my data");
  // The same call makes a different kind of entry when the target is a folder: a link with a file
  // URL, in which the space becomes %20, and no command to run.
  ASSERT_TRUE(create_shortcut(link, dir / "my data", dir.path()).has_value());
  std::string text = testing::read_file(link);
  EXPECT_THAT(text, ::testing::HasSubstr("\nType=Link\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("\nURL=file://" + dir.path().string() + "/my%20data\n"));
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("Exec=")));
}

}  // namespace
}  // namespace kvx
