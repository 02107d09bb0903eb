#include "sys/src/environment.hpp"

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace kvx::sys {
namespace {

TEST(EnvironmentStrings, ReferencesAreExpandedOnlyWhenSet) {
  testing::ScopedEnv a("KVX_T_APPS", "/opt/apps"), b("KVX_T_UNSET", std::nullopt),
      c("KVX_T_BAD", "\xff");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"%KVX_T_APPS%\\tool.exe", "/opt/apps\\tool.exe"},
      {"%KVX_T_UNSET%\\x", "%KVX_T_UNSET%\\x"},
      {"%KVX_T_BAD%", "%KVX_T_BAD%"},               // not valid text: kept as written
      {"50% of %KVX_T_APPS%", "50% of /opt/apps"},  // "% of %" names nothing set
      {"%KVX_T_UNSET%KVX_T_APPS%", "%KVX_T_UNSET/opt/apps"},
      {"%%", "%%"},
      {"no references", "no references"},
      {"trailing %", "trailing %"},
  };
  for (const auto& t : cases) EXPECT_EQ(expand_environment_strings(t.in), t.out) << t.in;
}

}  // namespace
}  // namespace kvx::sys
