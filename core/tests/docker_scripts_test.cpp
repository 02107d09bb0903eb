#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/src/docker.hpp"
#include "core/tests/shell_run.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_program;
using testing::write_file;

TEST(ComposeProjectName, FromTheFolderElseTheFallback) {
  struct Case {
    const char* folder;
    const char* fallback;
    const char* name;
  };
  const Case cases[] = {
      {"~/My App/", "x", "myapp"},
      {"C:\\Projects\\Demo_1", "x", "demo_1"},
      {"~", "my-app", "my-app"},
      {"  /srv/web//  ", "x", "web"},
      {"/srv/--", "__", "kvx"},
      {"/srv/..", "fallback", "fallback"},
      {"/srv/.", "fallback", "fallback"},
      {"", "", "kvx"},
      {"/", "App", "app"},
      {"/srv/\xC3\x9C"
       "ber-Projekt",
       "x", "ber-projekt"},
      {"/srv/\xC4\xB0STANBUL", "x", "istanbul"},
      {"/srv/\xE2\x84\xAA"
       "ELVIN",
       "x", "kelvin"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(compose_project_name(c.folder, c.fallback), c.name) << c.folder;
  EXPECT_EQ(normalize_project_name("__My-App-"), "my-app-");
  EXPECT_EQ(normalize_project_name("-_"), "");
}

DockerScriptInput sample_input() {
  DockerScriptInput in;
  in.env_files = {{".env", "A=1\nB='x y'\n\n"}, {"config/app.env", std::nullopt}};
  in.folder = "~/apps/demo app";
  in.project = "demoapp";
  in.bundle_url = "https://repo.example/apps/demo/1.0.0/docker/demo-default.tar.gz";
  in.bundle_sha256 = std::string(64, 'a');
  in.compose_file = "compose.yml";
  return in;
}

constexpr std::string_view kStop =
    "if docker ps -a --filter 'label=com.docker.compose.project=demoapp' --format "
    "'{{.Label \"com.docker.compose.project.config_files\"}}' | grep -qvxF \"$PWD\"/'compose.yml'; "
    "then docker compose -p 'demoapp' down --remove-orphans; fi\n";

TEST(DockerScripts, SetupScriptText) {
  std::string expected =
      "(\n"
      "set -e\n"
      "mkdir -p ~/'apps/demo app'\n"
      "cd ~/'apps/demo app'\n"
      "curl -fsSL -o kvx-bundle.tar.gz "
      "'https://repo.example/apps/demo/1.0.0/docker/demo-default.tar.gz' || wget -qO "
      "kvx-bundle.tar.gz 'https://repo.example/apps/demo/1.0.0/docker/demo-default.tar.gz'\n"
      "echo '" +
      std::string(64, 'a') +
      "  kvx-bundle.tar.gz' | sha256sum -c -\n"
      "tar xzf kvx-bundle.tar.gz\n"
      "rm kvx-bundle.tar.gz\n"
      "(umask 077 && rm -f '.env' && cat > '.env' <<'KVX_ENV'\n"
      "A=1\n"
      "B='x y'\n"
      "KVX_ENV\n"
      ")\n"
      "[ -f 'config/app.env' ] || cp 'config/app.env.example' 'config/app.env'\n" +
      std::string(kStop) +
      "docker compose -p 'demoapp' -f 'compose.yml' up -d --remove-orphans\n"
      ")\n";
  EXPECT_EQ(docker_setup_command(sample_input()), expected);
}

TEST(DockerScripts, UpdateScriptTextKeepsEveryEnvFile) {
  std::string expected =
      "(\n"
      "set -e\n"
      "mkdir -p ~/'apps/demo app'\n"
      "cd ~/'apps/demo app'\n"
      "curl -fsSL -o kvx-bundle.tar.gz "
      "'https://repo.example/apps/demo/1.0.0/docker/demo-default.tar.gz' || wget -qO "
      "kvx-bundle.tar.gz 'https://repo.example/apps/demo/1.0.0/docker/demo-default.tar.gz'\n"
      "echo '" +
      std::string(64, 'a') +
      "  kvx-bundle.tar.gz' | sha256sum -c -\n"
      "tar xzf kvx-bundle.tar.gz\n"
      "rm kvx-bundle.tar.gz\n"
      "[ -f '.env' ] || cp '.env.example' '.env'\n"
      "[ -f 'config/app.env' ] || cp 'config/app.env.example' 'config/app.env'\n"
      "docker compose -p 'demoapp' -f 'compose.yml' pull\n" +
      std::string(kStop) +
      "docker compose -p 'demoapp' -f 'compose.yml' up -d --remove-orphans\n"
      ")\n";
  EXPECT_EQ(docker_update_command(sample_input()), expected);
}

TEST(DockerScripts, HereDocumentTerminatorIsNoLineOfTheContent) {
  auto script_for = [](std::string content) {
    DockerScriptInput in = sample_input();
    in.env_files = {{".env", std::move(content)}};
    return docker_setup_command(in);
  };
  EXPECT_NE(script_for("X=KVX_ENV\n").find("<<'KVX_ENV'\nX=KVX_ENV\nKVX_ENV\n)"),
            std::string::npos);
  EXPECT_NE(script_for("KVX_ENV\nA=1").find("<<'KVX_ENV_'\nKVX_ENV\nA=1\nKVX_ENV_\n)"),
            std::string::npos);
  EXPECT_NE(script_for("KVX_ENV_\r\nKVX_ENV\r\n").find("<<'KVX_ENV__'\n"), std::string::npos);
  // No content: an empty file, not a file holding an empty line.
  EXPECT_NE(script_for("\n\n").find("<<'KVX_ENV'\nKVX_ENV\n)"), std::string::npos);
}

// A project folder with a bundle, stand-ins for curl, wget and docker first on
// PATH, and a way to run a script there. The stand-ins never touch the
// network: curl copies the local bundle, wget always fails.
class ScriptRun : public ::testing::Test {
 protected:
  void SetUp() override {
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
    write_file(dir_ / "bin/docker",
               "#!/bin/sh\n"
               "for a in \"$@\"; do printf '[%s]' \"$a\"; done >> \"$KVX_TEST_LOG/docker.log\"\n"
               "echo >> \"$KVX_TEST_LOG/docker.log\"\n"
               "if [ \"$1\" = ps ]; then cat \"$KVX_TEST_LOG/ps.txt\" 2>/dev/null; fi\n"
               "exit 0\n");
    for (const char* p : {"bin/curl", "bin/wget", "bin/docker"})
      fs::permissions(dir_ / p, fs::perms::owner_all);
    fs::create_directories(dir_ / "log");

    // The variant's files, packed the way the repository packs a bundle.
    write_file(dir_ / "src/compose.yml", "services:\n  web:\n    image: nginx\n");
    write_file(dir_ / "src/.env.example", "A=template\n");
    write_file(dir_ / "src/config/app.env.example", "C=3\n");
    auto tar = run_program({"tar", "czf", (dir_ / "bundle.tar.gz").string(), "-C",
                            (dir_ / "src").string(), "compose.yml", ".env.example", "config"},
                           dir_.path());
    ASSERT_EQ(tar.status, 0) << tar.out;
    auto sum = run_program({"sha256sum", (dir_ / "bundle.tar.gz").string()}, dir_.path());
    ASSERT_EQ(sum.status, 0) << sum.out;
    sha256_ = sum.out.substr(0, 64);

    folder_ = dir_ / "srv" / "it's my $app";
    input_.env_files = {{".env", "A=1\nB='x y'\n"}, {"config/app.env", std::nullopt}};
    input_.folder = folder_.string();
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
  EXPECT_EQ(log("docker.log"),
            "[ps][-a][--filter][label=com.docker.compose.project=itsmyapp][--format][{{.Label "
            "\"com.docker.compose.project.config_files\"}}]\n"
            "[compose][-p][itsmyapp][-f][compose.yml][up][-d][--remove-orphans]\n");
  EXPECT_FALSE(fs::exists(dir_ / "pwned"));
  EXPECT_FALSE(fs::exists(folder_ / "pwned"));
}

TEST_F(ScriptRun, ASetupRunAgainReplacesTheEnvFileOwnerOnly) {
  write_file(folder_ / ".env", "OLD=1\n");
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
  EXPECT_EQ(log("docker.log"),
            "[compose][-p][itsmyapp][-f][compose.yml][pull]\n"
            "[ps][-a][--filter][label=com.docker.compose.project=itsmyapp][--format][{{.Label "
            "\"com.docker.compose.project.config_files\"}}]\n"
            "[compose][-p][itsmyapp][-f][compose.yml][up][-d][--remove-orphans]\n");
}

TEST_F(ScriptRun, ACopyStartedElsewhereIsTakenDownFirst) {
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
  const std::string content =
      "KVX_ENV\nKVX_ENV_\n)\nEOF\nX=$(touch pwned)\nY=`touch pwned`\nZ='\"\\\n  KVX_ENV\n";
  input_.env_files = {{".env", content}};
  input_.project = "p'; touch pwned; '";
  input_.compose_file = "compose.yml";
  for (const std::string& script : {docker_setup_command(input_), docker_update_command(input_)}) {
    write_file(dir_ / "check.sh", script);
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
  for (const std::string& script : {docker_setup_command(in), docker_update_command(in)}) {
    write_file(dir / "s.sh", script);
    auto r = run_program({"/bin/sh", "-n", (dir / "s.sh").string()}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out << script;
  }
}

TEST(ComposeScan, FilesTheComposeFileUses) {
  const std::vector<std::string> files = {"compose.yml", ".env", "app.env", "config/nginx.conf",
                                          "other.env"};
  const std::vector<std::string> envs = {".env", "app.env", "other.env"};
  auto scan = scan_compose_file(
      "services:\n  web:\n    image: nginx\n    env_file: app.env\n"
      "    # env_file: other.env\n    volumes:\n      - ./config:/etc/nginx # other.env\n",
      "compose.yml", files, envs);
  EXPECT_EQ(scan.env_files, (std::vector<std::string>{".env", "app.env"}));
  EXPECT_TRUE(scan.uses_other_files);
  EXPECT_FALSE(scan.needs_build);

  EXPECT_TRUE(
      scan_compose_file("x: config/nginx.conf", "compose.yml", files, envs).uses_other_files);
  // The Compose file itself and the env files are not "other" files.
  EXPECT_FALSE(scan_compose_file("x: compose.yml app.env ./other.env", "compose.yml", files, envs)
                   .uses_other_files);
  EXPECT_FALSE(scan_compose_file("# ./config\n", "compose.yml", files, envs).uses_other_files);
}

TEST(ComposeScan, NeedsBuildWhenAServiceBuildsWithoutAnImage) {
  const std::pair<const char*, bool> cases[] = {
      {"services:\n  web:\n    build: .\n    image: me/web\n", false},
      {"services:\n  web:\n    build: .\n", true},
      {"services:\n  web:\n    image: nginx\n  api:\n    build:\n      context: .\n", true},
      {"services:\n  api:\n    build: .\n  web:\n    image: nginx\n", true},
      {"services:\n  web:\n    image: x\n    profiles:\n      build: .\n", false},
      {"services:\n  web:\n    image: x\n    deploy:\n        build: .\n", false},
      {"x-common:\n  build: .\nservices:\n  web:\n    image: x\n", false},
      {"services:\n  web:\n    # build: .\n    image: x\n", false},
      {"services:\n  web:\n    build: . # image: no\n", true},
      {"services:\n\n  web:\n\n    build: .\nvolumes:\n  data:\n", true},
      {"services:\n  web:\r\n    build: .\r\n    image: x\r\n", false},
  };
  for (const auto& [text, built] : cases)
    EXPECT_EQ(scan_compose_file(text, "compose.yml", {}, {}).needs_build, built) << text;
}

TEST(ComposeServices, NamesUnderServicesSortedOnce) {
  EXPECT_EQ(compose_service_names("version: '3'\nservices:\n  web:\n    image: nginx\n"
                                  "    ports:\n      - 80:80\n  \"db\":  # the database\n"
                                  "    image: postgres\n  # cache:\n  'web':\n"
                                  "volumes:\n  data:\nservices:\n    api:\n"),
            (std::vector<std::string>{"api", "db", "web"}));
  EXPECT_TRUE(compose_service_names("volumes:\n  data:\n").empty());
  EXPECT_TRUE(compose_service_names("").empty());
}

}  // namespace
}  // namespace kvx
