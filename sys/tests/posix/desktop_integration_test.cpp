/*
 * Checks what the desktop integration leaves in a user's folders: .desktop files, the default
 * handler in mimeapps.list, theme icons and the matching registry values. The first test edits
 * text alone with with_default_handler; the others call the writing and removing functions and
 * read the results back below the config and data folders of the fixture's IsolatedUser. Removal
 * is checked as closely as writing: entries of other programs must survive, while files and
 * folders that become empty must go. The scheme test also needs xdg-mime on the machine.
 */
#include "sys/src/desktop_integration.hpp"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sys/src/registry.hpp"
#include "sys/src/shortcut.hpp"
#include "sys/src/spawn.hpp"
#include "testing/desktop_entries.hpp"
#include "testing/isolated_user.hpp"
#include "testing/temp_dir.hpp"

namespace kvx::sys {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::read_file;
using testing::write_file;

// with_default_handler takes the old text of the file and returns the new one: an id sets the
// handler, none removes it. The last argument names the entry that a removal may take away, which
// is why a default of other.desktop survives.
TEST(MimeAppsList, DefaultHandlerLinesKeepEverythingElse) {
  struct Case {
    const char* name;
    std::string before;
    std::optional<std::string> id;  // none: removed
    std::string after;
  };
  const std::string other_group = "[Added Associations]\ntext/plain=editor.desktop;\n";
  // In the replacement case old.desktop becomes kvx.desktop on its own line, and the later line
  // with older.desktop is dropped although it lacks the closing semicolon. A new group is set off
  // from earlier text by a blank line, and removing the emptied group takes that blank line too,
  // so adding and removing give back the same text.
  const Case cases[] = {
      {"new file", "", "kvx.desktop",
       "[Default Applications]\nx-scheme-handler/kvx=kvx.desktop;\n"},
      {"group added after other groups", other_group, "kvx.desktop",
       other_group + "\n[Default Applications]\nx-scheme-handler/kvx=kvx.desktop;\n"},
      {"appended to the group, before the blank line and the next group",
       "[Default Applications]\n# mine\ntext/html=web.desktop;\n\n" + other_group, "kvx.desktop",
       "[Default Applications]\n# mine\ntext/html=web.desktop;\nx-scheme-handler/kvx=kvx.desktop;\n"
       "\n" +
           other_group},
      {"an earlier handler replaced in place, duplicates dropped",
       "[Default Applications]\nx-scheme-handler/kvx=old.desktop;\ntext/html=web.desktop;\n"
       "x-scheme-handler/kvx=older.desktop\n",
       "kvx.desktop",
       "[Default Applications]\nx-scheme-handler/kvx=kvx.desktop;\ntext/html=web.desktop;\n"},
      {"the same type in another group is not the default",
       "[Added Associations]\nx-scheme-handler/kvx=other.desktop;\n", "kvx.desktop",
       "[Added Associations]\nx-scheme-handler/kvx=other.desktop;\n\n[Default Applications]\n"
       "x-scheme-handler/kvx=kvx.desktop;\n"},
      {"removed, others kept",
       "[Default Applications]\ntext/html=web.desktop;\nx-scheme-handler/kvx=kvx.desktop;\n",
       std::nullopt, "[Default Applications]\ntext/html=web.desktop;\n"},
      {"another program's default is left",
       "[Default Applications]\nx-scheme-handler/kvx=other.desktop;\n", std::nullopt,
       "[Default Applications]\nx-scheme-handler/kvx=other.desktop;\n"},
      {"an emptied group goes",
       other_group + "\n[Default Applications]\nx-scheme-handler/kvx=kvx.desktop;\n", std::nullopt,
       other_group},
      {"an emptied file is empty", "[Default Applications]\nx-scheme-handler/kvx=kvx.desktop;\n",
       std::nullopt, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(with_default_handler(c.before, "x-scheme-handler/kvx", c.id, "kvx.desktop"), c.after)
        << c.name;
}

// gtest builds a new fixture object for each test, so every test starts with its own IsolatedUser.
class DesktopIntegration : public ::testing::Test {
 protected:
  testing::IsolatedUser user_;
};

TEST_F(DesktopIntegration, EveryEntryKindIsValidForTheDesktop) {
  Shortcut program;
  // The space, the dollar sign and the quotes are all reserved characters in an Exec line, so the
  // path has to be quoted and escaped to pass the check below.
  program.target = user_ / "my app $1 \"x\"/kvx-launcher";
  program.working_dir = user_ / "my app $1 \"x\"";
  program.icon_location = "kvx-launcher";
  program.name = "KVX Launcher";
  // The semicolon is ordinary text in a comment, while in Categories it separates the items.
  program.comment = "Install; update and open";
  program.startup_wm_class = "kvx-launcher";
  program.categories = {"System", "PackageManager"};
  Shortcut folder;
  folder.target = user_ / "my data";
  folder.target_is_folder = true;
  folder.icon_location = "folder";
  folder.name = "Data";
  for (const Shortcut* s : {&program, &folder}) {
    const fs::path file = user_ / (s->name + ".desktop");
    ASSERT_TRUE(write_shortcut(file, *s));
    // An empty string means that no fault was found; otherwise the entry's text is printed with
    // the failure.
    EXPECT_EQ(testing::desktop_entry_faults(file), "") << read_file(file);
  }
  EXPECT_THAT(read_file(user_ / "KVX Launcher.desktop"),
              HasSubstr("\nStartupWMClass=kvx-launcher\nCategories=System;PackageManager;\n"));

  AutostartEntry autostart{
      "KVX Launcher", user_ / "kvx-launcher", {"--tray"}, "Helper", "kvx-launcher"};
  ASSERT_TRUE(write_autostart_entry(autostart));
  const fs::path autostart_file = user_ / "config/autostart/KVX Launcher.desktop";
  EXPECT_EQ(autostart_entry_path("KVX Launcher"), autostart_file);
  // The program path is quoted and the plain argument stands bare. The newlines at both ends make
  // this match a whole line, so nothing may follow --tray.
  EXPECT_THAT(read_file(autostart_file),
              HasSubstr("\nExec=\"" + (user_ / "kvx-launcher").string() + "\" --tray\n"));
  EXPECT_EQ(testing::desktop_entry_faults(autostart_file), "");

  SchemeHandler handler{"kvx",          "kvx-links.desktop",    "KVX Launcher", "Links",
                        "kvx-launcher", user_ / "kvx-launcher", {"--url"}};
  ASSERT_TRUE(register_scheme_handler(handler));
  const fs::path handler_file = user_ / "data/applications/kvx-links.desktop";
  const std::string text = read_file(handler_file);
  // The desktop replaces %u with the link it opens, so it has to come after the handler's own
  // --url.
  EXPECT_THAT(text, HasSubstr("\nExec=\"" + (user_ / "kvx-launcher").string() + "\" --url %u\n"));
  EXPECT_THAT(text, HasSubstr("\nMimeType=x-scheme-handler/kvx;\n"));
  // Keeps the entry out of the application menus; it exists only to open links.
  EXPECT_THAT(text, HasSubstr("\nNoDisplay=true\n"));
  EXPECT_EQ(testing::desktop_entry_faults(handler_file), "");
}

TEST_F(DesktopIntegration, SchemeHandlerIsTheDesktopsDefaultUntilRemoved) {
  // Registration has to add to a list the user already has, and removal has to give back exactly
  // this text.
  const std::string mine = "[Default Applications]\ntext/html=web.desktop;\n";
  write_file(user_ / "config/mimeapps.list", mine);
  SchemeHandler handler{"kvx",          "kvx-links.desktop",    "KVX Launcher", "Links",
                        "kvx-launcher", user_ / "kvx-launcher", {"--url"}};
  ASSERT_TRUE(register_scheme_handler(handler));
  EXPECT_EQ(read_file(user_ / "config/mimeapps.list"),
            mine + "x-scheme-handler/kvx=kvx-links.desktop;\n");
  // The desktop's own tools agree: the database lists the entry for the
  // scheme, and xdg-mime names it as the default.
  EXPECT_THAT(read_file(user_ / "data/applications/mimeinfo.cache"),
              HasSubstr("x-scheme-handler/kvx=kvx-links.desktop;"));
  auto query = run_captured("xdg-mime", {"query", "default", "x-scheme-handler/kvx"});
  ASSERT_TRUE(query);
  EXPECT_EQ(query->output, "kvx-links.desktop\n");

  // Three places have to be undone: the default in mimeapps.list, the entry file and the scheme's
  // line in mimeinfo.cache. If one stayed, the desktop could still name a handler whose entry is
  // gone.
  unregister_scheme_handler("kvx", "kvx-links.desktop");
  EXPECT_EQ(read_file(user_ / "config/mimeapps.list"), mine);
  EXPECT_FALSE(fs::exists(user_ / "data/applications/kvx-links.desktop"));
  EXPECT_THAT(read_file(user_ / "data/applications/mimeinfo.cache"),
              ::testing::Not(HasSubstr("x-scheme-handler/kvx")));

  // A file that held only this default goes with it.
  ASSERT_TRUE(register_scheme_handler(handler));
  // Without this the text/html line would keep the list alive. The next registration meets an
  // existing entry file and has to create the list anew.
  fs::remove(user_ / "config/mimeapps.list");
  ASSERT_TRUE(register_scheme_handler(handler));
  unregister_scheme_handler("kvx", "kvx-links.desktop");
  EXPECT_FALSE(fs::exists(user_ / "config/mimeapps.list"));
}

TEST_F(DesktopIntegration, IconsGoIntoTheUsersThemeAndLeaveNoFolders) {
  // Another program's icon, which must keep its own size folder alive when the launcher's icons
  // are removed.
  write_file(user_ / "data/icons/hicolor/48x48/apps/other.png", "other");
  std::vector<IconPicture> pictures;
  // Four bytes are no complete PNG, so the test also shows that pictures are stored as given and
  // not decoded.
  for (uint32_t size : kIconThemeSizes) pictures.push_back({size, {0x89, 'P', 'N', 'G'}});
  ASSERT_TRUE(write_theme_icon("kvx-launcher", pictures));
  for (uint32_t size : kIconThemeSizes) {
    const fs::path file = user_ / "data/icons/hicolor" /
                          (std::to_string(size) + "x" + std::to_string(size)) /
                          "apps/kvx-launcher.png";
    EXPECT_EQ(read_file(file), "\x89PNG") << file;
  }
  // A name with path parts would lead out of the apps folder, so it is refused.
  EXPECT_FALSE(write_theme_icon("../evil", pictures));

  remove_theme_icon("kvx-launcher");
  std::vector<std::string> left;
  // Folders are collected as well as files, so an empty size folder left behind would fail the
  // comparison. The order of iteration is unspecified, hence the sort.
  for (const auto& e : fs::recursive_directory_iterator(user_ / "data"))
    left.push_back(fs::relative(e.path(), user_ / "data").string());
  std::sort(left.begin(), left.end());
  EXPECT_THAT(left, ::testing::ElementsAre("icons", "icons/hicolor", "icons/hicolor/48x48",
                                           "icons/hicolor/48x48/apps",
                                           "icons/hicolor/48x48/apps/other.png"));
}

TEST_F(DesktopIntegration, AutostartEntryRemovalLeavesOtherEntries) {
  write_file(user_ / "config/autostart/other.desktop", "[Desktop Entry]\n");
  ASSERT_TRUE(write_autostart_entry({"KVX Launcher", user_ / "kvx-launcher", {"--tray"}, "", ""}));
  ASSERT_TRUE(remove_autostart_entry("KVX Launcher"));
  ASSERT_TRUE(remove_autostart_entry("KVX Launcher"));  // absent counts as removed
  EXPECT_FALSE(fs::exists(user_ / "config/autostart/KVX Launcher.desktop"));
  EXPECT_TRUE(fs::exists(user_ / "config/autostart/other.desktop"));
  // While other.desktop existed the autostart folder had to stay; with it gone, removing the
  // launcher's entry must take the folder too.
  fs::remove(user_ / "config/autostart/other.desktop");
  ASSERT_TRUE(write_autostart_entry({"KVX Launcher", user_ / "kvx-launcher", {"--tray"}, "", ""}));
  ASSERT_TRUE(remove_autostart_entry("KVX Launcher"));
  EXPECT_FALSE(fs::exists(user_ / "config/autostart"));
}

// The registry keeps the values Windows reads beside the desktop's files;
// neither half is left alone when the other cannot be written.
TEST_F(DesktopIntegration, RegistryValuesGoWithTheFiles) {
  const std::string run = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  // The space in the folder name makes the quotes around the program necessary in both registry
  // commands below.
  const fs::path program = user_ / "Ann Lee" / "kvx-launcher";
  ASSERT_TRUE(write_autostart_entry({"KVX Launcher", program, {"--tray"}, "", ""}));
  // The outer result tells whether the registry could be read and is dereferenced here; the inner
  // one is nullopt when the value does not exist.
  EXPECT_EQ(*query_value(RegRoot::CurrentUser, run, "KVX Launcher"),
            RegValue::sz("\"" + program.string() + "\" --tray"));
  ASSERT_TRUE(remove_autostart_entry("KVX Launcher"));
  EXPECT_EQ(*query_value(RegRoot::CurrentUser, run, "KVX Launcher"), std::nullopt);

  SchemeHandler handler{"kvx", "kvx-links.desktop", "KVX Launcher", "", "", program, {"--url"}};
  ASSERT_TRUE(register_scheme_handler(handler));
  // The empty name reads the key's default value, which is the command Windows runs for the
  // scheme. Its placeholder for the link is %1, where the .desktop file has %u.
  EXPECT_EQ(*query_value(RegRoot::CurrentUser, "Software\\Classes\\kvx\\shell\\open\\command", ""),
            RegValue::sz("\"" + program.string() + "\" --url \"%1\""));
  unregister_scheme_handler("kvx", "kvx-links.desktop");
  // The whole kvx key has to be gone, not just the command below it.
  EXPECT_FALSE(open_key(RegRoot::CurrentUser, "Software\\Classes\\kvx")->has_value());

  // A registry that cannot be written takes the autostart file back.
  write_file(*registry_file(RegRoot::CurrentUser), "{damaged");
  // The damaged text makes the registry half fail, and one false result stands for both halves.
  EXPECT_FALSE(write_autostart_entry({"KVX Launcher", program, {"--tray"}, "", ""}));
  EXPECT_FALSE(fs::exists(user_ / "config/autostart/KVX Launcher.desktop"));
}

}  // namespace
}  // namespace kvx::sys
