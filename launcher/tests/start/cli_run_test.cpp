// The command line end to end: the real kvx-launcher program, run as a child
// process against a signed repository on 127.0.0.1, with its data folder,
// registry and user folders the test's own. Fake installers write their
// app's "Installed apps" entry, as real ones do, and fake uninstallers
// remove it; message boxes are answered by the test.
#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/src/path_text.hpp"
#include "core/src/crypto.hpp"
#include "launcher/src/engine/platform.hpp"
#include "launcher/src/engine/platform_locks.hpp"
#include "launcher/src/foundation/paths.hpp"
#include "launcher/src/foundation/schedule.hpp"
#include "launcher/src/foundation/state.hpp"
#include "testing/child_user.hpp"
#include "testing/fake_dialogs.hpp"
#include "testing/fake_programs.hpp"
#include "testing/repo_server.hpp"
#include "testing/run_program.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_registry.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::Outcome;
using testing::read_file;
using testing::RepoServer;
using testing::run_program;
using testing::ShownDialog;
using testing::TempDir;
using testing::write_file;

// getline drops each newline, and a newline at the very end adds no empty line: "a\nb\n" gives two
// items.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Compares whole lines, leading spaces included, so "done." does not match "  done.".
bool has_line(const std::string& text, const std::string& line) {
  auto all = lines_of(text);
  return std::find(all.begin(), all.end(), line) != all.end();
}

// One app of the test catalog: its current stable release (and a beta when
// given), each with an installer that registers it at that version.
struct TestApp {
  // Also serves as the registry subkey, the program folder's name, part of the installer's URL and
  // part of its log's name.
  std::string id;
  std::string name;
  std::string version = "1.0.0";
  // When empty, the catalog lists no beta channel for the app at all.
  std::optional<std::string> beta{};
  // Goes into the catalog's installer data alone; the fake installer itself runs the same either
  // way.
  bool admin = false;
  int installer_exit = 0;  // a non-zero code makes the installer fail
};

// A test usually publishes a catalog, starts the launcher through run, and then looks at the
// outcome, the saved state, the fake programs' logs and the boxes. Nothing is shared with the
// child in memory: it learns of the test through env_, and the test learns of it through its
// output and files.
class CliRun : public ::testing::Test {
 protected:
  CliRun() {
    // These two variables lead the child to the test's data folder and to a configuration written
    // by the test's own server.
    env_["KVX_LAUNCHER_HOME"] = path_to_utf8(root_ / "base");
    env_["KVX_LAUNCHER_CONFIG"] = path_to_utf8(server_.write_config(root_.path()));
  }

  fs::path data_dir() const { return root_ / "base" / "KVX Launcher"; }

  Outcome run(const std::vector<std::string>& args) {
    // env_ is passed afresh at each start, so a test can change a variable between two runs and
    // affect just the later one.
    return run_program(KVX_LAUNCHER_PATH, args, env_);
  }

  // The message boxes of the runs from now on, answered as the test says
  // (questions No until then).
  testing::FakeDialogs& dialogs() {
    // Made on first use. Until then env_ holds nothing about dialogs, and the runs before that
    // call are runs in which no box can be shown. A test that wants boxes must therefore call
    // dialogs() before run.
    if (!dialogs_) {
      dialogs_ = std::make_unique<testing::FakeDialogs>(root_ / "dialogs");
      dialogs_->add_to(env_);
    }
    return *dialogs_;
  }

  fs::path app_folder(const TestApp& app) const { return root_ / "programs" / app.id; }
  fs::path uninstaller(const TestApp& app) const { return app_folder(app) / "unins000.exe"; }
  fs::path uninstalls_log() const { return root_ / "uninstalls.log"; }

  // The installer of one app version: it logs how it was started to
  // installs/<id> <version>.log and, unless it fails, registers the entry
  // under HKCU with the app's folder and uninstaller.
  std::string installer(const TestApp& app, const std::string& version) const {
    // Made here, while publishing, because the installer script writes its log into this folder
    // later.
    fs::create_directories(root_ / "installs");
    testing::FakeInstaller installer{
        .silent_args = "/S",
        .exit_code = app.installer_exit,
        .log = root_ / "installs" / fmt::format("{} {}.log", app.id, version)};
    // A failing installer leaves no entry behind, so the launcher finds nothing newly installed
    // after it.
    if (app.installer_exit == 0) {
      testing::FakeEntry entry;
      entry.subkey = app.id;
      entry.display_name = app.name;
      entry.display_version = version;
      entry.install_location = path_to_utf8(app_folder(app));
      // Quoted, as an uninstall command line must be if its path holds spaces.
      entry.uninstall_string = "\"" + path_to_utf8(uninstaller(app)) + "\"";
      installer.entry = entry;
    }
    return testing::fake_installer_script(installer, KVX_REG_PATH);
  }

