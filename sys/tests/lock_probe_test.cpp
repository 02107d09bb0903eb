/*
 * Checks that lock_is_held sees a FileLock of the same process and has no lasting effect: it
 * neither creates the file nor keeps the lock.
 */
#include "sys/src/lock_probe.hpp"

#include <gtest/gtest.h>

#include "sys/src/lock.hpp"
#include "testing/temp_dir.hpp"

namespace kvx::sys {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(LockIsHeld, SeesLocksOfThisProcessAndLeavesFreeOnesFree) {
  TempDir dir;
  fs::path file = dir / "tray.lock";
  EXPECT_FALSE(lock_is_held(file));
  EXPECT_FALSE(fs::exists(file)) << "a probe must not create the file";
  {
    auto lock = FileLock::try_acquire(file);
    // The outer layer is empty on an error, the inner one when another holder has the lock.
    ASSERT_TRUE(lock.has_value() && lock->has_value());
    EXPECT_TRUE(lock_is_held(file));
  }
  EXPECT_FALSE(lock_is_held(file));
  // The probe took the lock for a moment only.
  auto again = FileLock::try_acquire(file);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->has_value());
}

}  // namespace
}  // namespace kvx::sys
