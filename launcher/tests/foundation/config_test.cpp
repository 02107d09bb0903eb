/*
 * Checks where the launcher's build configuration comes from and what is made of its text.
 * load_build_config picks one source: the file named by the variable, else launcher.toml beside
 * the executable, else the built-in text. parse_build_config then turns TOML text into a record
 * and carries the name of its source along. The tests work in temporary folders and pass the
 * variable's value and the executable's path as arguments, so an installed launcher does not
 * affect them.
 */
#include "launcher/src/foundation/config.hpp"

#include <gtest/gtest.h>

#include "base/src/utf8.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

using testing::TempDir;

// The folder holds no launcher.toml and no variable is given, which leaves the built-in text.
// rfind with position 0 can match at the start only, so it serves as a prefix test.
TEST(BuildConfig, BuiltInTextIsUsedWithoutFileOrVariable) {
  TempDir dir;
  auto c = load_build_config(std::nullopt, dir / "kvx-launcher");
  ASSERT_TRUE(c) << c.error().chain_text();
  EXPECT_EQ(c->source, "embedded");
  EXPECT_EQ(c->repository_url.rfind("https://", 0), 0u);
  ASSERT_EQ(c->public_keys.size(), 1u);
  EXPECT_EQ(c->public_keys[0].size(), 44u);
  EXPECT_TRUE(c->feedback_url.empty() || c->feedback_url.rfind("https://", 0) == 0);
  EXPECT_EQ(c->android_launcher_package, "com.tarnwick.kvx.launcher");
}

// Both files exist from the start, so each step changes just what the first argument names. The
// executable itself need not exist: its path tells which folder to look in.
TEST(BuildConfig, SourcesInTheirOrder) {
  TempDir dir;
  testing::write_file(dir / "launcher.toml", "repository_url = \"https://beside.example/r\"\n");
  testing::write_file(dir / "env.toml", "repository_url = \"https://env.example/r\"\n");

  // The file next to the executable replaces the built-in text.
  auto beside = load_build_config(std::nullopt, dir / "kvx-launcher");
  ASSERT_TRUE(beside) << beside.error().chain_text();
  EXPECT_EQ(beside->repository_url, "https://beside.example/r");
  EXPECT_EQ(beside->source, (dir / "launcher.toml").string());
  // A source replaces the built-in text as a whole. The built-in key is not merged into a file
  // that lists none.
  EXPECT_TRUE(beside->public_keys.empty());
  EXPECT_TRUE(beside->feedback_url.empty());
  EXPECT_TRUE(beside->android_launcher_package.empty());

  // The variable wins over both.
  auto env = load_build_config((dir / "env.toml").string(), dir / "kvx-launcher");
  ASSERT_TRUE(env);
  EXPECT_EQ(env->repository_url, "https://env.example/r");
  EXPECT_EQ(env->source, (dir / "env.toml").string());

  // A variable naming a missing file is an error, with no fallback.
  std::string missing = (dir / "missing.toml").string();
  // launcher.toml still lies beside the executable here, so a silent fallback would succeed and
  // show up as a failure of this test.
  auto none = load_build_config(missing, dir / "kvx-launcher");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "cannot read " + missing);
  // The message names just the path; the reason for the failure is in the cause.
  ASSERT_NE(none.error().cause(), nullptr);

  // So is a file that is not UTF-8.
  testing::write_file(dir / "bad.toml", "repository_url = \"\xff\"\n");
  auto bad = load_build_config((dir / "bad.toml").string(), dir / "kvx-launcher");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "cannot read " + (dir / "bad.toml").string());

  // Through the environment, as the program reads it.
  testing::ScopedEnv var("KVX_LAUNCHER_CONFIG", (dir / "env.toml").string());
  EXPECT_EQ(load_build_config()->repository_url, "https://env.example/r");
}

