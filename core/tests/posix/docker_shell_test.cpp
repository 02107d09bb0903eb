// The Docker scripts and quoted words as the Linux shell runs them: the
// scripts that the program writes for the user's server must do what they
// say there, whatever the values put into them.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/src/docker.hpp"
#include "core/tests/posix/shell_run.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_program;
using testing::write_file;

TEST(ShellQuote, TheShellReadsBackTheSameWord) {
  testing::TempDir dir;
  // Each word must arrive as one argument, although it holds quotes, expansions, separators or
  // line breaks that the shell would act on outside of quotes.
  const std::string words[] = {
      "",
      "plain",
      "it's",
      "'",
      "a b\tc",
      "$HOME ${PATH} $(touch pwned) `touch pwned`",
      "line\nbreak\r\n",
      "\\'\\\"",
      "; touch pwned #",
      "*",
      "-n",
      "\xC3\xBC\xE2\x80\x93",
  };
  for (const std::string& word : words) {
    // The bar marks the end of the word, so an empty word and line breaks at its end show in the
    // output.
    auto r =
        testing::run_program({"/bin/sh", "-c", "printf '%s|' " + shell_quote(word)}, dir.path());
    EXPECT_EQ(r.status, 0) << word;
    EXPECT_EQ(r.out, word + "|") << word;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));

  // A leading "~/" is the exception: it stands for the home folder, while the space behind it
  // still belongs to the same word.
  auto home = testing::run_program({"/bin/sh", "-c", "printf '%s|' " + shell_quote("~/my dir")},
                                   dir.path(), {{"HOME", "/home/someone"}});
  EXPECT_EQ(home.out, "/home/someone/my dir|");
}

// A project folder with a bundle, stand-ins for curl, wget and docker first on
// PATH, and a way to run a script there. The stand-ins never touch the
// network: curl copies the local bundle, wget always fails.
class ScriptRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keeps the value of -o as the target, skips other options as single words and logs the rest,
    // which is the address. The exit status is that of cp.
    write_file(dir_ / "bin/curl",
               "#!/bin/sh\n"
               "out=\n"
               "while [ $# -gt 0 ]; do\n"
               "  case \"$1\" in\n"
               "    -o) out=$2; shift 2 ;;\n"
               "    -*) shift ;;\n"
               "    *) printf '%s\\n' \"$1\" >> \"$KVX_TEST_LOG/curl.log\"; shift ;;\n"
               "  esac\n"
               "done\n"
               "cp \"$KVX_TEST_BUNDLE\" \"$out\"\n");
    write_file(dir_ / "bin/wget", "#!/bin/sh\necho wget >> \"$KVX_TEST_LOG/wget.log\"\nexit 1\n");
    // Writes one line per call with each argument in brackets, so the log shows where words begin
    // and end. For "ps" it prints log/ps.txt, where a test lists the compose files of containers;
    // without that file there seem to be none.
    write_file(dir_ / "bin/docker",
               "#!/bin/sh\n"
               "for a in \"$@\"; do printf '[%s]' \"$a\"; done >> \"$KVX_TEST_LOG/docker.log\"\n"
               "echo >> \"$KVX_TEST_LOG/docker.log\"\n"
               "if [ \"$1\" = ps ]; then cat \"$KVX_TEST_LOG/ps.txt\" 2>/dev/null; fi\n"
               "exit 0\n");
    // The shell passes over files on PATH that cannot be executed and would go on to the real
    // programs.
    for (const char* p : {"bin/curl", "bin/wget", "bin/docker"})
      fs::permissions(dir_ / p, fs::perms::owner_all);
    fs::create_directories(dir_ / "log");

    // The variant's files, packed the way the repository packs a bundle.
    write_file(dir_ / "src/compose.yml", "services:\n  web:\n    image: nginx\n");
    // Differs from the .env content in input_, so a test can tell which of the two was written.
    write_file(dir_ / "src/.env.example", "A=template\n");
    write_file(dir_ / "src/config/app.env.example", "C=3\n");
    auto tar = run_program({"tar", "czf", (dir_ / "bundle.tar.gz").string(), "-C",
                            (dir_ / "src").string(), "compose.yml", ".env.example", "config"},
                           dir_.path());
    ASSERT_EQ(tar.status, 0) << tar.out;
    auto sum = run_program({"sha256sum", (dir_ / "bundle.tar.gz").string()}, dir_.path());
    ASSERT_EQ(sum.status, 0) << sum.out;
    sha256_ = sum.out.substr(0, 64);

    // The quote, the spaces and the dollar sign need quoting in a script. The folder is not
    // created here, so the setup script has to do it.
    folder_ = dir_ / "srv" / "it's my $app";
    // With a content the file is written as given; with nullopt it is made from the bundle's file
    // of the same name with ".example" behind it.
    input_.env_files = {{".env", "A=1\nB='x y'\n"}, {"config/app.env", std::nullopt}};
    input_.folder = folder_.string();
    // The name comes from the last part of the folder: "it's my $app" becomes "itsmyapp", which
    // the expected docker calls contain.
    input_.project = compose_project_name(input_.folder, "demo");
    input_.bundle_url = "https://repo.example/b.tar.gz?x=$(touch pwned)&y=`touch pwned`";
    input_.bundle_sha256 = sha256_;
    input_.compose_file = "compose.yml";
  }

  testing::RunResult run(const std::string& script) {
    write_file(dir_ / "script.sh", script);
    std::string path = (dir_ / "bin").string() + ":" + (getenv("PATH") ? getenv("PATH") : "");
    return run_program({"/bin/sh", (dir_ / "script.sh").string()}, dir_.path(),
                       {{"PATH", path},
                        {"KVX_TEST_LOG", (dir_ / "log").string()},
                        {"KVX_TEST_BUNDLE", (dir_ / "bundle.tar.gz").string()}});
  }

  std::string log(const char* name) { return read_file(dir_ / "log" / name); }

  testing::TempDir dir_;
  fs::path folder_;
  std::string sha256_;
  DockerScriptInput input_;
};

