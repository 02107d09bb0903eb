// Running a variant with Docker Compose against a fake "docker" on PATH that
// logs every call, answers the container query as told and fails a chosen
// command.
#include "launcher/src/deploy/compose.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/src/i18n.hpp"
#include "launcher/tests/deploy/compose_fixture.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Trimming covers Unicode spaces such as U+00A0 and U+3000, while a space inside the path stays. Ä
// keeps its case because lowering stops at ASCII, and a comma does not split the text, so a label
// with two files stays one value.
TEST(ComparablePath, TrimsTurnsBackslashesAndLowersAsciiOnly) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"C:\\Users\\Ann\\KVX\\Docker\\App\\Compose.YAML",
       "c:/users/ann/kvx/docker/app/compose.yaml"},
      {" \t/srv/App/compose.yaml\r\n", "/srv/app/compose.yaml"},
      {"\u00A0/srv/app/compose.yaml\u3000", "/srv/app/compose.yaml"},
      {"/srv/My App/compose.yaml", "/srv/my app/compose.yaml"},
      {"/srv/\u00C4pp/COMPOSE.yaml", "/srv/\u00C4pp/compose.yaml"},
      {"/a/x.yaml,/a/y.yaml", "/a/x.yaml,/a/y.yaml"},
      {"  ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(comparable_path(c.in), c.out) << c.in;
}

TEST_F(ComposeRun, FirstStartWritesTheFilesAndOnlyStarts) {
  std::vector<ComposeFile> files = {
      {"compose.yaml", "services: {}\n"},
      {".env", "PASSWORD=changeme\n"},
      {"config/app.env", "MODE=default\n"},
      {"config/.env", "NESTED=template\n"},
  };
  // The replacement map is keyed by the whole relative path: ".env" changes that file and leaves
  // config/.env with its template text, and a key without a file in the list is passed over.
  auto out = run(files, false, {{".env", "PASSWORD=s3cret\n"}, {"unused.env", "X=1\n"}});
  ASSERT_TRUE(out) << out.error().chain_text();
  EXPECT_EQ(*out, "Started in " + project_.string());

  EXPECT_EQ(read_file(project_ / "compose.yaml"), "services: {}\n");
  EXPECT_EQ(read_file(project_ / ".env"), "PASSWORD=s3cret\n");
  EXPECT_EQ(read_file(project_ / "config" / "app.env"), "MODE=default\n");
  EXPECT_EQ(read_file(project_ / "config" / ".env"), "NESTED=template\n")
      << "a replacement belongs to its exact path only";
  EXPECT_FALSE(fs::exists(project_ / "unused.env")) << "the map adds no files";

  EXPECT_THAT(calls(), ElementsAre(ps_call(), up_call()));
  // Both the query and the start run in the project folder, which compose needs to find the
  // relative compose.yaml.
  EXPECT_THAT(testing::call_log(folders_), ElementsAre(project_.string(), project_.string()));
}

TEST_F(ComposeRun, SecondStartOfTheSameVariantPullsAndKeepsItsContainers) {
  write_file(project_ / "compose.yaml", "services: {old: {}}\n");
  write_file(project_ / "earlier-variant.yaml", "kept\n");
  // Two labels name the project's own file: one in upper case with swapped separators, one padded
  // with spaces after blank lines. Both must compare equal to it, or the run would take down its
  // own containers.
  docker(own_label_other_spelling() + "\r\n\r\n  " + (project_ / "compose.yaml").string() + "  \n");

  auto out = run({{"compose.yaml", "services: {new: {}}\n"}}, true);
  ASSERT_TRUE(out) << out.error().chain_text();
  EXPECT_EQ(read_file(project_ / "compose.yaml"), "services: {new: {}}\n");
  EXPECT_EQ(read_file(project_ / "earlier-variant.yaml"), "kept\n")
      << "the folder is never emptied";
  // The pull comes before the query, so a failed pull leaves the running containers as they are.
  EXPECT_THAT(calls(), ElementsAre(pull_call(), ps_call(), up_call()));
}

