// Lock files between processes on Windows: the lock belongs to one handle
// of one process, is seen by others, goes with the process, and no started
// program inherits it.
#include <gtest/gtest.h>

#include "sys/src/lock.hpp"
#include "sys/src/lock_probe.hpp"
#include "sys/tests/win/child_process.hpp"
#include "testing/temp_dir.hpp"

namespace kvx::sys {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kvx::sys::testing::ChildProcess;
using kvx::testing::TempDir;

constexpr DWORD kHeldByOther = 0, kTaken = 1;

TEST(FileLockProcesses, AnotherProcessSeesItHeldUntilItIsReleased) {
  TempDir dir;
  const fs::path file = dir / "tray.lock";
  auto held = FileLock::try_acquire(file);
  ASSERT_TRUE(held && *held);

  auto child = ChildProcess::start("lock-try", {file.string()});
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.wait(30s), kHeldByOther);

  held->reset();
  auto again = ChildProcess::start("lock-try", {file.string()});
  EXPECT_EQ(again.wait(30s), kTaken);
}

TEST(FileLockProcesses, TheProbeSeesAnotherProcessHoldItUntilThatProcessEnds) {
  TempDir dir;
  const fs::path file = dir / "launcher.lock";
  const fs::path ready = dir / "ready";
  auto holder = ChildProcess::start("lock-hold", {file.string(), ready.string()});
  ASSERT_TRUE(holder.started());
  ASSERT_TRUE(testing::wait_for_file(ready, 30s)) << "exit code " << holder.wait(0ms).value_or(0);
  EXPECT_TRUE(lock_is_held(file));
  auto mine = FileLock::try_acquire(file);
  ASSERT_TRUE(mine.has_value());
  EXPECT_FALSE(mine->has_value());

  // The system releases the lock of a process that is ended.
  holder.kill();
  EXPECT_FALSE(lock_is_held(file));
  auto after = FileLock::try_acquire(file);
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(after->has_value());
}

TEST(FileLockProcesses, AProgramStartedWithInheritedHandlesDoesNotKeepIt) {
  TempDir dir;
  const fs::path file = dir / "launcher.lock";
  auto held = FileLock::try_acquire(file);
  ASSERT_TRUE(held && *held);
  auto child = ChildProcess::start("sleep", {});
  ASSERT_TRUE(child.started());
  held->reset();
  auto again = FileLock::try_acquire(file);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->has_value());
}

}  // namespace
}  // namespace kvx::sys
