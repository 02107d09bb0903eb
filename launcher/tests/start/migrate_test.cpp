/*
 * Checks how the data of an old launcher folder is taken over into the current data folder, using
 * real files under a test user. The fixture supplies both folders and short waits; a typical test
 * writes files into the old folder, runs migrate_old_folder, then compares its messages with what
 * is on disk. The cases go from nothing to move, through a merge with newer files and the
 * registration of the installed copy, to a held lock and folders that must stay untouched. The
 * last test calls move_entry directly, without the fixture.
 */
#include "launcher/src/start/migrate.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/src/path_text.hpp"
#include "launcher/src/engine/platform_locks.hpp"
#include "sys/src/process.hpp"
#include "sys/src/registry.hpp"
#include "testing/isolated_user.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

class MigrateTest : public ::testing::Test {
 protected:
  // Must stay declared before paths_: members are initialised in this order, so launcher_paths()
  // runs with the test user already in place.
  testing::IsolatedUser user_;
  Paths paths_ = launcher_paths();
  MigrationWaits short_waits_{std::chrono::milliseconds(300), std::chrono::milliseconds(20)};

  fs::path old(std::string_view name) const { return paths_.legacy_dir / name; }
  fs::path dir(std::string_view name) const { return paths_.dir / name; }
  // Compares whole messages; a matching beginning or part is not enough.
  bool has(const MigrationOutcome& o, const std::string& m) const {
    return std::find(o.messages.begin(), o.messages.end(), m) != o.messages.end();
  }
};

TEST_F(MigrateTest, NoOldFolderDoesNothing) {
  auto r = migrate_old_folder(paths_, short_waits_);
  ASSERT_TRUE(r) << r.error().chain_text();
  EXPECT_TRUE(r->messages.empty());
  EXPECT_FALSE(r->moved);
  EXPECT_FALSE(fs::exists(dir("migrate.lock")));
}

TEST_F(MigrateTest, MovesDataKeepsNewerCopiesAndRemovesTheOldFolder) {
  write_file(old("settings.json"), "old settings");
  write_file(old("state.json"), "old state");
  write_file(old("schedule.txt"), "old schedule");
  write_file(old("cache/icons/a.png"), "a");
  write_file(old("cache/media/b.png"), "b");
  write_file(dir("schedule.txt"), "new schedule");
  // Makes cache and cache/icons exist on both sides, so their contents are merged one by one.
  // cache/media exists only in the old folder and therefore moves as one entry, whatever it holds.
  write_file(dir("cache/icons/c.png"), "c");
  // Never moved: executables, replaced copies, locks, self-delete leftovers.
  for (std::string_view name : {kLauncherExeName, std::string_view("Tool.EXE"), kLauncherOldExeName,
                                std::string_view("tray.lock"), std::string_view("launcher.lock"),
                                std::string_view(".__selfdelete__x")})
    write_file(old(name), "x");

  auto r = migrate_old_folder(paths_, short_waits_);
  ASSERT_TRUE(r) << r.error().chain_text();
  // Stays false although four entries went over, so the messages, not this flag, show that data
  // was moved.
  EXPECT_FALSE(r->moved);
  // settings.json, state.json, and inside the merged cache: icons/a.png and media.
  EXPECT_TRUE(has(*r, "moved 4 entries from " + path_to_utf8(paths_.legacy_dir) + " to " +
                          path_to_utf8(paths_.dir)))
      << ::testing::PrintToString(r->messages);
  EXPECT_TRUE(
      has(*r, path_to_utf8(dir("schedule.txt")) + " already existed – the old copy was dropped"));
  EXPECT_TRUE(has(*r, "removing the old launcher folder " + path_to_utf8(paths_.legacy_dir)));
  EXPECT_EQ(read_file(dir("settings.json")), "old settings");
  EXPECT_EQ(read_file(dir("schedule.txt")), "new schedule");
  EXPECT_EQ(read_file(dir("cache/icons/a.png")), "a");
  EXPECT_EQ(read_file(dir("cache/icons/c.png")), "c");
  EXPECT_EQ(read_file(dir("cache/media/b.png")), "b");
  for (std::string_view name :
       {std::string_view("Tool.EXE"), std::string_view("tray.lock"), kLauncherOldExeName})
    EXPECT_FALSE(fs::exists(dir(name)));
  // The old executable was not moved: the data folder got a copy of the
  // running program instead.
  EXPECT_NE(read_file(dir(kLauncherExeName)), "x");
  // The files that are never moved were still in the old folder, so they are deleted together with
  // it.
  EXPECT_FALSE(fs::exists(paths_.legacy_dir));
}

