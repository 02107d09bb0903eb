// Running a variant with Docker Compose against a fake "docker" on PATH that
// logs every call, answers the container query from a file and fails a
// chosen command.
#include "launcher/src/deploy/compose.hpp"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/src/i18n.hpp"
#include "testing/fake_programs.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FakeBin;
using testing::log_lines;
using testing::read_file;
using testing::ScopedEnv;
using testing::shell_quote;
using testing::TempDir;
using testing::write_file;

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

class ComposeRun : public ::testing::Test {
 protected:
  TempDir dir_;
  FakeBin bin_{dir_ / "bin"};
  fs::path project_ = dir_ / "docker" / "app";
  fs::path calls_ = dir_ / "calls.log";
  fs::path folders_ = dir_ / "folders.log";
  fs::path ps_out_ = dir_ / "ps.out";
  fs::path ps_code_ = dir_ / "ps.code";
  fs::path fail_on_ = dir_ / "fail.on";

  // One log line per call, each argument in brackets; the working folder
  // goes to a log of its own. "ps" prints ps.out and ends with ps.code; a
  // call holding the word in fail.on prints two lines and ends with 1.
  void SetUp() override {
    auto q = [](const fs::path& p) { return shell_quote(p.string()); };
    bin_.add("docker",
             "#!/bin/sh\n"
             "line=''\nfor a in \"$@\"; do line=\"$line[$a]\"; done\n"
             "echo \"$line\" >> " +
                 q(calls_) +
                 "\n"
                 "pwd >> " +
                 q(folders_) +
                 "\n"
                 "if [ \"$1\" = ps ]; then\n"
                 "  [ -f " +
                 q(ps_out_) + " ] && cat " + q(ps_out_) +
                 "\n"
                 "  [ -f " +
                 q(ps_code_) + " ] && exit \"$(cat " + q(ps_code_) +
                 ")\"\n"
                 "  exit 0\nfi\n"
                 "if [ -f " +
                 q(fail_on_) +
                 " ]; then\n"
                 "  for a in \"$@\"; do\n"
                 "    if [ \"$a\" = \"$(cat " +
                 q(fail_on_) +
                 ")\" ]; then\n"
                 "      echo 'pulling web'; echo 'no such image' >&2; exit 1\n"
                 "    fi\n  done\nfi\n"
                 "echo done\n");
  }

  std::vector<std::string> calls() const { return log_lines(calls_); }

  static std::string ps_call() {
    return "[ps][-a][--filter][label=com.docker.compose.project=app][--format]"
           "[{{.Label \"com.docker.compose.project.config_files\"}}]";
  }
  static std::string pull_call() { return "[compose][-p][app][-f][compose.yaml][pull]"; }
  static std::string down_call() { return "[compose][-p][app][down][--remove-orphans]"; }
  static std::string up_call() {
    return "[compose][-p][app][-f][compose.yaml][up][-d][--remove-orphans]";
  }

  Result<std::string> run(const std::vector<ComposeFile>& files, bool pull,
                          const std::map<std::string, std::string>& replacements = {}) {
    return compose_run(project_, files, replacements, "app", "compose.yaml", pull);
  }

  // A container label naming the compose file as Windows writes it: other
  // case, backslashes.
  std::string own_label_other_spelling() const {
    std::string label = (project_ / "compose.yaml").string();
    for (char& c : label) {
      if (c == '/') c = '\\';
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return label;
  }
};

TEST_F(ComposeRun, FirstStartWritesTheFilesAndOnlyStarts) {
  std::vector<ComposeFile> files = {
      {"compose.yaml", "services: {}\n"},
      {".env", "PASSWORD=changeme\n"},
      {"config/app.env", "MODE=default\n"},
      {"config/.env", "NESTED=template\n"},
  };
  auto out = run(files, false, {{".env", "PASSWORD=s3cret\n"}, {"unused.env", "X=1\n"}});
  ASSERT_TRUE(out) << out.error().chain_text();
  EXPECT_EQ(*out, "Started in " + project_.string());

  EXPECT_EQ(read_file(project_ / "compose.yaml"), "services: {}\n");
  EXPECT_EQ(read_file(project_ / ".env"), "PASSWORD=s3cret\n");
  EXPECT_EQ(read_file(project_ / "config" / "app.env"), "MODE=default\n");
  EXPECT_EQ(read_file(project_ / "config" / ".env"), "NESTED=template\n")
      << "a replacement belongs to its exact path only";
  EXPECT_FALSE(fs::exists(project_ / "unused.env")) << "the map adds no files";

  struct stat st {};
  ASSERT_EQ(::stat((project_ / ".env").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u) << "the rendered env file holds the user's password";

  EXPECT_THAT(calls(), ElementsAre(ps_call(), up_call()));
  EXPECT_THAT(log_lines(folders_), ElementsAre(project_.string(), project_.string()));
}

TEST_F(ComposeRun, SecondStartOfTheSameVariantPullsAndKeepsItsContainers) {
  write_file(project_ / "compose.yaml", "services: {old: {}}\n");
  write_file(project_ / "earlier-variant.yaml", "kept\n");
  write_file(ps_out_, own_label_other_spelling() + "\r\n\r\n  " +
                          (project_ / "compose.yaml").string() + "  \n");

  auto out = run({{"compose.yaml", "services: {new: {}}\n"}}, true);
  ASSERT_TRUE(out) << out.error().chain_text();
  EXPECT_EQ(read_file(project_ / "compose.yaml"), "services: {new: {}}\n");
  EXPECT_EQ(read_file(project_ / "earlier-variant.yaml"), "kept\n")
      << "the folder is never emptied";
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
    fs::remove(calls_);
    write_file(ps_out_, c.ps_out);
    write_file(ps_code_, std::to_string(c.ps_code));
    auto out = run({{"compose.yaml", "services: {}\n"}}, false);
    ASSERT_TRUE(out) << out.error().chain_text();
    if (c.down)
      EXPECT_THAT(calls(), ElementsAre(ps_call(), down_call(), up_call()));
    else
      EXPECT_THAT(calls(), ElementsAre(ps_call(), up_call()));
  }
}

TEST_F(ComposeRun, AFailingDockerCommandEndsTheRun) {
  write_file(ps_out_, (project_ / "other.yaml").string() + "\n");
  struct Case {
    std::string fail_on, message;
    std::vector<std::string> calls;
  };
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
    write_file(fail_on_, c.fail_on);
    auto out = run({{"compose.yaml", "services: {}\n"}}, true);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().chain_text(), c.message);
    EXPECT_THAT(calls(), ElementsAreArray(c.calls));
  }
}

