/*
 * Checks the three outcomes of FileLock::try_acquire: a lock, none because it is held already, and
 * an error when the file cannot be opened.
 */
#include "sys/src/lock.hpp"

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace kvx::sys {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Turns the nested result into a lock or nothing. An error would look like a lock held elsewhere,
// so it is first recorded as a test failure.
std::optional<FileLock> acquire(const fs::path& p) {
  auto r = FileLock::try_acquire(p);
  EXPECT_TRUE(r.has_value()) << r.error().message();
  return r ? std::move(*r) : std::nullopt;
}

TEST(FileLock, IsExclusiveEvenWithinOneProcessAndReleasedOnDestruction) {
  TempDir dir;
  fs::path file = dir / "launcher.lock";
  auto held = acquire(file);
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->path(), file);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_FALSE(acquire(file).has_value());

  // A moved lock is still held; only the last owner releases it.
  std::optional<FileLock> moved(std::move(*held));
  held.reset();
  EXPECT_FALSE(acquire(file).has_value());
  moved.reset();

  // Release gives up the lock but leaves the file in place.
  EXPECT_TRUE(fs::exists(file));
  EXPECT_TRUE(acquire(file).has_value());
}

TEST(FileLock, AFileThatCannotBeOpenedIsAnError) {
  TempDir dir;
  for (const fs::path& p : {dir / "missing" / "x.lock", dir.path()}) {
    auto r = FileLock::try_acquire(p);
    ASSERT_FALSE(r.has_value()) << p;
    // rfind from position 0 can match only at the start, so this compares the prefix and leaves
    // the system's own error text open.
    EXPECT_EQ(r.error().chain_text().rfind("cannot open the lock file '" + p.string() + "': ", 0),
              0u)
        << r.error().chain_text();
  }
}

}  // namespace
}  // namespace kvx::sys