TEST_F(ComposeRun, ContainersOfAnotherComposeFileAreTakenDownFirst) {
  const std::string own = (project_ / "compose.yaml").string();
  const std::string other = (project_ / "compose.gpu.yaml").string();
  struct Case {
    std::string name, ps_out;
    int ps_code = 0;
    bool down = false;
  };
  // One foreign label is enough for a takedown. A label with two files is compared whole and so
  // differs from the own path, and the damaged one, which ends in "compose." and two stray bytes,
  // differs as well. When the query ends with 1 its output is not used, so nothing is taken down.
  const Case cases[] = {
      {"no containers", "", 0, false},
      {"other variant", other + "\n", 0, true},
      {"one of two containers from elsewhere", own + "\n" + other + "\n", 0, true},
      {"several files in one label", own + "," + other + "\n", 0, true},
      {"query fails", other + "\n", 1, false},
      {"undecodable bytes", own.substr(0, own.size() - 4) + "\xff\xfe\n", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log grows with each call, so it is removed to let a case see its own calls alone.
    fs::remove(calls_);
    docker(c.ps_out, c.ps_code);
    auto out = run({{"compose.yaml", "services: {}\n"}}, false);
    ASSERT_TRUE(out) << out.error().chain_text();
    if (c.down)
      EXPECT_THAT(calls(), ElementsAre(ps_call(), down_call(), up_call()));
    else
      EXPECT_THAT(calls(), ElementsAre(ps_call(), up_call()));
  }
}

TEST_F(ComposeRun, AFailingDockerCommandEndsTheRun) {
  struct Case {
    std::string fail_on, message;
    std::vector<std::string> calls;
  };
  // Each row lists the calls up to and including the failing one. The message joins the command
  // line with what docker printed on both streams, trimmed at the end.
  const Case cases[] = {
      {"pull",
       "docker compose -p app -f compose.yaml pull: pulling web\nno such image",
       {pull_call()}},
      {"down",
       "docker compose -p app down --remove-orphans: pulling web\nno such image",
       {pull_call(), ps_call(), down_call()}},
      {"up",
       "docker compose -p app -f compose.yaml up -d --remove-orphans: pulling web\nno such image",
       {pull_call(), ps_call(), down_call(), up_call()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fail_on);
    fs::remove(calls_);
    // A label from another compose file makes the takedown part of the run; without it the "down"
    // row would have nothing to fail.
    docker((project_ / "other.yaml").string() + "\n", 0, c.fail_on);
    auto out = run({{"compose.yaml", "services: {}\n"}}, true);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().chain_text(), c.message);
    EXPECT_THAT(calls(), ElementsAreArray(c.calls));
  }
}

TEST_F(ComposeRun, MissingDockerFailsAtTheFirstComposeCommand) {
  // The search path names a folder without a docker in it. The error must read the same with and
  // without a pull, and the compose file is written before docker is needed.
  ScopedEnv path("PATH", (dir_ / "empty").string());
  for (bool pull : {false, true}) {
    SCOPED_TRACE(pull);
    auto out = run({{"compose.yaml", "services: {}\n"}}, pull);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().chain_text(),
              "docker cannot be started: No such file or directory (os error 2)");
    EXPECT_EQ(read_file(project_ / "compose.yaml"), "services: {}\n");
  }
  EXPECT_FALSE(fs::exists(calls_));
}

TEST_F(ComposeRun, ABadFilePathStopsTheRunAndEarlierFilesStay) {
  const std::pair<std::string, std::string> cases[] = {
      {"config\\app.env", "path must be relative and use forward slashes"},
      {"/etc/app.env", "path must be relative and use forward slashes"},
      {"../app.env", "'.' and '..' are not file names"},
      {"a//b.env", "name is empty or too long"},
  };
  // The list is worked through in order: compose.yaml is written, the bad path stops the run and
  // later.env is not reached. The folder is removed before each case, so the compose.yaml found
  // afterwards comes from this run.
  for (const auto& [bad, message] : cases) {
    SCOPED_TRACE(bad);
    fs::remove_all(project_);
    auto out =
        run({{"compose.yaml", "services: {}\n"}, {bad, "X=1\n"}, {"later.env", "Y=2\n"}}, false);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().chain_text(), message);
    EXPECT_EQ(read_file(project_ / "compose.yaml"), "services: {}\n");
    EXPECT_FALSE(fs::exists(project_ / "later.env"));
    // This is where "../app.env" would land, one level above the project folder.
    EXPECT_FALSE(fs::exists(dir_ / "docker" / "app.env"));
    EXPECT_FALSE(fs::exists("/etc/app.env"));
  }
  EXPECT_FALSE(fs::exists(calls_)) << "Docker is not asked after a failed write";
}

TEST_F(ComposeRun, FolderAndFileFailuresNameWhatCouldNotBeMade) {
  // The project folder below a plain file.
  write_file(dir_ / "docker", "not a folder");
  auto out = run({{"compose.yaml", "services: {}\n"}}, false);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().chain_text(),
            "cannot create " + project_.string() + ": Not a directory (os error 20)");
  // The plain file must go before the next step can build the project folder in its place.
  fs::remove(dir_ / "docker");

  // A file's folder is a plain file: the system's error alone.
  write_file(project_ / "config", "not a folder");
  out = run({{"compose.yaml", "services: {}\n"}, {"config/app.env", "X=1\n"}}, false);
  ASSERT_FALSE(out);
  // No cause below the error means that no "cannot write" text was wrapped around the system's
  // own.
  EXPECT_EQ(out.error().cause(), nullptr) << out.error().chain_text();
  EXPECT_THAT(out.error().message(), ::testing::HasSubstr("(os error "));

  // A file's place is taken by a folder.
  fs::remove(project_ / "config");
  // The entry inside keeps the folder from being empty, so it cannot simply be replaced by the
  // file.
  fs::create_directories(project_ / "data.env" / "inside");
  out = run({{"data.env", "X=1\n"}}, false);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().chain_text(),
            "cannot write " + (project_ / "data.env").string() + ": Is a directory (os error 21)");
  EXPECT_FALSE(fs::exists(calls_));
}

TEST_F(ComposeRun, SuccessTextFollowsTheLanguage) {
  set_language(Language::German);
  auto out = run({{"compose.yaml", "services: {}\n"}}, false);
  // English is restored before the assertions, because a failing ASSERT leaves the function at
  // once and later tests would run in German.
  set_language(Language::English);
  ASSERT_TRUE(out) << out.error().chain_text();
  EXPECT_EQ(*out, "Gestartet in " + project_.string());
}

}  // namespace
}  // namespace kvx