TEST_F(ComposeRun, MissingDockerFailsAtTheFirstComposeCommand) {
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
  for (const auto& [bad, message] : cases) {
    SCOPED_TRACE(bad);
    fs::remove_all(project_);
    auto out =
        run({{"compose.yaml", "services: {}\n"}, {bad, "X=1\n"}, {"later.env", "Y=2\n"}}, false);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().chain_text(), message);
    EXPECT_EQ(read_file(project_ / "compose.yaml"), "services: {}\n");
    EXPECT_FALSE(fs::exists(project_ / "later.env"));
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
  fs::remove(dir_ / "docker");

  // A file's folder is a plain file: the system's error alone.
  write_file(project_ / "config", "not a folder");
  out = run({{"compose.yaml", "services: {}\n"}, {"config/app.env", "X=1\n"}}, false);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().cause(), nullptr) << out.error().chain_text();
  EXPECT_THAT(out.error().message(), ::testing::HasSubstr("(os error "));

  // A file's place is taken by a folder.
  fs::remove(project_ / "config");
  fs::create_directories(project_ / "data.env" / "inside");
  out = run({{"data.env", "X=1\n"}}, false);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().chain_text(),
            "cannot write " + (project_ / "data.env").string() + ": Is a directory (os error 21)");
  EXPECT_FALSE(fs::exists(calls_));
}

TEST_F(ComposeRun, SymbolicLinksInTheProjectFolderAreNeverFollowed) {
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside);
  write_file(outside / ".env", "OUTSIDE=untouched\n");
  fs::create_directories(project_);

  // A folder of the variant that is a link to elsewhere stops the run
  // before anything is written through it.
  fs::create_directory_symlink(outside, project_ / "config");
  auto out = run({{"compose.yaml", "services: {}\n"}, {"config/app.env", "X=1\n"}}, false);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().chain_text(), (project_ / "config").string() + " is a symbolic link");
  EXPECT_FALSE(fs::exists(outside / "app.env"));
  EXPECT_FALSE(fs::exists(calls_));

  // A link deeper down is found too, also one that points back inside.
  fs::remove(project_ / "config");
  fs::create_directories(project_ / "config" / "real");
  fs::create_directory_symlink(project_ / "config" / "real", project_ / "config" / "nested");
  out = run({{"config/nested/app.env", "X=1\n"}}, false);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().chain_text(),
            (project_ / "config" / "nested").string() + " is a symbolic link");
  EXPECT_FALSE(fs::exists(project_ / "config" / "real" / "app.env"));

  // A file that is a link is replaced by the file itself; the file it
  // pointed to stays as it was. An env file with the user's values is
  // readable by the owner only, also where an older one was readable by all.
  fs::remove(project_ / "config" / "nested");
  fs::create_symlink(outside / ".env", project_ / ".env");
  write_file(project_ / "config" / ".env", "OLD=1\n");
  fs::permissions(project_ / "config" / ".env", fs::perms(0644));
  out = run({{"compose.yaml", "services: {}\n"}, {".env", "T=1\n"}, {"config/.env", "T=2\n"}},
            false, {{".env", "PASSWORD=s3cret\n"}, {"config/.env", "TOKEN=t0ken\n"}});
  ASSERT_TRUE(out) << out.error().chain_text();
  EXPECT_EQ(read_file(outside / ".env"), "OUTSIDE=untouched\n");
  for (const fs::path& env : {project_ / ".env", project_ / "config" / ".env"}) {
    EXPECT_FALSE(fs::is_symlink(env)) << env;
    struct stat st {};
    ASSERT_EQ(::lstat(env.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << env;
    EXPECT_EQ(st.st_mode & 0077, 0u) << env;
  }
  EXPECT_EQ(read_file(project_ / ".env"), "PASSWORD=s3cret\n");
  EXPECT_EQ(read_file(project_ / "config" / ".env"), "TOKEN=t0ken\n");
  // No temporary file is left behind.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(project_ / "config")) ++entries;
  EXPECT_EQ(entries, 2u);  // real/ and .env
}

TEST_F(ComposeRun, SuccessTextFollowsTheLanguage) {
  set_language(Language::German);
  auto out = run({{"compose.yaml", "services: {}\n"}}, false);
  set_language(Language::English);
  ASSERT_TRUE(out) << out.error().chain_text();
  EXPECT_EQ(*out, "Gestartet in " + project_.string());
}

}  // namespace
}  // namespace kvx