TEST_F(ScriptRun, SetupFetchesChecksUnpacksWritesAndStarts) {
  auto r = run(docker_setup_command(input_));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(log("curl.log"), input_.bundle_url + "\n");
  EXPECT_EQ(read_file(folder_ / "compose.yml"), "services:\n  web:\n    image: nginx\n");
  EXPECT_FALSE(fs::exists(folder_ / "kvx-bundle.tar.gz"));
  EXPECT_EQ(read_file(folder_ / ".env"), "A=1\nB='x y'\n");
  EXPECT_EQ(read_file(folder_ / "config/app.env"), "C=3\n");
  struct stat st {};
  ASSERT_EQ(stat((folder_ / ".env").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The ps call asks from which compose files the project was started. Its answer is empty here,
  // so no "down" follows.
  EXPECT_EQ(log("docker.log"),
            "[ps][-a][--filter][label=com.docker.compose.project=itsmyapp][--format][{{.Label "
            "\"com.docker.compose.project.config_files\"}}]\n"
            "[compose][-p][itsmyapp][-f][compose.yml][up][-d][--remove-orphans]\n");
  // A stray command creates its file in the current folder, which may be the one where the script
  // started or the project folder.
  EXPECT_FALSE(fs::exists(dir_ / "pwned"));
  EXPECT_FALSE(fs::exists(folder_ / "pwned"));
}

TEST_F(ScriptRun, ASetupRunAgainReplacesTheEnvFileOwnerOnly) {
  write_file(folder_ / ".env", "OLD=1\n");
  // Writing into an existing file keeps its mode, so replacing the content alone would leave 0644.
  fs::permissions(folder_ / ".env", fs::perms(0644));
  auto r = run(docker_setup_command(input_));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_file(folder_ / ".env"), "A=1\nB='x y'\n");
  EXPECT_EQ(fs::status(folder_ / ".env").permissions(), fs::perms(0600));
}

TEST_F(ScriptRun, AWrongChecksumStopsBeforeUnpacking) {
  input_.bundle_sha256 = std::string(64, '0');
  auto r = run(docker_setup_command(input_));
  EXPECT_NE(r.status, 0);
  // The download is still there, which shows that the script got as far as the check and no
  // further.
  EXPECT_TRUE(fs::exists(folder_ / "kvx-bundle.tar.gz"));
  EXPECT_FALSE(fs::exists(folder_ / "compose.yml"));
  EXPECT_FALSE(fs::exists(folder_ / ".env"));
  EXPECT_EQ(log("docker.log"), "");

  // A digest that is not hexadecimal cannot get out of its quotes either.
  input_.bundle_sha256 = "x' ; touch pwned ; echo '";
  r = run(docker_setup_command(input_));
  EXPECT_NE(r.status, 0);
  EXPECT_FALSE(fs::exists(folder_ / "pwned"));
  EXPECT_FALSE(fs::exists(folder_ / "compose.yml"));
}

TEST_F(ScriptRun, UpdateKeepsAnExistingEnvFileAndPulls) {
  write_file(folder_ / ".env", "MINE=kept\n");
  auto r = run(docker_update_command(input_));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_file(folder_ / ".env"), "MINE=kept\n");
  EXPECT_EQ(read_file(folder_ / "config/app.env"), "C=3\n");  // missing: made from the example
  // The pull comes before the query and the start, so new images are fetched before a running copy
  // is touched.
  EXPECT_EQ(log("docker.log"),
            "[compose][-p][itsmyapp][-f][compose.yml][pull]\n"
            "[ps][-a][--filter][label=com.docker.compose.project=itsmyapp][--format][{{.Label "
            "\"com.docker.compose.project.config_files\"}}]\n"
            "[compose][-p][itsmyapp][-f][compose.yml][up][-d][--remove-orphans]\n");
}

