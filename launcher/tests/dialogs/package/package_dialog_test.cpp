// The package dialog of Docker and Python apps: the versions it offers, the
// env forms built from a variant's files and the files on this PC, what
// "Save", a server check and "Check this PC" store, and headless frames of
// the Docker and Python bodies and the footer.
#include <chrono>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/src/files.hpp"
#include "launcher/src/controller/saves.hpp"
#include "launcher/src/dialogs/package/package_common.hpp"
#include "launcher/src/dialogs/package/package_dialog.hpp"
#include "launcher/src/foundation/paths.hpp"
#include "launcher/tests/dialogs/dialog_harness.hpp"
#include "launcher/tests/dialogs/package/package_dialog_helpers.hpp"
#include "testing/repo_server.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using namespace dialog_test;
using namespace package_dialog_test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The compose path follows from the id: "web" gives "web/compose.yml". The env file names are
// taken as given, so a caller writes the folder itself where a test needs it, as in "web/.env".
DockerVariant docker_variant(std::string id, std::string name, std::vector<std::string> env_files,
                             bool is_default = false) {
  DockerVariant variant;
  variant.id = std::move(id);
  variant.name = std::move(name);
  // Reads the member and not the parameter, whose text was moved away two lines above.
  variant.compose = variant.id + "/compose.yml";
  variant.env_files = std::move(env_files);
  variant.is_default = is_default;
  return variant;
}

// The id "stack" is also the key under which the tests find this app's settings record, its
// release list and its project folder. With an empty list the stable pointer still has a Docker
// part, one without variants.
AppEntry docker_app(std::vector<DockerVariant> variants) {
  AppEntry app;
  app.id = "stack";
  app.name = "Stack";
  app.kind = AppKind::Docker;
  ChannelPointer p = pointer("1.0.0", std::nullopt);
  p.docker = DockerRelease{std::move(variants)};
  app.channels[Channel::Stable] = p;
  return app;
}

// The files job's result for these files: the env forms prepared for the
// state's variant (none when the app has no such variant) with the env files
// in this PC's project folder, as the job does it.
FilesJobResult prepared(const LauncherApp& app, const AppEntry& entry,
                        const PackageDialogState& state, std::vector<DownloadedFile> files) {
  // Stays default-made when no variant has the state's id, so the job then gets an empty list of
  // env files. The entry needs a stable pointer with a Docker part: the loop reads it without
  // asking.
  DockerVariant variant;
  for (const DockerVariant& v : entry.channels.at(Channel::Stable).docker->variants)
    if (v.id == state.variant) variant = v;
  return prepare_files(std::move(files), variant, docker_folder(app.paths.dir, entry.id));
}

// Whether the settings were written since the last look; forgets the file.
bool settings_saved(LauncherApp& app) {
  // The saver comes with the first save, so without one nothing can have been written.
  if (!app.saver) return false;
  // A save waits in the saver, so it is flushed first; otherwise the look at the file could come
  // too early.
  app.saver->flush();
  const fs::path file = settings_path(app.paths);
  const bool saved = fs::exists(file);
  // With the file gone, the next call answers for later writes alone. Removing a file that does
  // not exist is no error, so this also holds after a call that found nothing.
  fs::remove(file);
  return saved;
}

// ---- Offered versions ----------------------------------------------------------