TEST_F(MigrateTest, AnOldExecutableGetsAnInstalledCopyAndRegistrations) {
  write_file(old("settings.json"), "s");
  write_file(old(kLauncherExeName), "old program");
  auto r = migrate_old_folder(paths_, short_waits_);
  ASSERT_TRUE(r) << r.error().chain_text();
  // The running program (this test) became the installed copy.
  EXPECT_EQ(read_file(dir(kLauncherExeName)), read_file(sys::current_exe_path()));
  const std::string pointed_to = "pointed to " + path_to_utf8(dir(kLauncherExeName));
  // Only the start of the message is compared, so has() does not fit here; further text may follow
  // the first registration named.
  bool pointed = std::any_of(r->messages.begin(), r->messages.end(), [&](const std::string& m) {
    return m.rfind(pointed_to + ": Installed apps entry", 0) == 0;
  });
  EXPECT_TRUE(pointed) << ::testing::PrintToString(r->messages);
  auto entry = sys::query_value(
      sys::RegRoot::CurrentUser,
      "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KVX.Launcher", "DisplayName");
  // The outer result says whether the query worked, the inner one whether the value exists.
  ASSERT_TRUE(entry && *entry);
  EXPECT_FALSE(fs::exists(paths_.legacy_dir));
}

TEST_F(MigrateTest, ALockedMoveWaitsThenFails) {
  write_file(old("settings.json"), "s");
  // The lock has to be held until the migration returns, so the result is kept in a variable that
  // lives to the end of the test.
  auto held = try_lock_file(paths_.dir, dir("migrate.lock"));
  ASSERT_TRUE(held && *held);
  auto r = migrate_old_folder(paths_, short_waits_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), dir("migrate.lock").string() + " stays locked");
  EXPECT_TRUE(fs::exists(old("settings.json")));  // nothing moved
}

TEST_F(MigrateTest, AFolderTheLauncherDidNotWriteIsLeftAlone) {
  // A folder holding only an unknown file counts as success with no messages, not as an error.
  write_file(old("notes.txt"), "someone else's");
  auto r = migrate_old_folder(paths_, short_waits_);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->messages.empty());
  EXPECT_EQ(read_file(old("notes.txt")), "someone else's");
}

TEST_F(MigrateTest, NestedFoldersAreNeverMoved) {
  // The old folder inside the data folder, or the same folder: nothing moves.
  Paths inside{paths_.dir, paths_.dir / "Launcher"};
  write_file(inside.legacy_dir / "settings.json", "s");
  auto r = migrate_old_folder(inside, short_waits_);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->messages.empty());
  EXPECT_TRUE(fs::exists(inside.legacy_dir / "settings.json"));

  // The same folder spelled differently: the two paths are unequal as text, so a plain comparison
  // would not recognise them.
  Paths same{paths_.dir, paths_.dir / "."};
  r = migrate_old_folder(same, short_waits_);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->messages.empty());
}

TEST(MoveEntry, AFolderMovesWholeAndCountsOnce) {
  testing::TempDir a;
  write_file(a / "src/f.txt", "content");
  MoveReport report;
  ASSERT_TRUE(move_entry(a / "src", a / "dst", report));
  // The target does not exist yet, so the folder counts as one entry and its file is not counted
  // separately.
  EXPECT_EQ(report.moved_count, 1u);
  EXPECT_EQ(read_file(a / "dst/f.txt"), "content");
  EXPECT_FALSE(fs::exists(a / "src"));
}

}  // namespace
}  // namespace kvx
