#include "launcher/src/foundation/version.hpp"

#include <gtest/gtest.h>

TEST(LauncherVersion, IsTheReleaseVersion) { EXPECT_STREQ(kvx::launcher_version(), "1.7.0"); }