  // The installers' runs so far: "<id> <version>: <mode> [<argument>]...".
  std::vector<std::string> installer_runs() const {
    std::vector<std::string> runs;
    const fs::path logs = root_ / "installs";
    // The folder appears with the first publish. A test that never publishes gets an empty list
    // here instead of an error from reading a folder that does not exist.
    if (!fs::exists(logs)) return runs;
    for (const std::string& name : testing::names_in(logs)) {
      // The file name without its ending is the release: "tool-one 1.0.0.log" becomes "tool-one
      // 1.0.0". Every start adds a line, so two runs of one release give two items.
      const std::string release = name.substr(0, name.size() - std::string_view(".log").size());
      for (const std::string& line : testing::log_lines(logs / name))
        runs.push_back(fmt::format("{}: {}", release, line));
    }
    return runs;
  }

  // Puts the installer on the server and returns the JSON that describes it. Size and hash are
  // taken from the very bytes that are served, so the two agree even when a test changes the
  // installer's exit code. The version is passed apart from the app because stable and beta each
  // need their own call.
  std::string pointer_json(const TestApp& app, const std::string& version) {
    const std::string file = app.id + "-setup.exe";
    const std::string bytes = installer(app, version);
    server_.put(fmt::format("apps/{}/{}/{}", app.id, version, file), bytes);
    // Doubled braces are literal braces to fmt; the single pairs take the arguments in order.
    return fmt::format(
        R"({{ "version": "{}", "released_at": "2026-11-01T10:00:00Z",
              "installer": {{ "file": "{}", "size": {}, "sha256": "{}", "kind": "exe",
                              "silent_args": "/S", "admin": {} }} }})",
        version, file, bytes.size(), sha256_hex(bytes), app.admin ? "true" : "false");
  }

  // Publishes a signed catalog of these apps (and the launcher at 1.7.0);
  // each app's uninstaller waits in its folder for the entry to point at it.
  void publish(const std::vector<TestApp>& apps, uint64_t revision = 1) {
    // Each app's entry ends in a comma. That is valid JSON because the launcher's entry, added
    // last and without a comma, follows in every case, even after an empty list of apps.
    std::string entries;
    for (const TestApp& app : apps) {
      // Written at publish time, not by the installer, so the program is in place before the
      // registry entry that names it. It removes the same subkey that the installer script
      // registers, the app's id.
      testing::write_program(
          uninstaller(app),
          testing::fake_uninstaller_script(
              {.key_path = std::string(testing::kFakeUninstallParent) + "\\" + app.id,
               .log = uninstalls_log()},
              KVX_REG_PATH));
      std::string channels = "\"stable\": " + pointer_json(app, app.version);
      if (app.beta) channels += ", \"beta\": " + pointer_json(app, *app.beta);
      entries += fmt::format(R"({{ "id": "{}", "name": "{}", "channels": {{ {} }} }},)", app.id,
                             app.name, channels);
    }
    // The launcher is described by the same helper as the apps, so it too gets a served installer
    // with a matching size and hash.
    TestApp launcher{"kvx-launcher", "KVX Launcher", "1.7.0"};
    entries += fmt::format(R"({{ "id": "kvx-launcher", "name": "KVX Launcher",
                                 "kind": "launcher", "channels": {{ "stable": {} }} }})",
                           pointer_json(launcher, "1.7.0"));
    // Tests that publish a second time pass revision 2, so that the changed catalog also counts as
    // the newer one.
    server_.put_signed("catalog.json", fmt::format(R"({{ "format": 1, "revision": {}, "updated_at":
                                       "2026-12-01T09:00:00Z", "apps": [{}] }})",
                                                   revision, entries));
  }

  // Read from disk on each call, so it shows what the last child saved. The result is a copy:
  // changing it has no effect on later runs unless it is written back with save_state.
  State state() const { return load_state(Paths{data_dir(), {}}); }

  static std::vector<std::string> installed_entry_names() {
    std::vector<std::string> names;
    for (const UninstallEntry& e : scan_uninstall_entries()) names.push_back(e.display_name);
    return names;
  }

  // The order of these members matters. root_ comes first because the registry and the user are
  // set up inside it, and env_ comes after user_ because it starts as a copy of the user's
  // environment. Destruction runs the other way round, so the folder outlives all that uses it.
  TempDir root_;
  testing::TestRegistry registry_{root_ / "platform"};
  testing::ChildUser user_{root_.path()};
  RepoServer server_;
  std::map<std::string, std::string> env_ = user_.environment();
  std::unique_ptr<testing::FakeDialogs> dialogs_;
};