// Covers values that are dropped, kept or trimmed after the TOML itself was read without error.
// Unknown keys and tables such as [extra] are passed over.
TEST(BuildConfig, KeysAndFeedbackAreCleaned) {
  testing::LogCapture log;
  auto c = parse_build_config(R"(
repository_url = "https://repo.example/kvx"
public_keys = [
  "AAAA",
  "   ",
  "",
  " BBBB ",
]
feedback_url = "http://insecure.example/feedback"
[extra]
anything = 1
unknown = "ignored"
)",
                              "test");
  ASSERT_TRUE(c) << c.error().chain_text();
  // A key counts as blank by its trimmed text, but one that stays is stored as written: " BBBB "
  // keeps its blanks.
  EXPECT_EQ(c->public_keys, (std::vector<std::string>{"AAAA", " BBBB "}));
  EXPECT_EQ(c->feedback_url, "");
  EXPECT_TRUE(
      log.has("WARN [kvx_launcher::config] feedback_url 'http://insecure.example/feedback' "
              "is not an https link – no feedback button"));

  auto blank = parse_build_config("repository_url = \"r\"\nfeedback_url = \"  \"\n", "test");
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->feedback_url, "  ");  // blank stays as written, unchecked
  auto good =
      parse_build_config("repository_url = \"r\"\nfeedback_url = \" https://f.example \"\n", "t");
  // The check for https looks past the leading blank, while the stored value keeps it.
  EXPECT_EQ(good->feedback_url, " https://f.example ");

  // The launcher's package id is compared byte for byte: kept without the
  // blanks around it.
  auto package = parse_build_config(
      "repository_url = \"r\"\nandroid_launcher_package = \" com.tarnwick.kvx \"\n", "t");
  ASSERT_TRUE(package);
  EXPECT_EQ(package->android_launcher_package, "com.tarnwick.kvx");
}

// Each wrong document gives the same outer message, with the detail in the cause. Positions count
// from 1 and point at the value: "repository_url = " takes 17 characters, so its value is at
// column 18. A missing field has no position.
TEST(BuildConfig, InvalidDocuments) {
  struct Case {
    const char* text;
    const char* cause;
  } cases[] = {
      {"public_keys = []\n", "missing field `repository_url`"},
      {"repository_url = \"a\"\nrepository_url = \"b\"\n",
       "duplicate field `repository_url` at line 2 column 18"},
      {"repository_url = 5\n", "invalid type: integer `5`, expected a string at line 1 column 18"},
      {"repository_url = \"a\"\npublic_keys = \"k\"\n",
       "invalid type: string \"k\", expected a sequence at line 2 column 15"},
      {"repository_url = \"a\"\npublic_keys = [\"k\", 1]\n",
       "invalid type: integer `1`, expected a string at line 2 column 21"},
      {"repository_url = \"a\"\nfeedback_url = true\n",
       "invalid type: boolean `true`, expected a string at line 2 column 16"},
      {"repository_url = \"a\"\nandroid_launcher_package = 7\n",
       "invalid type: integer `7`, expected a string at line 2 column 28"},
  };
  for (const auto& c : cases) {
    auto r = parse_build_config(c.text, "test");
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), "launcher configuration is invalid");
    ASSERT_NE(r.error().cause(), nullptr);
    EXPECT_EQ(r.error().cause()->message(), c.cause) << c.text;
  }
  auto syntax = parse_build_config("repository_url = [\n", "test");
  ASSERT_FALSE(syntax);
  // Text that is not TOML at all gets the same outer message as a wrong field.
  EXPECT_EQ(syntax.error().message(), "launcher configuration is invalid");
}

TEST(BuildConfig, KeyErrors) {
  EXPECT_EQ(key_length_error("AAAA").message(), "public key 'AAAA' must be 32 bytes");
  // The inner message becomes part of this error's own text, so it shows without walking the
  // chain.
  EXPECT_EQ(invalid_key_error(Error("not a point")).message(), "invalid public key: not a point");
}

}  // namespace
}  // namespace kvx