TEST_F(ScriptRun, ACopyStartedElsewhereIsTakenDownFirst) {
  // One line names the compose file of this folder, the other a file elsewhere, and that second
  // line is enough to cause the "down".
  write_file(dir_ / "log/ps.txt",
             (folder_ / "compose.yml").string() + "\n/old/place/compose.yml\n");
  auto r = run(docker_update_command(input_));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(log("docker.log").find("[compose][-p][itsmyapp][down][--remove-orphans]\n[compose]"),
            std::string::npos)
      << log("docker.log");

  // Started from here: nothing is taken down.
  write_file(dir_ / "log/ps.txt", (folder_ / "compose.yml").string() + "\n");
  fs::remove(dir_ / "log/docker.log");
  r = run(docker_update_command(input_));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(log("docker.log").find("[down]"), std::string::npos);
}

TEST_F(ScriptRun, NoValueBreaksOutOfItsQuoting) {
  // Lines that look like the end of a here-document, a lone parenthesis, open quotes and a
  // backslash before a line break must all reach the file as plain text.
  const std::string content =
      "KVX_ENV\nKVX_ENV_\n)\nEOF\nX=$(touch pwned)\nY=`touch pwned`\nZ='\"\\\n  KVX_ENV\n";
  input_.env_files = {{".env", content}};
  input_.project = "p'; touch pwned; '";
  input_.compose_file = "compose.yml";
  for (const std::string& script : {docker_setup_command(input_), docker_update_command(input_)}) {
    write_file(dir_ / "check.sh", script);
    // With -n the shell parses the script without running it, so a quote left open shows as a
    // syntax error.
    auto syntax = run_program({"/bin/sh", "-n", (dir_ / "check.sh").string()}, dir_.path());
    EXPECT_EQ(syntax.status, 0) << syntax.out << script;
  }
  auto r = run(docker_setup_command(input_));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_file(folder_ / ".env"), content);
  EXPECT_FALSE(fs::exists(dir_ / "pwned"));
  EXPECT_FALSE(fs::exists(folder_ / "pwned"));
  EXPECT_NE(log("docker.log").find("[compose][-p][p'; touch pwned; '][-f]"), std::string::npos);
}

TEST(DockerScripts, ScriptsWithOddInputsAreValidShell) {
  testing::TempDir dir;
  DockerScriptInput in;
  in.env_files = {{"a b/.env", "K='v'\n"}, {"it's.env", std::nullopt}, {"\n", "\n"}};
  in.folder = "~/x\ny/'z'";
  in.project = "$(p)";
  in.bundle_url = "https://h/`x`\n'";
  in.bundle_sha256 = "\n)";
  in.compose_file = "c\"ompose.yml";
  // These scripts are parsed and never run, so the "~/" folder is not created in a real home.
  for (const std::string& script : {docker_setup_command(in), docker_update_command(in)}) {
    write_file(dir / "s.sh", script);
    auto r = run_program({"/bin/sh", "-n", (dir / "s.sh").string()}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out << script;
  }
}

}  // namespace
}  // namespace kvx
