#include "launcher/src/engine/engine_self.hpp"

#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

#include "base/src/path_text.hpp"
#include "launcher/src/foundation/paths.hpp"
#include "launcher/tests/engine/launcher_folder.hpp"
#include "sys/src/process.hpp"
#include "sys/src/spawn.hpp"
#include "testing/isolated_user.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_program.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using engine_testing::fill_launcher_folder;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// A user of its own, the launcher's data folder below KVX_LAUNCHER_HOME.
class EngineSelfTest : public ::testing::Test {
 protected:
  Paths paths() const { return launcher_paths(); }

  testing::IsolatedUser tmp_;
};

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
