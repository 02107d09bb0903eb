// The package dialog's section "On your server": the server folder, bundle
// address and older-setup warning as tables; the copy buttons with ImGui's
// clipboard; the ZIP archive's refusals; "Save as ZIP…" through the save
// dialog, answered by the test; and the run on this PC against a fake
// docker.
#include "launcher/src/dialogs/package/package_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/src/files.hpp"
#include "launcher/src/foundation/paths.hpp"
#include "launcher/tests/dialogs/package/package_sections_support.hpp"
#include "testing/fake_dialogs.hpp"
#include "testing/fake_tool.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using namespace package_testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::string read_text(const fs::path& path) {
  auto bytes = read_file(path);
  return bytes ? *bytes : std::string("<missing>");
}

TEST(ServerSectionDecisions, FolderProjectAndOlderSetup) {
  struct Case {
    const char* dir;
    std::optional<std::string> saved_dir;  // none: no saved record
    const char* folder;
    const char* project;
    const char* older;  // "" for no warning, else "folder|stop command"
  } cases[] = {
      {"", std::nullopt, "~/demo", "demo", ""},
      {"   ", std::string("   "), "~/demo", "demo", ""},
      {" /srv/apps/Demo ", std::string("~/demo"), "/srv/apps/Demo", "demo", ""},
      {"~/demo", std::string(" /opt/Old Stack/ "), "~/demo", "demo",
       "/opt/Old Stack/|docker compose -p 'oldstack' down"},
      {"/srv/new", std::string("~/demo"), "/srv/new", "new",
       "~/demo|docker compose -p 'demo' down"},
      // A folder whose last piece gives no project name falls back to the
      // app id on both sides.
      {"/srv/---", std::string("~"), "/srv/---", "demo", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    const std::string folder = server_folder(c.dir, "demo");
    EXPECT_EQ(folder, c.folder);
    const std::string project = compose_project_name(folder, "demo");
    EXPECT_EQ(project, c.project);
    PackageLocal saved;
    if (c.saved_dir) saved.dir = *c.saved_dir;
    auto older = older_setup(c.saved_dir ? &saved : nullptr, project, "demo");
    EXPECT_EQ(older ? older->folder + "|" + older->stop_command : "", c.older);
  }
}

TEST(ServerSectionDecisions, BundleAddressClipboardTextsAndZipName) {
  const Version v = *parse_version("1.2.0-rc.1");
  EXPECT_EQ(bundle_address("https://repo.example/kvx//", "demo", v, "basic"),
            "https://repo.example/kvx/apps/demo/1.2.0-rc.1/docker/basic.tar.gz");
  EXPECT_EQ(bundle_address("", "demo", v, "basic"), "");
  EXPECT_EQ(zip_file_name("demo", *parse_version("1.2.0")), "demo-1.2.0.zip");

  EXPECT_EQ(setup_clipboard_text("\n  (set -e; echo hi)\n"), " (set -e; echo hi)");
  EXPECT_EQ(setup_clipboard_text("x"), " x");
  EXPECT_EQ(update_clipboard_text("\n  (set -e; echo hi)\n"), "(set -e; echo hi)");
}

TEST(ServerSectionDecisions, ScriptInputCarriesEnteredTextsOnlyForTheSetup) {
  DockerVariant variant = demo_variant();
  variant.env_files = {".env", "db.env"};  // db.env was not downloaded: no form
  const std::vector<std::pair<std::string, std::string>> rendered = {{".env", "A=1\n"}};
  const DockerScriptInput setup =
      server_script_input(variant, rendered, "~/demo", "demo", "https://r/b.tar.gz", true);
  ASSERT_EQ(setup.env_files.size(), 2u);
  EXPECT_EQ(setup.env_files[0].name, ".env");
  EXPECT_EQ(setup.env_files[0].content, "A=1\n");
  EXPECT_EQ(setup.env_files[1].name, "db.env");
  EXPECT_FALSE(setup.env_files[1].content);
  EXPECT_EQ(setup.folder, "~/demo");
  EXPECT_EQ(setup.project, "demo");
  EXPECT_EQ(setup.bundle_url, "https://r/b.tar.gz");
  EXPECT_EQ(setup.bundle_sha256, std::string(64, 'b'));
  EXPECT_EQ(setup.compose_file, "compose.yaml");
  const DockerScriptInput update =
      server_script_input(variant, rendered, "~/demo", "demo", "https://r/b.tar.gz", false);
  ASSERT_EQ(update.env_files.size(), 2u);
  EXPECT_FALSE(update.env_files[0].content);
}

TEST(ServerSectionDecisions, ARunGetsTheFilesWithTheEnteredEnvFiles) {
  const fs::path folder = "/data/docker/My Demo";
  const auto rendered = rendered_env_files(demo_state().env_files);
  for (bool exists : {false, true}) {
    const ComposeRunRequest request =
        local_run_request(folder, "demo", demo_variant(), demo_files(), rendered, exists);
    EXPECT_EQ(request.project_folder, folder);
    EXPECT_EQ(request.project_name, "mydemo");
    EXPECT_EQ(request.compose_file, "compose.yaml");
    EXPECT_EQ(request.pull, exists);
    ASSERT_EQ(request.files.size(), 2u);
    EXPECT_EQ(request.files[0], ComposeFile("compose.yaml", kCompose));
    EXPECT_EQ(request.replacements.at(".env"), rendered[0].second);
    EXPECT_EQ(std::string(local_run_label(exists)),
              exists ? "Update on this PC" : "Start on this PC");
  }
}

// A file name that would unpack outside the folder is refused, and nothing
// is written. (What other readers make of an archive is the Linux build's
// test, with unzip and Python.)
TEST(ServerSectionZip, ANameOutsideTheFolderIsRefusedAndNothingWritten) {
  testing::TempDir dir;
  const auto rendered = rendered_env_files(demo_state().env_files);
  std::vector<DownloadedFile> bad = demo_files();
  bad.push_back({"../escape.sh", "rm -rf ~"});
  const fs::path refused = dir / "refused.zip";
  Status saved = save_variant_zip(refused, "demo", bad, rendered);
  ASSERT_FALSE(saved);
  EXPECT_THAT(saved.error().chain_text(), StartsWith("cannot add 'demo/../escape.sh'"));
  EXPECT_FALSE(fs::exists(refused));
}

class ServerSection : public ::testing::Test, public SectionFrames {
 protected:
  ServerSection() {
    section = [this] { server_section(*app, entry, state, variant, actions); };
  }
  std::string clipboard() {
    ui.make_current();
    const char* text = ImGui::GetClipboardText();
    return text ? text : "";
  }
  const PackageLocal& saved() { return app->settings.packages.at("demo"); }
};

TEST_F(ServerSection, CopyButtonsPutTheCommandsOnTheClipboardAndSaveTheFolder) {
  state.dir = " /srv/old-stack ";
  click("COPY SETUP COMMAND");
  const std::string setup = clipboard();
  ASSERT_THAT(setup, StartsWith(" "));
  EXPECT_NE(setup[1], ' ');
  EXPECT_THAT(setup, HasSubstr("WEB_PORT=9090"));
  EXPECT_THAT(setup, HasSubstr("/srv/old-stack"));
  EXPECT_THAT(toasts(), ElementsAre("KVX Demo|The setup command is in the clipboard."));
  EXPECT_EQ(saved().dir, "/srv/old-stack");
  EXPECT_EQ(saved().variant, "basic");
  EXPECT_THAT(text(), HasSubstr("The setup command contains your passwords"));

  // Back to the usual folder: the copy set up last in the other one is
  // named, with the command that stops it.
  state.dir = "";
  frame();
  EXPECT_THAT(text(), HasSubstr("Set up last in /srv/old-stack. If it still runs there"));
  EXPECT_THAT(text(), HasSubstr("docker compose -p 'old-stack' down"));

  click("COPY UPDATE COMMAND");
  const std::string update = clipboard();
  EXPECT_THAT(update, Not(StartsWith(" ")));
  EXPECT_EQ(update, update_clipboard_text(update));
  EXPECT_THAT(update, HasSubstr("~/'demo'"));
  EXPECT_THAT(update, Not(HasSubstr("9090")));  // the settings on the server stay
  EXPECT_EQ(saved().dir, "");                   // the blank field, trimmed
  EXPECT_EQ(toasts().back(), "KVX Demo|The update command is in the clipboard.");
  frame();
  EXPECT_THAT(text(), Not(HasSubstr("Set up last in")));
}

TEST_F(ServerSection, SaveAsZipWritesWhereTheSaveDialogSays) {
  testing::TempDir dir;
  testing::FakeDialogs dialogs(dir.path());
  const fs::path target = dir / "chosen" / "my demo.zip";
  fs::create_directories(target.parent_path());

  // Cancelled: nothing happens.
  click("SAVE AS ZIP…");
  EXPECT_TRUE(toasts().empty());
  EXPECT_THAT(dialogs.shown(), ElementsAre(testing::ShownDialog{"save", "", "demo-1.2.0.zip"}));

  // The archive of the variant with the entered values, as it is made for
  // any other place.
  dialogs.answer_saves(target);
  click("SAVE AS ZIP…");
  EXPECT_THAT(toasts(), ElementsAre("KVX Demo|Saved to " + target.string()));
  const fs::path expected = dir / "expected.zip";
  ASSERT_TRUE(
      save_variant_zip(expected, "demo", demo_files(), rendered_env_files(state.env_files)));
  EXPECT_EQ(read_text(target), read_text(expected));

  // An archive that cannot be made: the error toast, and the file chosen
  // before stays as it was.
  const std::string before = read_text(target);
  state.files = FilesResult(std::vector<DownloadedFile>{{"/etc/passwd", "x"}});
  click("SAVE AS ZIP…");
  ASSERT_EQ(toasts().size(), 2u);
  EXPECT_THAT(toasts().back(), StartsWith("Save as ZIP|cannot add 'demo//etc/passwd'"));
  EXPECT_EQ(read_text(target), before);
  EXPECT_TRUE(app->settings.packages.empty());  // nothing saved
}

class ServerSectionRun : public ServerSection {
 protected:
  testing::TempDir dir_;
  testing::ToolFolder bin_{dir_ / "bin"};
  fs::path calls_ = dir_ / "calls.log";
  fs::path project_;

  // A docker that logs each call, every argument in brackets; with
  // `failing` every call but "ps" says "no space left" and ends with 1.
  void docker(bool failing) {
    testing::FakeTool tool{.log = calls_};
    tool.answers.push_back({.first_argument = "ps"});
    if (failing) tool.answers.push_back({.err = "no space left\n", .code = 1});
    bin_.add("docker", tool);
  }

  void SetUp() override {
    project_ = docker_folder(app->paths.dir, "demo");
    docker(false);
    state.docker_available = true;
  }

  void run(std::string_view label) {
    click(label);
    ASSERT_TRUE(state.compose_job) << "no run started";
    frames_until([&] { return !state.compose_job.has_value(); });
  }
};

TEST_F(ServerSectionRun, StartThenUpdateOnThisPcAgainstAFakeDocker) {
  app->settings.packages["demo"].version = "1.0.0";
  state.docker_available = false;
  frame();
  EXPECT_FALSE(ui.find_text("START ON THIS PC")) << "Docker does not run here";
  state.docker_available = true;

  run("START ON THIS PC");
  EXPECT_THAT(toasts(), ElementsAre("KVX Demo|Started in " + project_.string()));
  EXPECT_EQ(read_text(project_ / "compose.yaml"), kCompose);
  EXPECT_EQ(read_text(project_ / ".env"), rendered_env_files(state.env_files)[0].second);
  EXPECT_EQ(saved().variant, "basic");
  EXPECT_EQ(saved().version, "1.2.0");
  EXPECT_EQ(state.version_in_use, "1.2.0");
  EXPECT_THAT(testing::call_log(calls_),
              ElementsAre(StartsWith("[ps]"),
                          "[compose][-p][demo][-f][compose.yaml][up][-d][--remove-orphans]"));

  // The compose file is there now: the images are pulled first.
  run("UPDATE ON THIS PC");
  EXPECT_THAT(testing::call_log(calls_),
              ::testing::Contains("[compose][-p][demo][-f][compose.yaml][pull]"));

  // A failing run changes nothing but says why.
  app->settings.packages["demo"].variant = "other";
  docker(true);
  run("UPDATE ON THIS PC");
  ASSERT_EQ(toasts().size(), 3u);
  EXPECT_THAT(toasts().back(),
              StartsWith("KVX Demo failed|docker compose -p demo -f compose.yaml pull: "));
  EXPECT_EQ(app->toasts.toasts.back().kind, ToastKind::Error);
  EXPECT_EQ(saved().variant, "other");
}

TEST(ServerSectionResult, ARunKeepsTheSavedVersionWithoutARelease) {
  struct Case {
    std::optional<Version> release;
    std::optional<std::string> saved;
    std::optional<std::string> version_after;
  } cases[] = {
      {*parse_version("2.0.0"), std::nullopt, "2.0.0"},
      {*parse_version("2.0.0"), "1.0.0", "2.0.0"},
      {std::nullopt, "1.0.0", "1.0.0"},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    dialog_testing::TestApp app;
    if (c.saved) app->settings.packages["demo"].version = c.saved;
    PackageDialogState state = demo_state();
    // The form moved on while the run went on: the record names what ran.
    state.release = *parse_version("9.9.9");
    state.variant = "other";
    state.version_in_use = "typed";
    std::vector<UiAction> actions;
    apply_compose_result(*app, demo_app(), state,
                         {ComposeRunStart{"basic", c.release}, std::string("Started in /x")},
                         actions);
    window_testing::apply_window_actions(*app, actions);
    EXPECT_EQ(app->settings.packages.at("demo").version, c.version_after);
    EXPECT_EQ(state.version_in_use, c.version_after.value_or(""));
    EXPECT_EQ(app->settings.packages.at("demo").variant, "basic");
  }
}

}  // namespace
}  // namespace kvx