// Has a beta as well as a stable release, so tests can tell a chosen channel from a fallback.
// Tests that need a newer or failing release change a copy of it.
const TestApp kToolOne{"tool-one", "Tool One", "1.0.0", "1.1.0-beta.1"};
const TestApp kToolTwo{"tool-two", "Tool Two", "2.0.0"};

// ---- Help and arguments -----------------------------------------------------

TEST_F(CliRun, HelpIsPrintedExactly) {
  const std::string help =
      "KVX Launcher \u2013 command line (installers run silently)\n"
      "\n"
      "  --self-install                install the launcher for the current user\n"
      "  --install <id>[,<id>...]      install apps (use --channel beta for beta versions)\n"
      "  --update-all                  update all installed apps\n"
      "                                (--unattended: skip installers that need administrator "
      "rights)\n"
      "  --uninstall <id>              uninstall an app (--quiet: no dialogs, silent "
      "uninstaller)\n"
      "  --uninstall-self              remove the launcher (--quiet: no dialogs)\n"
      "  --list                        list installed apps\n"
      "  --check-updates               list available updates (exit code 0 = up to date, 3 = "
      "updates)\n"
      "  --portable                    start the UI without offering to install the launcher\n"
      "  --url <kvx://...>             open the launcher at an app or the news (website links)\n"
      "  --tray                        notification-area helper (started with Windows when "
      "enabled)\n"
      "\n"
      "Exit code 0 = success, 1 = error, 2 = launcher already running.\n";
  for (const char* option : {"--help", "-h", "/?"}) {
    // The three spellings must give the same bytes on stdout, with stderr left empty.
    Outcome r = run({option});
    EXPECT_EQ(r.code, 0) << option;
    EXPECT_EQ(r.out, help) << option;
    EXPECT_EQ(r.err, "") << option;
  }
  // Help needs no lock: it works beside a running window.
  auto held = try_launcher_lock(data_dir());
  // held keeps the lock in the test process until the end of the test, so the child below meets it
  // as a foreign lock.
  ASSERT_TRUE(held && *held);
  EXPECT_EQ(run({"--help"}).code, 0);
}

TEST_F(CliRun, ArgumentErrorsEndWithCodeOneAndTheirMessage) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--bogus"}, "unknown argument '--bogus' (see --help)"},
      {{""}, "unknown argument '' (see --help)"},
      {{"--Install", "x"}, "unknown argument '--Install' (see --help)"},
      {{"--hint"}, "unknown argument '--hint' (see --help)"},
      {{"--list", "--nope", "--also-bad"}, "unknown argument '--nope' (see --help)"},
      {{"--install"}, "--install needs app ids"},
      {{"--uninstall"}, "--uninstall needs an app id"},
      {{"--url"}, "--url needs a link"},
      {{"--channel"}, "--channel needs a value"},
      {{"--install", "x", "--channel", " Nightly "},
       "unknown channel 'nightly' (expected 'stable' or 'beta')"},
  };
  for (const auto& [args, message] : cases) {
    // No catalog is published in this test, so the messages must come from the arguments alone.
    Outcome r = run(args);
    EXPECT_EQ(r.code, 1) << message;
    EXPECT_EQ(r.err, message + "\n");
    EXPECT_EQ(r.out, "") << message;
  }
  // No start line: the log holds nothing of these runs but what comes
  // before the parse.
  EXPECT_EQ(read_file(data_dir() / "logs/launcher.log").find("started"), std::string::npos);
  EXPECT_TRUE(installer_runs().empty());
}

TEST_F(CliRun, UrlValueIsOneOpaqueArgument) {
  // The link after --url is never read as an option, even when it looks
  // like one: "--list" here is the link, and no command is formed from it.
  publish({kToolOne});
  Outcome r = run({"--install", "tool-one", "--url", "--list"});
  EXPECT_EQ(r.code, 0) << r.err;
  // If --list were read as an option, it would replace --install as the later command and print
  // this line, as nothing is installed yet.
  EXPECT_FALSE(has_line(r.out, "No apps installed.")) << r.out;
  EXPECT_TRUE(has_line(r.out, "Installing Tool One 1.0.0")) << r.out;
}

// ---- Install ----------------------------------------------------------------

