#include "launcher/src/foundation/version.hpp"

#include <gtest/gtest.h>

#include "core/src/version.hpp"

// KVX_BUILD_VERSION is the project's version as the build declares it,
// handed to this test on its own.
TEST(LauncherVersion, IsTheBuildsVersionAndComparesAsARelease) {
  EXPECT_STREQ(kvx::launcher_version(), KVX_BUILD_VERSION);
  // The self-update compares it with the versions of the release list.
  auto parsed = kvx::parse_version(kvx::launcher_version());
  ASSERT_TRUE(parsed.has_value()) << kvx::launcher_version();
  EXPECT_EQ(parsed->to_string(), kvx::launcher_version());
}
