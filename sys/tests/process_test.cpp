/*
 * Checks that current_exe_path gives a non-empty, absolute path whose stem is kvx-sys-tests.
 */
#include "sys/src/process.hpp"

#include <gtest/gtest.h>

namespace kvx::sys {
namespace {

TEST(CurrentExe, IsThisTestProgram) {
  auto p = current_exe_path();
  ASSERT_FALSE(p.empty());
  EXPECT_TRUE(p.is_absolute());
  EXPECT_EQ(p.stem(), "kvx-sys-tests");
}

}  // namespace
}  // namespace kvx::sys
