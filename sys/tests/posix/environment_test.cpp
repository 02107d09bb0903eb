#include "sys/src/environment.hpp"

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace kvx::sys {
namespace {

// Linux values are bytes; Windows values are always text.
TEST(EnvironmentStrings, ValueThatIsNoTextIsKeptAsWritten) {
  testing::ScopedEnv bad("KVX_T_BAD", "\xff");
  EXPECT_EQ(expand_environment_strings("%KVX_T_BAD%\\x"), "%KVX_T_BAD%\\x");
}

// After a name that is not set, its closing '%' may open the next
// reference. (Windows' own expansion decides this there.)
TEST(EnvironmentStrings, ClosingPercentOfAnUnknownNameMayOpenTheNext) {
  testing::ScopedEnv a("KVX_T_APPS", "/opt/apps"), b("KVX_T_UNSET", std::nullopt);
  EXPECT_EQ(expand_environment_strings("50% of %KVX_T_APPS%"), "50% of /opt/apps");
  EXPECT_EQ(expand_environment_strings("%KVX_T_UNSET%KVX_T_APPS%"), "%KVX_T_UNSET/opt/apps");
}

}  // namespace
}  // namespace kvx::sys
