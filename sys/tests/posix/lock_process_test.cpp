// The lock between processes on Linux (fork, a started program).
#include "sys/src/lock.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace kvx::sys {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Gives nullopt both when the lock is held elsewhere and when the attempt fails, but only a failed
// attempt is recorded as a test failure.
std::optional<FileLock> acquire(const fs::path& p) {
  auto r = FileLock::try_acquire(p);
  EXPECT_TRUE(r.has_value()) << r.error().message();
  return r ? std::move(*r) : std::nullopt;
}

TEST(FileLock, AnotherProcessSeesItHeld) {
  TempDir dir;
  fs::path file = dir / "tray.lock";
  auto held = acquire(file);
  ASSERT_TRUE(held.has_value());
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto r = FileLock::try_acquire(file);
    // Exit code 2 is an error, 1 means the child got the lock, 0 that it saw it held. _exit skips
    // the destructors of the child's copies of the lock and the folder.
    _exit(!r ? 2 : r->has_value() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the other process did not see the lock as held";
}

TEST(FileLock, AStartedProgramDoesNotInheritIt) {
  TempDir dir;
  fs::path file = dir / "launcher.lock";
  auto held = acquire(file);
  ASSERT_TRUE(held.has_value());
  pid_t child = 0;
  char sleep_arg0[] = "sleep", sleep_arg1[] = "30";
  char* argv[] = {sleep_arg0, sleep_arg1, nullptr};
  ASSERT_EQ(posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
  // Released while the child still sleeps: a lock descriptor inherited by the child could keep the
  // lock held past this point.
  held.reset();
  // The result is kept and checked last, so the child is ended and collected first.
  bool free_again = acquire(file).has_value();
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(free_again);
}

}  // namespace
}  // namespace kvx::sys