TEST_F(CliRun, InstallPrintsProgressAndRecordsTheApp) {
  publish({kToolOne, kToolTwo});
  Outcome r = run({"--install", "tool-one"});
  ASSERT_EQ(r.code, 0) << r.err;
  auto out = lines_of(r.out);
  // Three lines at least make front() and back() distinct and safe to read; the ASSERT ends the
  // test otherwise.
  ASSERT_GE(out.size(), 3u) << r.out;
  EXPECT_EQ(out.front(), "Installing Tool One 1.0.0");
  EXPECT_EQ(out.back(), "  done.");
  EXPECT_TRUE(has_line(r.out, "  tool-one: Preparing")) << r.out;
  EXPECT_TRUE(has_line(r.out, "  tool-one: Installing")) << r.out;
  // A download of known size begins at 0 % and ends at 100 %.
  EXPECT_TRUE(has_line(r.out, "  tool-one: Downloading 0%")) << r.out;
  EXPECT_TRUE(has_line(r.out, "  tool-one: Downloading 100%")) << r.out;
  // Accounts for every line, so a stray message fails the test. The percentages between 0 and 100
  // depend on how the download is cut up and are left open.
  for (const std::string& line : out)
    EXPECT_TRUE(line.rfind("Installing ", 0) == 0 || line.rfind("  tool-one: ", 0) == 0 ||
                line == "  done.")
        << line;

  State s = state();
  // Checked first because operator[] below would add an empty record for a missing app and blur
  // the failure.
  ASSERT_EQ(s.apps.count("tool-one"), 1u);
  EXPECT_EQ(s.apps["tool-one"].version.to_string(), "1.0.0");
  EXPECT_EQ(s.apps["tool-one"].channel, Channel::Stable);
  EXPECT_EQ(installed_entry_names(), std::vector<std::string>{"Tool One"});
  // Installers always run with their silent arguments on the command line.
  EXPECT_EQ(installer_runs(), std::vector<std::string>{"tool-one 1.0.0: silent [/S]"});
}

