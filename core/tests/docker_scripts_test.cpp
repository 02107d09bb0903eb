/*
 * Pins down, character for character, the shell scripts that docker_setup_command and
 * docker_update_command produce, and checks the helpers around them: deriving a project name and
 * scanning the text of a Compose file. Both script tests share sample_input() and kStop, so a
 * change to either shifts the expected text of both scripts. The here-document test starts from
 * the same input and varies only the env content. Everything compares strings in memory; the
 * generated commands are not run.
 */
#include <gtest/gtest.h>

#include "core/src/docker.hpp"

namespace kvx {
namespace {

TEST(ComposeProjectName, FromTheFolderElseTheFallback) {
  struct Case {
    const char* folder;
    const char* fallback;
    const char* name;
  };
  // Both kinds of slash separate folders, and the last part is lower-cased before unusable
  // characters are dropped: "~/My App/" gives "myapp". Lower-casing covers Unicode, so the Kelvin
  // sign becomes a plain "k" while the umlaut is dropped. "--" leaves nothing, the fallback "__"
  // leaves nothing either, and the result is "kvx". Two literals are split because the letter
  // after the hex escape would otherwise be read as part of it.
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
  // Separators are stripped at the front only; the trailing "-" stays.
  EXPECT_EQ(normalize_project_name("__My-App-"), "my-app-");
  EXPECT_EQ(normalize_project_name("-_"), "");
}

DockerScriptInput sample_input() {
  DockerScriptInput in;
  // One file has content and one has none, so the setup script shows both branches: the first is
  // written out, the second is copied from its example if it is missing. The blank last line of
  // the content does not reach the script.
  in.env_files = {{".env", "A=1\nB='x y'\n\n"}, {"config/app.env", std::nullopt}};
  // The blank makes quoting necessary, while the tilde has to stay outside the quotes or the shell
  // would not expand it.
  in.folder = "~/apps/demo app";
  in.project = "demoapp";
  in.bundle_url = "https://repo.example/apps/demo/1.0.0/docker/demo-default.tar.gz";
  in.bundle_sha256 = std::string(64, 'a');
  in.compose_file = "compose.yml";
  return in;
}

// grep succeeds when at least one container of the project carries a config file path other than
// this exact one, and only then is the project taken down. -x compares whole lines and -F takes
// the dot literally. With no containers grep gets no input and fails, which inside "if" does not
// trip set -e.
constexpr std::string_view kStop =
    "if docker ps -a --filter 'label=com.docker.compose.project=demoapp' --format "
    "'{{.Label \"com.docker.compose.project.config_files\"}}' | grep -qvxF \"$PWD\"/'compose.yml'; "
    "then docker compose -p 'demoapp' down --remove-orphans; fi\n";

TEST(DockerScripts, SetupScriptText) {
  // The outer parentheses keep set -e and cd from changing the caller's shell. The checksum is
  // tested before unpacking, so a mismatch ends the script first. The old .env is removed before
  // writing because umask affects only newly created files; an existing one would keep its mode.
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
  // The given content of .env is not used here: both env files are copied from their examples only
  // when missing. The pull comes before the stop step, so under set -e a failed download ends the
  // script while the old containers still run.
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
  // The word inside a longer line does no harm; only a line equal to the terminator would end the
  // here-document early.
  EXPECT_NE(script_for("X=KVX_ENV\n").find("<<'KVX_ENV'\nX=KVX_ENV\nKVX_ENV\n)"),
            std::string::npos);
  EXPECT_NE(script_for("KVX_ENV\nA=1").find("<<'KVX_ENV_'\nKVX_ENV\nA=1\nKVX_ENV_\n)"),
            std::string::npos);
  // Lines are compared without their carriage return. Both "KVX_ENV" and "KVX_ENV_" are taken, so
  // a second underscore is added.
  EXPECT_NE(script_for("KVX_ENV_\r\nKVX_ENV\r\n").find("<<'KVX_ENV__'\n"), std::string::npos);
  // No content: an empty file, not a file holding an empty line.
  EXPECT_NE(script_for("\n\n").find("<<'KVX_ENV'\nKVX_ENV\n)"), std::string::npos);
}

TEST(ComposeScan, FilesTheComposeFileUses) {
  const std::vector<std::string> files = {"compose.yml", ".env", "app.env", "config/nginx.conf",
                                          "other.env"};
  const std::vector<std::string> envs = {".env", "app.env", "other.env"};
  auto scan = scan_compose_file(
      "services:\n  web:\n    image: nginx\n    env_file: app.env\n"
      "    # env_file: other.env\n    volumes:\n      - ./config:/etc/nginx # other.env\n",
      "compose.yml", files, envs);
  // .env is reported although the text never names it, as Compose reads that file on its own.
  // other.env occurs only in comments, one on its own line and one trailing, and does not count.
  // "./config" is enough to mark the file inside that folder as used.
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
  // Only a "build:" directly below a service counts, and each service is judged alone: an image in
  // "web" does not cover "api". Keys nested deeper, under other top-level sections or in comments
  // change nothing.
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
  // Both "services:" blocks contribute, although one indents its names by two blanks and the other
  // by four. Quotes around a name are removed, and the commented-out "cache" is left out.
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