TEST(PackageDialog, OfferedVersionsNewestFirstEachOnce) {
  // Builds the expected list in the order given, which makes the comparison below check the
  // sorting as well as the versions.
  auto entries = [](std::initializer_list<std::pair<const char*, bool>> list) {
    std::vector<VersionEntry> out;
    for (auto [text, beta] : list) out.push_back({v(text), beta});
    return out;
  };
  // Wraps the releases as a list that loaded; the failed one among the cases is built with
  // tl::unexpected instead.
  auto index = [](std::vector<ReleaseInfo> releases) {
    ReleaseIndex i;
    i.releases = std::move(releases);
    return tl::expected<ReleaseIndex, std::string>(std::move(i));
  };
  ReleaseInfo withdrawn = release("1.2.0");
  withdrawn.yanked = true;
  struct Case {
    const char* what;
    std::map<Channel, const char*> channels;
    std::optional<tl::expected<ReleaseIndex, std::string>> list;
    bool betas;
    std::vector<VersionEntry> offered;
  } cases[] = {
      {"channel pointers, betas not wanted",
       {{Channel::Stable, "1.0.0"}, {Channel::Beta, "1.1.0-rc.1"}},
       std::nullopt,
       false,
       entries({{"1.0.0", false}})},
      {"channel pointers, betas wanted",
       {{Channel::Stable, "1.0.0"}, {Channel::Beta, "1.1.0-rc.1"}},
       std::nullopt,
       true,
       entries({{"1.1.0-rc.1", true}, {"1.0.0", false}})},
      {"a release list replaces the pointers; withdrawn left out",
       {{Channel::Stable, "1.0.0"}},
       index({release("1.0.0"), withdrawn, release("1.3.0"), release("0.9.0")}),
       false,
       entries({{"1.3.0", false}, {"1.0.0", false}, {"0.9.0", false}})},
      {"only betas and none wanted: the betas rather than nothing",
       {},
       index({release("2.0.0-beta.1", Channel::Beta), release("2.0.0-beta.2", Channel::Beta)}),
       false,
       entries({{"2.0.0-beta.2", true}, {"2.0.0-beta.1", true}})},
      {"the same version twice: the first after sorting",
       {},
       index({release("1.0.0", Channel::Beta), release("1.0.0"), release("0.5.0")}),
       true,
       entries({{"1.0.0", true}, {"0.5.0", false}})},
      {"a list that failed to load falls back to the pointers",
       {{Channel::Stable, "1.0.0"}},
       tl::unexpected(std::string("offline")),
       false,
       entries({{"1.0.0", false}})},
      {"no list and no pointers", {}, std::nullopt, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new window for each case, so no release list and no beta setting is left from the case
    // before.
    DialogWindow w;
    AppEntry app = docker_app({});
    // docker_app brings a stable pointer to 1.0.0. It goes, so that the app has exactly the
    // channels the case names, or none.
    app.channels.clear();
    for (auto [channel, version] : c.channels) app.channels[channel] = pointer(version);
    if (c.list) w.app().releases["stack"] = *c.list;
    w.app().settings.include_beta = c.betas;
    // Compares version and beta mark together. In the case with 1.0.0 twice, the beta entry comes
    // first in the list and is the one that stays, so the expected entry is marked as a beta
    // although a stable 1.0.0 exists too.
    EXPECT_EQ(offered_version_list(w.app(), app), c.offered);
  }
  // Betas of this one app are wanted too.
  DialogWindow w;
  // Here the stable pointer to 1.0.0 from docker_app stays, and the beta pointer is added to it.
  // include_beta is not touched: the app's id in beta_apps is what brings 1.1.0-rc.1 into the
  // list.
  AppEntry app = docker_app({});
  app.channels[Channel::Beta] = pointer("1.1.0-rc.1");
  w.app().settings.beta_apps = {"stack"};
  EXPECT_EQ(offered_version_list(w.app(), app), entries({{"1.1.0-rc.1", true}, {"1.0.0", false}}));
}

// ---- Env forms from the variant's files ------------------------------------------

class EnvForms : public ::testing::Test {
 protected:
  DialogWindow w;
  // Three env files are listed, but the tests never hand over "web/gone.env" as downloaded, so it
  // stands for a listed file that did not come.
  AppEntry app =
      docker_app({docker_variant("web", "Web", {"web/.env", "web/db.env", "web/gone.env"})});
  // Built from the app, so it must stay declared after it: members are initialised in the order of
  // their declaration. The variant is set here because state_for leaves it empty, and prepared()
  // would then find no match.
  PackageDialogState state = [&] {
    PackageDialogState s = state_for(app);
    s.variant = "web";
    return s;
  }();
  // The path on this PC of a file of the variant "web": ".env" here is the file that the variant
  // lists as "web/.env".
  fs::path local(const std::string& name) {
    return docker_folder(w.app().paths.dir, "stack") / "web" / name;
  }
  // Must run before prepared(), which is where the files on this PC are read; a file written later
  // would not reach the forms.
  void write_local(const std::string& name, const std::string& text) {
    fs::create_directories(local(name).parent_path());
    ASSERT_TRUE(write_file_atomic(local(name), text));
  }
  // Throws when there is no such form, so the tests check the number of forms first.
  const EnvFileForm& form(size_t i) { return state.env_files.at(i); }
};

TEST_F(EnvForms, ValuesComeFromThisPcThenDefaultsAndRandomPasswords) {
  // The release's file, with Windows line ends and one byte that is not UTF-8. It mixes empty
  // secrets, a secret with a preset, a plain value and two settings that are commented out, so
  // that each way to a value occurs once.
  const std::string env =
      "# The first admin's password\r\n"
      "# (change it later)\r\n"
      "ADMIN_PASSWORD=\r\n"
      "DB_PASSWORD=preset\r\n"
      "API_TOKEN=\r\n"
      "PORT=8080\r\n"
      "# LOG_LEVEL=info\r\n"
      "# THEME=dark\r\n"
      "NAME=caf\xff\r\n";
  // What is on this PC already: a secret left empty, PORT twice, and the two optional settings,
  // one still commented out and one in use. ADMIN_PASSWORD and DB_PASSWORD are missing, so they
  // depend on the release's file.
  write_local(".env",
              "API_TOKEN=\n"
              "PORT=1\n"
              "PORT=2\n"
              "# LOG_LEVEL=debug\n"
              "THEME=light\n");
  apply_files_result(
      w.app(), app, state,
      prepared(w.app(), app, state,
               std::vector<DownloadedFile>{{"web/.env", env}, {"web/db.env", "# nothing\n"}}));
  // Two layers: the outer one tells that a result has come, the inner one that it is a list of
  // files and not an error.
  ASSERT_TRUE(state.files && *state.files);
  ASSERT_EQ(state.env_files.size(), 2u) << "the listed file that did not come has no form";
  EXPECT_EQ(form(0).name, "web/.env");
  EXPECT_EQ(form(0).template_text.find('\r'), std::string::npos);
  // The single byte FF becomes the replacement character U+FFFD, which is EF BF BD in UTF-8. The
  // rest of the file is kept.
  EXPECT_THAT(form(0).template_text, HasSubstr("NAME=caf\xEF\xBF\xBD\n"));
  // A file with nothing but a comment still gets its form, only without variables.
  EXPECT_EQ(form(1).variables.size(), 0u);

  const std::map<std::string, std::string>& values = form(0).values;
  const std::string admin = values.at("ADMIN_PASSWORD");
  // ADMIN_PASSWORD is empty in the release and missing on this PC, so it is filled. API_TOKEN
  // below is just as empty in the release, but this PC has a line for it, and that keeps it empty.
  EXPECT_EQ(admin.size(), 24u) << "an empty secret gets a random value";
  EXPECT_TRUE(state.passwords_generated);
  EXPECT_EQ(values.at("DB_PASSWORD"), "preset");
  EXPECT_EQ(values.at("API_TOKEN"), "") << "an empty value on this PC wins";
  EXPECT_EQ(values.at("PORT"), "2") << "the later line wins";
  // Neither "info" from the release nor "debug" from this PC becomes the value: a commented line
  // is no setting. THEME, commented out in the release but set on this PC, takes "light".
  EXPECT_EQ(values.at("LOG_LEVEL"), "") << "commented out on this PC too";
  EXPECT_EQ(values.at("THEME"), "light");
  EXPECT_EQ(values.at("NAME"), "caf\xEF\xBF\xBD");
  // The comment lines above a variable are its help, joined by a line break and without the
  // leading "# " and the carriage returns.
  EXPECT_EQ(form(0).variables.front().help, "The first admin's password\n(change it later)");

  // The forms are built again for each result, with new random values.
  apply_files_result(w.app(), app, state,
                     prepared(w.app(), app, state, std::vector<DownloadedFile>{{"web/.env", env}}));
  // The second result has one file and leaves one form, not two: the forms are replaced, not added
  // to.
  ASSERT_EQ(state.env_files.size(), 1u);
  EXPECT_NE(form(0).values.at("ADMIN_PASSWORD"), admin);
}

TEST_F(EnvForms, AFileOnThisPcThatIsNotTextOrMissingGivesTheDefaults) {
  // FF FE is not valid UTF-8. In a file on this PC this drops the file's values, so PORT comes
  // from the release as 8080; in a downloaded file such a byte is merely replaced.
  write_local(".env", "PORT=\xff\xfe\n");
  apply_files_result(
      w.app(), app, state,
      prepared(w.app(), app, state,
               std::vector<DownloadedFile>{{"web/.env", "PORT=8080\nSECRET_KEY=abc\n"}}));
  ASSERT_EQ(state.env_files.size(), 1u);
  EXPECT_EQ(form(0).values.at("PORT"), "8080");
  EXPECT_EQ(form(0).values.at("SECRET_KEY"), "abc") << "a secret with a default keeps it";
  // The flag tells that a value was really made up. The only secret here has a default, so nothing
  // was.
  EXPECT_FALSE(state.passwords_generated);
}

TEST_F(EnvForms, AnErrorOrAnUnknownVariantKeepsTheForms) {
  apply_files_result(
      w.app(), app, state,
      prepared(w.app(), app, state, std::vector<DownloadedFile>{{"web/.env", "PORT=1\n"}}));
  ASSERT_EQ(state.env_files.size(), 1u);
  // This error takes the place of a whole result. It is stored in state.files for the dialog to
  // show, while the form built from the earlier download stays as it was.
  apply_files_result(w.app(), app, state, tl::unexpected(std::string("the download is damaged")));
  ASSERT_TRUE(state.files && !*state.files);
  EXPECT_EQ(state.files->error(), "the download is damaged");
  EXPECT_EQ(state.env_files.size(), 1u);
  // prepared() finds no variant with this id and passes on an empty one. The result counts as
  // loaded, with no files, but the old form is not cleared.
  state.variant = "other";
  apply_files_result(w.app(), app, state,
                     prepared(w.app(), app, state, std::vector<DownloadedFile>{}));
  EXPECT_TRUE(state.files && *state.files && (*state.files)->empty());
  EXPECT_EQ(state.env_files.size(), 1u);
}

// ---- What is saved -----------------------------------------------------------------

TEST(PackageDialog, VersionFieldSaveRule) {
  // The rule has two answers: whether "Save" can be pressed, and which version it stores. Blanks
  // and a leading "v" are dropped and missing parts filled with zeros, so " 3 " gives 3.0.0. An
  // empty field may be saved and means no version; "latest" is no version and disables the button.
  struct Case {
    const char* text;
    bool enabled;
    std::optional<std::string> saved;
  } cases[] = {
      {" 3 ", true, "3.0.0"},   {"v1.2", true, "1.2.0"},     {"2.5.1-rc.1", true, "2.5.1-rc.1"},
      {"", true, std::nullopt}, {"   ", true, std::nullopt}, {"latest", false, std::nullopt},
  };
  for (const Case& c : cases) {
    const VersionFieldSave save = version_field_save(c.text);
    EXPECT_EQ(save.enabled, c.enabled) << c.text;
    EXPECT_EQ(save.version, c.saved) << c.text;
  }
}

TEST(PackageDialog, AServerCheckSavesAddressFlagAndVersionOnlyWhenFound) {
  DialogWindow w;
  AppEntry app = docker_app({});
  PackageDialogState state = state_for(app);
  state.server_url = "  https://home.example:8443 ";
  state.insecure = true;
  state.version_in_use = "0.1";
  state.check_error = "old error";

  // The address and flag the check was started with, already trimmed. They travel with the result,
  // so storing them does not depend on what the fields hold when the answer comes.
  const ServerCheckStart started{"https://home.example:8443", true};
  apply_server_check_result(w.app(), app, state,
                            {started, tl::unexpected(std::string("no answer"))}, w.actions());
  // A change of the record is only pushed as an action and reaches the settings here. Without this
  // step the checks below would pass even if the failed check had pushed a save.
  w.apply_pushed();
  EXPECT_EQ(state.check_error, "no answer");
  EXPECT_EQ(state.version_in_use, "0.1");
  EXPECT_FALSE(w.app().settings.packages.contains("stack"));
  EXPECT_FALSE(settings_saved(w.app()));

  // Fields changed while the check ran are not what was checked.
  state.insecure = false;
  state.server_url = "https://other.example";
  apply_server_check_result(w.app(), app, state, {started, v("2.4.1")}, w.actions());
  w.apply_pushed();
  EXPECT_FALSE(state.check_error);
  EXPECT_EQ(state.version_in_use, "2.4.1");
  EXPECT_EQ(state.server_url, "https://other.example") << "the field keeps what was typed";
  const PackageLocal& saved = w.app().settings.packages.at("stack");
  EXPECT_EQ(saved.server_url, "https://home.example:8443");
  EXPECT_TRUE(saved.insecure);
  EXPECT_EQ(saved.version, "2.4.1");
  EXPECT_TRUE(settings_saved(w.app()));

  // The same result once more. settings_saved() removed the file above, so a file found now could
  // only come from this call.
  apply_server_check_result(w.app(), app, state, {started, v("2.4.1")}, w.actions());
  w.apply_pushed();
  EXPECT_FALSE(settings_saved(w.app())) << "nothing changed";
}

TEST(PackageDialog, AFoundPythonPackageBecomesTheVersionInUse) {
  DialogWindow w;
  AppEntry app = python_app("my-tool");
  PackageDialogState state = state_for(app);
  state.version_in_use = "typed";

  // The first of three outcomes: the check worked but found no package. An error and a found
  // package follow.
  apply_pc_check_result(w.app(), app, state, std::optional<PythonPackage>{}, w.actions());
  w.apply_pushed();
  ASSERT_TRUE(state.pc_check && *state.pc_check);
  // Past the two layers checked above, whether a result came and whether it is free of an error,
  // the innermost one tells whether the package was found.
  EXPECT_FALSE(**state.pc_check) << "not installed";
  apply_pc_check_result(w.app(), app, state, tl::unexpected(std::string("failed")), w.actions());
  w.apply_pushed();
  // Neither a missing package nor a failed check replaces the version the user entered.
  EXPECT_EQ(state.version_in_use, "typed");
  EXPECT_FALSE(w.app().settings.packages.contains("tool"));
  EXPECT_FALSE(settings_saved(w.app()));

  apply_pc_check_result(w.app(), app, state, PythonPackage{v("1.2.0"), "pipx"}, w.actions());
  w.apply_pushed();
  EXPECT_EQ(state.version_in_use, "1.2.0");
  EXPECT_EQ(w.app().settings.packages.at("tool").version, "1.2.0");
  EXPECT_TRUE(w.app().settings.packages.at("tool").checks_pc);
  EXPECT_TRUE(settings_saved(w.app()));
  // Only the installer differs from the call before, "pip" instead of "pipx". It is not part of
  // the record, so there is nothing to write.
  apply_pc_check_result(w.app(), app, state, PythonPackage{v("1.2.0"), "pip"}, w.actions());
  w.apply_pushed();
  EXPECT_FALSE(settings_saved(w.app())) << "the record did not change";
}

// ---- Frames of the Docker body ---------------------------------------------------

TEST(PackageDialog, DockerBodyWaitsForTheReleaseThenTheFiles) {
  DialogWindow w;
  AppEntry app = docker_app({docker_variant("web", "Web", {})});
  // The same release 1.0.0, but its pointer lacks the Docker part. The dialog looks its app up in
  // the catalog, so it has to wait for the release list.
  AppEntry no_docker = app;
  no_docker.channels[Channel::Stable].docker.reset();
  w.app().catalog->packages = {no_docker};
  open(w, state_for(app));
  settle(w);
  EXPECT_TRUE(w.ui().find_text("Loading the release…")) << w.ui().all_text();
  EXPECT_FALSE(w.ui().find_text("Loading the files…"));

  // The release list brings the Docker part; without a worker the files
  // never come.
  ReleaseIndex index;
  index.releases = {release("1.0.0", Channel::Stable, "Faster start.")};
  index.releases[0].docker = app.channels[Channel::Stable].docker;
  w.app().releases["stack"] = index;
  settle(w);
  EXPECT_FALSE(w.ui().find_text("Loading the release…"));
  EXPECT_TRUE(w.ui().find_text("Loading the files…")) << w.ui().all_text();
  EXPECT_FALSE(open_state(w).files_job);

  // A failed download shows its reason and "Try again" asks once more.
  open_state(w).requested_files = FilesKey{v("1.0.0"), "web"};
  open_state(w).files = tl::unexpected(std::string("the download is damaged – please try again"));
  settle(w);
  ASSERT_TRUE(w.ui().find_text("the download is damaged – please try again"));
  ASSERT_TRUE(w.click_text("TRY AGAIN"));
  EXPECT_FALSE(open_state(w).requested_files);
  EXPECT_TRUE(w.app().dialog);

  // With the files the notes show.
  open_state(w).files = std::vector<DownloadedFile>{};
  settle(w);
  EXPECT_TRUE(w.ui().find_text("Faster start.")) << w.ui().all_text();
}

TEST(PackageDialog, TheSettingsFormKeepsWhatIsTyped) {
  DialogWindow w;
  AppEntry app = docker_app({docker_variant("web", "Web", {".env", "db.env"})});
  w.app().catalog->packages = {app};
  PackageDialogState state = state_for(app);
  state.variant = "web";
  // Marks the files of this release and variant as already asked for, so the dialog takes the
  // forms prepared below as the ones for its present choice.
  state.requested_files = FilesKey{v("1.0.0"), "web"};
  apply_files_result(
      w.app(), app, state,
      prepared(w.app(), app, state,
               std::vector<DownloadedFile>{
                   {".env",
                    "# Where the app listens\n# (inside the container)\nHTTP_PORT=8080\n"
                    "ADMIN_PASSWORD=\n# MAIL_HOST=smtp.example\n"},
                   {"db.env", "DB_NAME=app\n"}}));
  // The state moves into the dialog here; from now on the test reads it through open_state().
  open(w, std::move(state));
  settle(w);
  for (const char* text :
       {"SETTINGS", ".env", "db.env", "HTTP_PORT", "ADMIN_PASSWORD", "MAIL_HOST", "optional",
        "Where the app listens", "Show passwords",
        "Empty passwords were filled with random values.",
        "Optional settings: leave them empty to keep the default shown in grey."})
    EXPECT_TRUE(w.ui().find_text(text)) << text << " in " << w.ui().all_text();
  EXPECT_FALSE(w.ui().find_text("(inside the container)")) << "only the help's first line";

  // Type into the port's field: the value is in the form at once and stays.
  const testing::DrawnText key = *w.ui().find_text("HTTP_PORT");
  // The field is to the right of its name, on the same height. A click far behind the short text
  // puts the cursor at its end, so typing 9 turns 8080 into 80809.
  w.click(ImVec2(key.min.x + 500, (key.min.y + key.max.y) / 2));
  w.ui().type_text("9");
  settle(w);
  EXPECT_EQ(open_state(w).env_files[0].values.at("HTTP_PORT"), "80809");
  ASSERT_TRUE(w.click_text("SETTINGS"));  // elsewhere in the dialog: the field lets go
  settle(w);
  EXPECT_EQ(open_state(w).env_files[0].values.at("HTTP_PORT"), "80809");
  EXPECT_EQ(open_state(w).env_files[1].values.at("DB_NAME"), "app");
}

TEST(PackageDialog, ALongSettingsFormDrawsOnlyItsVisibleRows) {
  // Three thousand variables, every third with help (one help line too long
  // for its row), and a password last.
  std::string env;
  // Five digits with leading zeros, so that 3 gives "VAR_00003" and each name has the same length.
  auto key = [](int i) { return fmt::format("VAR_{:05}", i); };
  for (int i = 0; i < 3000; ++i) {
    if (i == 3)
      env += "# " + std::string(400, 'w') + " end\n";
    else if (i % 3 == 0)
      env += fmt::format("# Help of {}\n", key(i));
    env += key(i) + "=value\n";
  }
  env += "LAST_PASSWORD=\n";
  DialogWindow w;
  AppEntry app = docker_app({docker_variant("web", "Web", {".env"})});
  w.app().catalog->packages = {app};
  PackageDialogState state = state_for(app);
  state.variant = "web";
  state.requested_files = FilesKey{v("1.0.0"), "web"};
  apply_files_result(w.app(), app, state,
                     prepared(w.app(), app, state, std::vector<DownloadedFile>{{".env", env}}));
  open(w, std::move(state));
  settle(w);

  // The names drawn in the last frame, in drawing order. A help line such as "Help of VAR_00000"
  // starts differently and is not counted.
  auto drawn_keys = [&] {
    std::vector<testing::DrawnText> keys;
    for (const testing::DrawnText& t : w.ui().texts())
      if (t.text.starts_with("VAR_") || t.text == "LAST_PASSWORD") keys.push_back(t);
    return keys;
  };
  // The top of the form: a screenful of rows from the first, each below the
  // one before with room for its help line, which is one line even when cut.
  std::vector<testing::DrawnText> keys = drawn_keys();
  ASSERT_GE(keys.size(), 5u) << w.ui().all_text();
  // The form has 3001 rows. Fewer than 40 names show that the rows outside the view are not drawn.
  EXPECT_LT(keys.size(), 40u);
  EXPECT_EQ(keys.front().text, "VAR_00000");
  // Rows with help (every third) are one help line taller than the others;
  // no row is lower than the password's refresh button.
  const float plain = keys[3].min.y - keys[2].min.y;
  const float with_help = keys[1].min.y - keys[0].min.y;
  EXPECT_GE(plain, 26);
  EXPECT_GT(with_help, plain + 10);
  for (size_t i = 1; i < keys.size(); ++i) {
    EXPECT_EQ(keys[i].text, key(int(i)));
    // The height belongs to row i - 1, hence the shifted remainder. At i = 4 it is row 3, the one
    // with the overlong help: it must be as tall as row 0, which shows that its help was cut and
    // not wrapped.
    EXPECT_FLOAT_EQ(keys[i].min.y - keys[i - 1].min.y, (i - 1) % 3 == 0 ? with_help : plain)
        << keys[i].text;
  }
  EXPECT_TRUE(w.ui().find_text("Help of VAR_00000"));
  bool cut_help = false;
  // The whole help line has more than 400 bytes, so a text under 300 bytes that ends in "…" is the
  // shortened one.
  for (const testing::DrawnText& t : w.ui().texts())
    cut_help |= t.text.starts_with("wwww") && t.text.ends_with("…") && t.text.size() < 300;
  EXPECT_TRUE(cut_help) << w.ui().all_text();
  EXPECT_FALSE(w.ui().find_text("Show passwords"));

  // Scrolled to the end: the last rows, then what follows the form.
  w.ui().move_mouse(ImVec2((keys[0].min.x + 200), keys[0].min.y));
  w.ui().io().MouseWheel = -1e6f;
  settle(w);
  keys = drawn_keys();
  ASSERT_GE(keys.size(), 3u) << w.ui().all_text();
  EXPECT_LT(keys.size(), 40u);
  EXPECT_EQ(keys.back().text, "LAST_PASSWORD");
  EXPECT_EQ(keys[keys.size() - 2].text, "VAR_02999");
  const std::optional<testing::DrawnText> show = w.ui().find_text("Show passwords");
  ASSERT_TRUE(show) << w.ui().all_text();
  // The last row has no help, so what follows it should start about one plain height below. If the
  // room kept for the undrawn rows did not match their real heights, a gap or an overlap would
  // show here.
  EXPECT_NEAR(show->min.y - keys.back().min.y, plain, 8) << "the form ends after its last row";
}

TEST(PackageDialog, SeveralVariantsShowTheRowAndWhatSwitchingDoes) {
  DialogWindow w;
  DockerVariant lite = docker_variant("lite", "Lite", {});
  lite.description = "One container, SQLite.";
  AppEntry app = docker_app({docker_variant("full", "Full", {}, true), lite});
  w.app().catalog->packages = {app};
  const std::string warning =
      "Set up last: Lite. Switching replaces it – on a server use the setup command, it writes the "
      "settings of this variant.";
  const std::string note =
      "Only one variant runs at a time: starting one removes the containers of the other – "
      "volumes and files stay.";
  struct Case {
    const char* saved;
    const char* chosen;
    std::string text;
  } cases[] = {
      {"", "", note},          // nothing saved: the default variant, the note
      {"lite", "lite", note},  // the saved one is chosen
      {"lite", "full", warning},
      {"gone", "nope", note},  // an unknown choice falls back to the default
  };
  // The warning needs a saved variant that the app still has and that differs from the chosen one,
  // as with "lite" saved and "full" chosen. "gone" is no variant of the app, so that case shows
  // the plain note although the choice ends up as "full".
  for (const Case& c : cases) {
    w.app().settings.packages["stack"].variant = c.saved;
    PackageDialogState state = state_for(app);
    state.variant = c.chosen;
    open(w, std::move(state));
    settle(w);
    EXPECT_TRUE(w.ui().find_text(c.text))
        << c.saved << "/" << c.chosen << ": " << w.ui().all_text();
    EXPECT_TRUE(w.ui().find_text("Variant"));
    // Read after the frames, because the dialog writes its fallback into the state: both "" and
    // "nope" have become "full" by now.
    const std::string chosen = open_state(w).variant;
    EXPECT_EQ(chosen, std::string(c.chosen) == "lite" ? "lite" : "full");
    EXPECT_EQ(w.ui().find_text("One container, SQLite.").has_value(), chosen == "lite");
  }
  // With one variant there is no row and no note.
  w.app().catalog->packages = {docker_app({lite})};
  open(w, state_for(w.app().catalog->packages[0]));
  settle(w);
  EXPECT_FALSE(w.ui().find_text("Variant"));
  EXPECT_FALSE(w.ui().find_text(note));
  // state_for left the variant empty and "lite" is not marked as the default, yet as the only
  // variant it is chosen. The saved "gone" of the last case does not matter either.
  EXPECT_EQ(open_state(w).variant, "lite");
}

TEST(PackageDialog, FooterButtonsAndClosing) {
  DialogWindow w;
  AppEntry app = docker_app({docker_variant("web", "Web", {})});
  app.website = "https://example.invalid/stack";
  app.github = "https://github.invalid/stack";
  w.app().catalog->packages = {app};
  struct Case {
    const char* text;
    const char* pushed;
    bool open_after;
  } cases[] = {
      {"WEBSITE", "OpenUrl https://example.invalid/stack", true},
      {"GITHUB", "OpenUrl https://github.invalid/stack", true},
      {"RELEASE NOTES", "OpenReleaseNotes stack", false},
      {"CLOSE", nullptr, false},
  };
  for (const Case& c : cases) {
    // The pushed actions are compared but not applied, so those of the case before must go first.
    // The dialog is opened anew too, since two of the buttons close it.
    w.actions().clear();
    open(w, state_for(app));
    settle(w);
    ASSERT_TRUE(w.click_text(c.text)) << c.text << " in " << w.ui().all_text();
    EXPECT_EQ(w.pushed(),
              c.pushed ? std::vector<std::string>{c.pushed} : std::vector<std::string>{});
    EXPECT_EQ(w.app().dialog.has_value(), c.open_after) << c.text;
  }
  // Without links and releases only "Close" is offered.
  AppEntry bare = app;
  bare.website.reset();
  bare.github.reset();
  // Without channels there is no release to start with, so state_for(bare) below leaves the
  // release empty.
  bare.channels.clear();
  w.app().catalog->packages = {bare};
  open(w, state_for(bare));
  settle(w);
  EXPECT_TRUE(w.ui().find_text("There is no release yet.")) << w.ui().all_text();
  for (const char* text : {"WEBSITE", "GITHUB", "RELEASE NOTES", "VERSION AND VARIANT"})
    EXPECT_FALSE(w.ui().find_text(text)) << text;
  EXPECT_TRUE(w.ui().find_text("CLOSE"));

  // The dialog closes by itself when its app changes its kind or goes.
  AppEntry python = bare;
  // The id stays the same and only the kind changes, while the open dialog's state still says
  // Docker. One frame must be enough to notice.
  python.kind = AppKind::Pypi;
  w.app().catalog->packages = {python};
  w.frame();
  EXPECT_FALSE(w.app().dialog);
  w.app().catalog->packages = {bare};
  // Opened again for the Docker app, as the dialog is gone by now; this time the app itself
  // disappears from the catalog.
  open(w, state_for(bare));
  settle(w);
  w.app().catalog->packages.clear();
  w.frame();
  EXPECT_FALSE(w.app().dialog);
}

// ---- Frames of the Python body ---------------------------------------------------

TEST(PackageDialog, PythonCommandsEndWithTheQuotedRequirement) {
  EXPECT_THAT(
      python_install_commands("pkg", v("1.4.0")),
      ElementsAre(
          ::testing::Field(&CopyCommand::command, "py -m pip install --upgrade \"pkg==1.4.0\""),
          ::testing::Field(&CopyCommand::command,
                           "python3 -m pip install --upgrade \"pkg==1.4.0\""),
          ::testing::Field(&CopyCommand::command, "pipx install --force \"pkg==1.4.0\"")));
  // Without a version the requirement is the bare name, still in quotes and without "==".
  EXPECT_EQ(python_install_commands("pkg", std::nullopt).back().command,
            "pipx install --force \"pkg\"");
  // None of these is a package name. The quotes around the requirement would not hold them
  // together: a leading dash reads as an option, a quote in the name ends the text early, and a
  // shell runs $(id) even between double quotes. So the list of commands is empty.
  for (const char* bad : {"", "-rf", "a b", "x\"; rm -rf ~; echo \"", "tool$(id)"})
    EXPECT_TRUE(python_install_commands(bad, v("1.0.0")).empty()) << bad;

  DialogWindow w;
  AppEntry app = python_app("my-tool");
  app.description = "Converts files.";
  w.app().catalog->packages = {app};
  open(w, state_for(app));
  settle(w);
  for (const char* text :
       {"Converts files.", "INSTALL", "With pip on Windows", "With pip on Linux and macOS",
        "With pipx (programs with their own environment)",
        "py -m pip install --upgrade \"my-tool==1.4.0\"", "pipx install --force \"my-tool==1.4.0\"",
        "THIS PC", "CHECK THIS PC", "Version you use",
        // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one text in two pieces
        "Used elsewhere (e.g. on a server)? Enter the version you run – the launcher shows when an "
        "update is available."})
    EXPECT_TRUE(w.ui().find_text(text)) << text << " in " << w.ui().all_text();

  // A name pip would not take shows no command, but the rest of the body.
  w.app().catalog->packages = {python_app("my tool; rm -rf ~")};
  open(w, state_for(w.app().catalog->packages[0]));
  settle(w);
  // The comparison respects case: it rules out the three commands, which contain "install" in
  // small letters, but not a heading in capitals.
  EXPECT_THAT(w.ui().all_text(), ::testing::Not(HasSubstr("install")));
  EXPECT_TRUE(w.ui().find_text("CHECK THIS PC"));
}

// ---- "Version in use" --------------------------------------------------------------

TEST(PackageDialog, TheServerCheckAsksTheTrimmedAddress) {
  testing::RepoServer server;
  server.put("api/version", "{\"version\": \"v2.4.1\"}");
  DialogWindow w;
  AppEntry app = docker_app({docker_variant("web", "Web", {})});
  w.app().catalog->packages = {app};
  PackageDialogState state = state_for(app);
  state.variant = "web";
  // With the files marked as asked for and arrived, though empty, the body does not stop at its
  // loading text and draws the version section.
  state.requested_files = FilesKey{v("1.0.0"), "web"};
  state.files = std::vector<DownloadedFile>{};

  // Without a version check: the version row and the note only.
  open(w, std::move(state));
  settle(w);
  EXPECT_TRUE(w.ui().find_text("VERSION IN USE")) << w.ui().all_text();
  EXPECT_FALSE(w.ui().find_text("Address of your server"));
  EXPECT_TRUE(w.ui().find_text(
      "The launcher compares it with new releases and shows when an update is available."));

  // The path is asked at the address the user enters, and "version" is the key read from the JSON
  // answer. The catalog changes under the open dialog, which stays open because the app's id and
  // kind are the same.
  app.version_check = VersionCheck{"/api/version", VersionSource{VersionSource::Json{"version"}}};
  w.app().catalog->packages = {app};
  settle(w);
  EXPECT_TRUE(w.ui().find_text("Address of your server"));
  EXPECT_TRUE(w.ui().find_text("Allow a self-signed certificate"));
  open_state(w).server_url = "   ";
  settle(w);
  ASSERT_TRUE(w.click_text("CHECK"));
  EXPECT_FALSE(open_state(w).version_check_job) << "a blank address is not checked";

  open_state(w).server_url = " " + server.base_url() + " ";
  open_state(w).check_error = "earlier error";
  settle(w);
  ASSERT_TRUE(w.click_text("CHECK"));
  // The check runs in the background and a frame picks up its result, so the loop has to draw
  // frames and not just wait. It gives up after 400 rounds of 10 ms, about four seconds.
  for (int i = 0; i < 400 && open_state(w).version_check_job; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    w.frame();
  }
  EXPECT_FALSE(open_state(w).check_error);
  EXPECT_EQ(open_state(w).version_in_use, "2.4.1");
  // The blanks typed around the address are not saved.
  EXPECT_EQ(w.app().settings.packages.at("stack").server_url, server.base_url());
  // One request in all: the click with the blank address above sent none.
  ASSERT_EQ(server.requests("api/version").size(), 1u);

  // A server that does not answer with a version shows why.
  server.put("api/version", "{}");
  settle(w);
  ASSERT_TRUE(w.click_text("CHECK"));
  for (int i = 0; i < 400 && open_state(w).version_check_job; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    w.frame();
  }
  // One more frame, so that the error is on screen even if the frame that took the result had
  // drawn that part before storing it.
  w.frame();
  ASSERT_TRUE(open_state(w).check_error);
  EXPECT_TRUE(w.ui().find_text(*open_state(w).check_error)) << w.ui().all_text();
  // The failed check leaves the version found before in place.
  EXPECT_EQ(open_state(w).version_in_use, "2.4.1");
}

}  // namespace
}  // namespace kvx
