#include "sys/src/spawn.hpp"

#include <gtest/gtest.h>

namespace kvx::sys {
namespace {

TEST(SplitArguments, FollowsTheWindowsRules) {
  struct Case {
    std::string text;
    std::vector<std::string> args;
  } cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"/S", {"/S"}},
      {"  /S   /D=x\t-q ", {"/S", "/D=x", "-q"}},
      {R"("C:\Program Files\App" /S)", {R"(C:\Program Files\App)", "/S"}},
      {R"(a"b c"d e)", {"ab cd", "e"}},
      {R"("")", {""}},
      {R"(x "" y)", {"x", "", "y"}},
      {R"(\\server\share)", {R"(\\server\share)"}},
      {R"(a\\\"b)", {R"(a\"b)"}},
      {R"(a\\"b c")", {R"(a\b c)"}},
      {R"("say ""hi""")", {R"(say "hi")"}},
      {R"("unclosed arg)", {"unclosed arg"}},
      {"$(rm -rf x);|&", {"$(rm", "-rf", "x);|&"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_arguments(c.text), c.args) << c.text;
}

// Every argument comes back as it was, however it is made: the command
// line a program is started with never splits or joins arguments.
TEST(JoinArguments, SplitsBackIntoTheSameArguments) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {""},
      {"", ""},
      {"/S", "/D=C:\\Program Files\\App"},
      {"a b", "c\td", "line\nbreak"},
      {"say \"hi\"", "\"", "\"\"", "\\\""},
      {"C:\\dir\\", "C:\\dir with blank\\", "\\\\server\\share\\"},
      {"a\\\\\"b", "\\", "\\\\", "end\\\\"},
      {"$(rm -rf x);|&", "%PATH%", "^&<>!", "--flag=\"x y\""},
      {"Grüße", "日本語 テキスト"},
  };
  for (const auto& args : cases) {
    const std::string line = join_arguments(args);
    EXPECT_EQ(split_arguments(line), args) << line;
  }
  // Plain arguments stay as they are; the others get their quotes.
  EXPECT_EQ(join_arguments({"/i", "x.msi", "/qn"}), "/i x.msi /qn");
  EXPECT_EQ(join_arguments({"a b", "", "c\\"}), R"("a b" "" c\)");
  EXPECT_EQ(join_arguments({"c:\\x y\\"}), R"("c:\x y\\")");
}

}  // namespace
}  // namespace kvx::sys
