/*
 * Checks that env_value gives back a variable's text unchanged, as UTF-8, and reports one set to
 * nothing as absent.
 */
#include "base/src/env.hpp"

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

TEST(EnvValue, EmptyCountsAsUnset) {
  struct Case {
    // `set` goes into the environment, nullopt meaning unset; `read` is what env_value must
    // return.
    std::optional<std::string> set, read;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" ", " "},
      {"/home/u", "/home/u"},
      // UTF-8 text, whatever the system keeps the environment as.
      {"C:\\Users\\J\xc3\xbcrgen \xe6\x97\xa5", "C:\\Users\\J\xc3\xbcrgen \xe6\x97\xa5"},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv env("KVX_ENV_VALUE_TEST", c.set);
    EXPECT_EQ(env_value("KVX_ENV_VALUE_TEST"), c.read) << c.set.value_or("(unset)");
  }
}

}  // namespace
}  // namespace kvx