TEST_F(CliRun, InstallStopsAtTheFirstUnknownApp) {
  publish({kToolOne, kToolTwo});
  // The ids are taken in order and trimmed. tool-one is installed and stays so, nope ends the run,
  // and tool-two, though known, is not reached: one app in the state and one installer run.
  Outcome r = run({"--install", "tool-one, nope ,tool-two"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(has_line(r.out, "Installing Tool One 1.0.0")) << r.out;
  EXPECT_TRUE(has_line(r.out, "  done.")) << r.out;
  EXPECT_EQ(r.err, "error: unknown app 'nope'\n");
  EXPECT_EQ(state().apps.size(), 1u);
  EXPECT_EQ(installer_runs(), std::vector<std::string>{"tool-one 1.0.0: silent [/S]"});
  // The log gets the same text as stderr, under its own prefix.
  EXPECT_NE(read_file(data_dir() / "logs/launcher.log").find("cli failed: unknown app 'nope'"),
            std::string::npos);
}

TEST_F(CliRun, InstallChoosesTheChannel) {
  publish({kToolOne, kToolTwo});
  Outcome beta = run({"--channel", "beta", "--install", "tool-one"});
  ASSERT_EQ(beta.code, 0) << beta.err;
  EXPECT_TRUE(has_line(beta.out, "Installing Tool One 1.1.0-beta.1")) << beta.out;
  EXPECT_EQ(state().apps["tool-one"].channel, Channel::Beta);

  // The channel is a demand, not a preference: the stable 2.0.0 of tool-two is not taken instead.
  // stdout stays empty because the error comes before the "Installing" line.
  Outcome none = run({"--install", "tool-two", "--channel", "beta"});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.err, "error: tool-two has no beta release\n");
  EXPECT_EQ(none.out, "");
}

TEST_F(CliRun, InstallOfAFailingInstallerIsAnError) {
  TestApp bad = kToolOne;
  // Any code but 0 counts as failure, and the number must reappear in the message. As the fake
  // then registers no entry, the state has to stay empty as well.
  bad.installer_exit = 7;
  publish({bad});
  Outcome r = run({"--install", "tool-one"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: the installer of Tool One failed (exit code 7)\n");
  EXPECT_TRUE(state().apps.empty());
}

TEST_F(CliRun, CommandsNeverWorkFromTheCachedCatalog) {
  publish({kToolOne});
  ASSERT_EQ(run({"--list"}).code, 0);  // caches the catalog
  ASSERT_TRUE(fs::exists(data_dir() / "cache/catalog.json"));

  // A catalog whose signature does not verify is refused.
  server_.put("catalog.json.sig", RepoServer::sign_with(*generate_signing_key(), "other"));
  // The catalog itself is unchanged and would still name tool-one; the signature alone, made with
  // a freshly generated key, must stop the install.
  Outcome tampered = run({"--install", "tool-one"});
  EXPECT_EQ(tampered.code, 1);
  // rfind with position 0 tests for a prefix. The reason after the colon is left open.
  EXPECT_EQ(tampered.err.rfind("error: catalog.json is not signed by Tarnwick: ", 0), 0u)
      << tampered.err;

  // An unreachable repository is an error, though the cache holds a catalog.
  server_.remove("catalog.json");
  Outcome unreachable = run({"--install", "tool-one"});
  EXPECT_EQ(unreachable.code, 1);
  EXPECT_EQ(unreachable.err.rfind("error: ", 0), 0u);
  // The message must at least name what could not be fetched; its exact wording is not fixed here.
  EXPECT_NE(unreachable.err.find("catalog.json"), std::string::npos) << unreachable.err;
  EXPECT_EQ(unreachable.out, "");
  // Covers both refused runs: neither got as far as starting an installer.
  EXPECT_TRUE(installer_runs().empty());
}

// ---- Check for updates ------------------------------------------------------

TEST_F(CliRun, CheckUpdatesTellsByItsExitCode) {
  publish({kToolOne, kToolTwo});
  ASSERT_EQ(run({"--install", "tool-one,tool-two"}).code, 0);

  Outcome current = run({"--check-updates"});
  EXPECT_EQ(current.code, 0) << current.err;
  // The apps were installed from this same catalog, so each installed version equals the published
  // one.
  EXPECT_EQ(current.out, "Everything is up to date.\n");

  TestApp one = kToolOne, two = kToolTwo;
  one.version = "1.2.0";
  two.version = "2.0.1";
  publish({one, two}, 2);
  // It runs beside a window or another command: no lock.
  auto held = try_launcher_lock(data_dir());
  ASSERT_TRUE(held && *held);
  Outcome updates = run({"--check-updates"});
  // Code 3 keeps "updates found" apart from an error (1) and a held lock (2), so a script can act
  // on the code without reading the text.
  EXPECT_EQ(updates.code, 3) << updates.err;
  EXPECT_EQ(updates.out, "Tool One 1.2.0\nTool Two 2.0.1\n");
  EXPECT_EQ(updates.err, "");
}

TEST_F(CliRun, CheckUpdatesWithoutRepositoryIsAnError) {
  publish({kToolOne});
  ASSERT_EQ(run({"--install", "tool-one"}).code, 0);
  // The app is installed and a catalog was fetched before, so an answer from the cache would be
  // "up to date" with code 0. Not knowing must be an error instead.
  server_.remove("catalog.json");
  Outcome r = run({"--check-updates"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << r.err;
}

// ---- Update all -------------------------------------------------------------

TEST_F(CliRun, UnattendedUpdateSkipsAdministratorInstallersAndReports) {
  publish({kToolOne, kToolTwo});
  ASSERT_EQ(run({"--install", "tool-one,tool-two"}).code, 0);

  TestApp one = kToolOne, two = kToolTwo;
  one.version = "1.2.0";
  two.version = "2.1.0";
  // Needing administrator rights is a trait of the new release: tool-two was installed without
  // them and is held back at the update.
  two.admin = true;
  publish({one, two}, 2);
  Outcome r = run({"--update-all", "--unattended"});
  // A skipped app is not a failure, so the run still ends with 0.
  ASSERT_EQ(r.code, 0) << r.err;
  auto out = lines_of(r.out);
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out[0], "Updating Tool One 1.0.0 -> 1.2.0");
  EXPECT_TRUE(has_line(r.out, "Skipping Tool Two 2.1.0: needs administrator rights")) << r.out;
  EXPECT_EQ(state().apps["tool-one"].version.to_string(), "1.2.0");
  // The skipped app keeps its recorded version, which is why the next run offers the update again.
  EXPECT_EQ(state().apps["tool-two"].version.to_string(), "2.0.0");

  auto report = parse_report(read_file(data_dir() / "unattended.json"));
  ASSERT_TRUE(report) << report.error().chain_text();
  // The report names the apps with their new versions: the updated one under updated, the skipped
  // one under needs_user.
  EXPECT_EQ(report->updated, std::vector<std::string>{"Tool One 1.2.0"});
  EXPECT_EQ(report->needs_user, std::vector<std::string>{"Tool Two 2.1.0"});
  EXPECT_TRUE(report->failed.empty());
  EXPECT_TRUE(report->finished_at.has_value());

  // Only the skipped app is left.
  Outcome again = run({"--update-all", "--unattended"});
  EXPECT_EQ(again.code, 0);
  // tool-one is now at 1.2.0 and up to date, so it is not mentioned at all.
  EXPECT_EQ(again.out, "Skipping Tool Two 2.1.0: needs administrator rights\n");
}

TEST_F(CliRun, UpdateGoesOnAfterAFailedApp) {
  publish({kToolOne, kToolTwo});
  ASSERT_EQ(run({"--install", "tool-one,tool-two"}).code, 0);
  TestApp one = kToolOne, two = kToolTwo;
  one.version = "1.2.0";
  // Fails the first app on purpose, so that the update of the second shows that the loop went on.
  one.installer_exit = 9;
  two.version = "2.1.0";
  publish({one, two}, 2);

  Outcome r = run({"--update-all"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(has_line(r.out, "Updating Tool Two 2.0.0 -> 2.1.0")) << r.out;
  // A failed app gets its own indented line when it fails, and the closing error gives the count.
  // The exit code is 1 although Tool Two was updated.
  EXPECT_EQ(r.err,
            "  failed: the installer of Tool One failed (exit code 9)\n"
            "error: 1 update(s) failed\n");
  EXPECT_EQ(state().apps["tool-two"].version.to_string(), "2.1.0");
  // The failed update must not be recorded, or the app would pass for 1.2.0 and not be tried
  // again.
  EXPECT_EQ(state().apps["tool-one"].version.to_string(), "1.0.0");
  // Must be checked before the next run: a plain --update-all writes no report, the unattended one
  // below does.
  EXPECT_FALSE(fs::exists(data_dir() / "unattended.json"));

  // Tool Two is at 2.1.0 by now, so just Tool One is left to try. It fails once more, and this
  // time the failure goes into the report.
  Outcome unattended = run({"--update-all", "--unattended"});
  EXPECT_EQ(unattended.code, 1);
  auto report = parse_report(read_file(data_dir() / "unattended.json"));
  ASSERT_TRUE(report);
  EXPECT_EQ(report->failed, std::vector<std::string>{
                                "Tool One 1.2.0: the installer of Tool One failed (exit code 9)"});
  // Set although an app failed: the run itself went through its whole list.
  EXPECT_TRUE(report->finished_at.has_value());
}

TEST_F(CliRun, PinnedAppsAreNotUpdated) {
  publish({kToolOne});
  ASSERT_EQ(run({"--install", "tool-one"}).code, 0);
  // Pins the app by loading, changing and saving the whole state. The install above has ended, so
  // no child can overwrite the change.
  State s = state();
  s.apps["tool-one"].pinned = true;
  ASSERT_TRUE(save_state(s, Paths{data_dir(), {}}));
  TestApp one = kToolOne;
  one.version = "1.2.0";
  publish({one}, 2);
  Outcome r = run({"--update-all"});
  EXPECT_EQ(r.code, 0) << r.err;
  // A pinned app is passed over without a word, and with nothing else to update the run succeeds.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(state().apps["tool-one"].version.to_string(), "1.0.0");
}

TEST_F(CliRun, UnattendedUpdateWithoutRepositoryReportsTheFailure) {
  publish({kToolOne});
  ASSERT_EQ(run({"--install", "tool-one"}).code, 0);
  server_.remove("catalog.json");
  Outcome r = run({"--update-all", "--unattended"});
  EXPECT_EQ(r.code, 1);
  auto report = parse_report(read_file(data_dir() / "unattended.json"));
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->updated.empty());
  EXPECT_TRUE(report->needs_user.empty());
  ASSERT_EQ(report->failed.size(), 1u);
  // The report and stderr carry the same reason; stderr adds the "error: " prefix and the newline.
  EXPECT_EQ(r.err, "error: " + report->failed[0] + "\n");
  // Stays empty because the run ended before it had a catalog to work through. That sets it apart
  // from a run in which single apps failed, which does get a finish time.
  EXPECT_FALSE(report->finished_at.has_value());
}

// ---- Uninstall --------------------------------------------------------------

TEST_F(CliRun, QuietUninstallRemovesTheApp) {
  publish({kToolOne});
  ASSERT_EQ(run({"--install", "tool-one"}).code, 0);
  Outcome r = run({"--uninstall", "tool-one", "--quiet"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Tool One was uninstalled.\n");
  EXPECT_TRUE(state().apps.empty());
  EXPECT_TRUE(installed_entry_names().empty());
  // The entry's own uninstaller did it, without arguments: the entry has no
  // quiet command.
  EXPECT_EQ(testing::log_lines(uninstalls_log()), std::vector<std::string>{"uninstall"});

  // With the app gone from the state, the command has nothing to work on. --silent is accepted
  // like --quiet, and the error goes to stderr without a box.
  Outcome again = run({"--uninstall", "tool-one", "--silent"});
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(again.err, "error: tool-one is not installed\n");
}

TEST_F(CliRun, UninstallWorksWithoutAnyConfiguration) {
  publish({kToolOne});
  ASSERT_EQ(run({"--install", "tool-one"}).code, 0);
  // A build configuration without a signing key: the offline client is used
  // and nothing is asked of any server.
  write_file(root_.path() / "nokey.toml",
             "repository_url = \"" + server_.base_url() + "\"\npublic_keys = []\n");
  // Changed after the install, which still needed the signing key; from here on the child reads
  // the configuration without one.
  env_["KVX_LAUNCHER_CONFIG"] = path_to_utf8(root_ / "nokey.toml");
  // Counted just before the run, so that the comparison at the end covers this uninstall and not
  // the requests of the install.
  const size_t requests = server_.requests().size();
  Outcome r = run({"--uninstall", "tool-one", "--quiet"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Tool One was uninstalled.\n");
  EXPECT_TRUE(state().apps.empty());
  EXPECT_EQ(server_.requests().size(), requests);
}

TEST_F(CliRun, UninstallAsksFirst) {
  publish({kToolOne});
  ASSERT_EQ(run({"--install", "tool-one"}).code, 0);
  // The app is asked about by its display name, although the command line gave its id.
  const ShownDialog question{"question", "Uninstall", "Do you want to uninstall Tool One?"};

  dialogs().answer_questions(false);
  Outcome no = run({"--uninstall", "tool-one"});
  // Declining is a valid outcome, not an error: code 0 and no output on either stream.
  EXPECT_EQ(no.code, 0);
  EXPECT_EQ(no.out, "");
  EXPECT_EQ(no.err, "");
  EXPECT_EQ(dialogs().shown(), std::vector<ShownDialog>{question});
  EXPECT_EQ(state().apps.size(), 1u);
  // The fake uninstaller writes this log when it runs, so a missing file proves it was not
  // started.
  EXPECT_FALSE(fs::exists(uninstalls_log()));

  dialogs().answer_questions(true);
  // Empties the list of shown boxes, so the next comparison does not begin with the box of the
  // declined run.
  dialogs().forget();
  Outcome yes = run({"--uninstall", "tool-one"});
  EXPECT_EQ(yes.code, 0) << yes.err;
  EXPECT_EQ(yes.out, "Tool One was uninstalled.\n");
  EXPECT_EQ(
      dialogs().shown(),
      (std::vector<ShownDialog>{question, {"notice", "Uninstall", "Tool One was uninstalled."}}));
  EXPECT_TRUE(state().apps.empty());

  // An error is shown in a box too.
  dialogs().forget();
  Outcome missing = run({"--uninstall", "tool-one"});
  // The check for an installed app comes before the question, so the error box is the sole box of
  // this run.
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "error: tool-one is not installed\n");
  EXPECT_EQ(dialogs().shown(),
            (std::vector<ShownDialog>{{"notice", "KVX Launcher", "tool-one is not installed"}}));
}

TEST_F(CliRun, UninstallWithNobodyToAskKeepsTheApp) {
  // No box can be shown and there is no terminal: the answer is No.
  publish({kToolOne});
  ASSERT_EQ(run({"--install", "tool-one"}).code, 0);
  // dialogs() is not called in this test, so the child has no boxes to use. Without --quiet it
  // still has to ask, and getting no answer must not count as consent.
  Outcome unasked = run({"--uninstall", "tool-one"});
  EXPECT_EQ(unasked.code, 0);
  EXPECT_EQ(unasked.out, "");
  EXPECT_EQ(state().apps.size(), 1u);
  EXPECT_FALSE(fs::exists(uninstalls_log()));
}

// ---- List -------------------------------------------------------------------

TEST_F(CliRun, ListShowsTheInstalledApps) {
  // Nothing is published yet: with no apps in the state, the command must succeed even though the
  // server has no catalog.
  Outcome empty = run({"--list"});
  EXPECT_EQ(empty.code, 0);
  EXPECT_EQ(empty.out, "No apps installed.\n");

  // This id has 26 characters and must be printed whole, not cut to fit the column of the shorter
  // one. The version tests the width of the second column in the same way.
  TestApp long_id{"an-app-with-a-very-long-id", "Long", "10.20.30-rc.1"};
  publish({kToolOne, long_id});
  ASSERT_EQ(run({"--install", "tool-one"}).code, 0);
  ASSERT_EQ(run({"--install", "an-app-with-a-very-long-id"}).code, 0);
  Outcome r = run({"--list"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The rows are ordered by id: tool-one comes first in the catalog and is installed first, yet is
  // listed second. The last column is the folder that the installer registered.
  EXPECT_EQ(r.out, "an-app-with-a-very-long-id 10.20.30-rc.1  stable  " +
                       path_to_utf8(app_folder(long_id)) +
                       "\n"
                       "tool-one                 1.0.0          stable  " +
                       path_to_utf8(app_folder(kToolOne)) + "\n");
}

// ---- The launcher itself ----------------------------------------------------

TEST_F(CliRun, SelfInstallThenQuietUninstallSelf) {
  // Needs no catalog: nothing is published in this test, so the launcher installs from the program
  // that is running.
  Outcome install = run({"--self-install"});
  ASSERT_EQ(install.code, 0) << install.err;
  const fs::path installed = data_dir() / kLauncherExeName;
  EXPECT_EQ(install.out, "KVX Launcher installed to " + path_to_utf8(installed) + "\n");
  EXPECT_TRUE(fs::exists(installed));
  // The installed program must be an exact copy of the one that was started.
  EXPECT_EQ(read_file(installed), read_file(KVX_LAUNCHER_PATH));
  // On the test user's desktop, never the real user's.
  const fs::path shortcut = user_.desktop() / shortcut_file_name();
  EXPECT_TRUE(fs::exists(shortcut));

  // run starts the program at KVX_LAUNCHER_PATH, not the installed copy, so the file to be removed
  // is not the one being executed.
  Outcome remove = run({"--uninstall-self", "--quiet"});
  EXPECT_EQ(remove.code, 0) << remove.err;
  EXPECT_EQ(remove.out, "");
  EXPECT_FALSE(fs::exists(installed));
  // The settings go along with the program and the shortcut; leaving them would not count as
  // removed.
  EXPECT_FALSE(fs::exists(data_dir() / "settings.json"));
  EXPECT_FALSE(fs::exists(shortcut));
}

TEST_F(CliRun, UninstallSelfAnsweredNoKeepsEverything) {
  ASSERT_EQ(run({"--self-install"}).code, 0);
  // First use of dialogs() here, so the self-install above ran without boxes and just the question
  // below is recorded.
  dialogs().answer_questions(false);
  Outcome r = run({"--uninstall-self"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
  const std::vector<ShownDialog> shown = dialogs().shown();
  // Must hold before shown[0] is read; exactly one box also means that no notice follows a No.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].kind, "question");
  EXPECT_EQ(shown[0].title, "Uninstall KVX Launcher");
  // Fixes how the question begins; the rest of the text may change freely.
  EXPECT_TRUE(shown[0].text.starts_with("Remove KVX Launcher? ")) << shown[0].text;
  EXPECT_TRUE(fs::exists(data_dir() / kLauncherExeName));
}

// ---- The lock ---------------------------------------------------------------

TEST_F(CliRun, CommandsWaitForTheLockThenGiveUp) {
  publish({kToolOne});
  auto held = try_launcher_lock(data_dir());
  ASSERT_TRUE(held && *held);
  // Sets the child's wait for the lock to 400 ms, so that the test need not sit through the normal
  // one. It stays in env_ for the later runs of this test.
  env_["KVX_TEST_LOCK_WAIT_MS"] = "400";

  const auto start = Clock::now();
  Outcome r = run({"--install", "tool-one"});
  // A lower bound alone: a slow machine can make the run longer but cannot fail the check. A
  // shorter time would mean the command gave up without waiting.
  EXPECT_GE(Clock::now() - start, 400ms);
  // Code 2 is kept for a held lock, so callers can tell "try again later" from a real error.
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "KVX Launcher is running. Please close it and try again.\n");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(installer_runs().empty());

  // With dialogs, the message is also shown in a box.
  testing::FakeDialogs& boxes = dialogs();
  // Without --quiet this command uses dialogs. The notice is the one box shown, so the lock is
  // settled before the user is asked anything.
  Outcome boxed = run({"--uninstall", "tool-one"});
  EXPECT_EQ(boxed.code, 2);
  EXPECT_EQ(
      boxes.shown(),
      (std::vector<ShownDialog>{
          {"notice", "KVX Launcher", "KVX Launcher is running. Please close it and try again."}}));

  // Once the lock is free, the command runs.
  held->reset();
  // Resetting the optional destroyed the LockFile and with it freed the lock, so this run gets
  // through within the same 400 ms limit.
  EXPECT_EQ(run({"--list"}).code, 0);
}

}  // namespace
}  // namespace kvx
