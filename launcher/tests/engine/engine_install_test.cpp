// Installing, updating and self-updating against the signed test
// repository, with fake installers writing into the test's registry.
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "launcher/src/foundation/errors.hpp"
#include "launcher/tests/engine/engine_fixture.hpp"
#include "testing/log_capture.hpp"

namespace kvx {
namespace {

using namespace engine_testing;
using ::testing::Contains;
using ::testing::ElementsAre;
using testing::FakeEntry;
using testing::FakeInstaller;
using ::testing::HasSubstr;
using testing::log_lines;
using testing::LogCapture;

// Tests install_app in two ways. publish_exe serves a script that really runs, logs how it was
// started and writes its registry entry. fake_starter instead swaps the starter for a callback
// that notes the command and returns a chosen exit code at once. request() joins a published file
// with app_, and the tests then compare the record, the installer cache, the busy marker and the
// progress reports. Where a published file holds plain text, a fake starter has to be set, as such
// bytes cannot run.
class Install : public EngineFixture {
 protected:
  AppEntry app_ = tool_app();
  fs::path installer_log_ = dir_ / "installer.log";

  // A fake EXE installer of the release that writes `entry`.
  InstallerFile publish_exe(const std::string& version, std::optional<FakeEntry> entry,
                            int exit_code = 0) {
    // With std::nullopt as `entry` the script still runs and ends with `exit_code`, but registers
    // nothing. That is the case of an app that never shows up in Installed apps.
    FakeInstaller fake{.silent_args = "/S",
                       .entry = std::move(entry),
                       .programs = {"tool.exe"},
                       .exit_code = exit_code,
                       .log = installer_log_};
    InstallerFile installer =
        publish("tool", version, "tool-setup.exe", testing::fake_installer_script(fake, reg_tool_));
    // The script and the InstallerFile must agree on the silent switch: install_app passes the one
    // from the file, and the script compares it with its own. A silent run is then logged as
    // "silent [/S]", a run without the switch as "interactive".
    installer.silent_args = fake.silent_args;
    return installer;
  }

  // Leaves channel, pinned and silent at their defaults; a test that needs others sets them on the
  // returned request.
  InstallRequest request(const InstallerFile& installer, const std::string& version) {
    return InstallRequest{.installer = installer, .app = app_, .version = v(version)};
  }

  // A starter that records the command, writes `entry` (when given) and
  // ends with `code`.
  struct Started {
    std::string program;
    std::string arguments;
  };
  // Grows with each start, so a test that installs in a loop clears it between the cases or looks
  // at back().
  std::vector<Started> started_;
  void fake_starter(uint32_t code, std::optional<FakeEntry> entry) {
    // `code` and `entry` are captured by value because install_app calls this after fake_starter
    // has returned.
    starter_.run_installer = [this, code, entry](const fs::path& program,
                                                 std::string_view arguments) -> Result<uint32_t> {
      // The arguments arrive as a view, so they are copied into strings that can still be read
      // after the call.
      started_.push_back({program.string(), std::string(arguments)});
      // The entry is written before the exit code is returned, as a real installer would do it,
      // and whatever the code is. A failing code therefore leaves an entry in the registry too.
      if (entry) write_entry(*entry);
      return code;
    };
  }
};

TEST_F(Install, InstallsAndUpdatesWithARealInstaller) {
  statistics_allowed = true;
  InstallerFile first = publish_exe("1.0.0", tool_entry("1.0.0"));
  InstallRequest req = request(first, "1.0.0");
  req.channel = Channel::Beta;
  req.pinned = true;
  LogCapture log;
  auto result = install_app(context(), req);
  ASSERT_TRUE(result) << result.error().chain_text();
  EXPECT_EQ(*result, (InstallResult{.restart_required = false, .found_in_installed_apps = true}));

  // Just the path is needed, for the log line checked below: the file itself is gone once
  // install_app has succeeded.
  const fs::path setup = cached("tool", "1.0.0", "tool-setup.exe");
  EXPECT_THAT(log_lines(installer_log_), ElementsAre("silent [/S]"));
  auto r = record("tool");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->name, "Tool");
  EXPECT_EQ(r->version, v("1.0.0"));
  EXPECT_EQ(r->channel, Channel::Beta);
  EXPECT_TRUE(r->pinned);
  EXPECT_TRUE(r->managed);
  EXPECT_EQ(r->install_dir, (programs_ / "Tool").string());
  EXPECT_EQ(r->exe, (programs_ / "Tool" / "tool.exe").string());
  EXPECT_EQ(r->reg_key, tool_entry("1.0.0").reg_key());
  // A first install sets both times to the same value; the update further down then leaves
  // installed_at alone.
  EXPECT_EQ(r->installed_at, r->updated_at);
  EXPECT_EQ(saved().apps.at("tool"), *r);
  EXPECT_FALSE(fs::exists(installer_cache_dir(paths_) / "tool")) << "the cache is emptied";
  EXPECT_FALSE(fs::exists(busy_marker_path(paths_)));

  auto reports = progress();
  // Five is the least possible: Preparing, Downloading at 0, Downloading at full size, Verifying,
  // Installing. How many download reports come in between is not fixed, so the checks count from
  // both ends and search for the full one.
  ASSERT_GE(reports.size(), 5u);
  EXPECT_EQ(reports.front(), (InstallProgress{0, 0, InstallStage::Preparing}));
  EXPECT_EQ(reports[1], (InstallProgress{0, first.size, InstallStage::Downloading}));
  EXPECT_THAT(reports,
              Contains(InstallProgress{first.size, first.size, InstallStage::Downloading}));
  EXPECT_EQ(reports[reports.size() - 2], (InstallProgress{0, 1, InstallStage::Verifying}));
  EXPECT_EQ(reports.back(), (InstallProgress{0, 0, InstallStage::Installing}));

  const std::string key = tool_entry("1.0.0").reg_key();
  EXPECT_TRUE(log.has(
      "INFO [kvx_launcher::engine] running installer of tool 1.0.0: " + setup.string() + " /S"))
      << ::testing::PrintToString(log.lines());
  EXPECT_TRUE(
      log.has("INFO [kvx_launcher::engine] tool found in Installed apps as 'Tool' (" + key + ")"));
  EXPECT_TRUE(log.has("INFO [kvx_launcher::engine] tool 1.0.0 installed (exit code 0)"));
  EXPECT_EQ(counted("download"), 1u);
  EXPECT_EQ(counted("install"), 1u);

  // The update: same app, newer version, and the app asks for its
  // installer's own dialogs this time.
  app_.install.silent = false;
  InstallerFile second = publish_exe("1.1.0", tool_entry("1.1.0"));
  auto updated = install_app(context(), request(second, "1.1.0"));
  ASSERT_TRUE(updated) << updated.error().chain_text();
  EXPECT_TRUE(updated->found_in_installed_apps);
  EXPECT_THAT(log_lines(installer_log_), ElementsAre("silent [/S]", "interactive"));
  auto u = record("tool");
  EXPECT_EQ(u->version, v("1.1.0"));
  // The first request asked for Beta and pinned, this one has the defaults. The record follows the
  // latest request and does not carry the earlier choice over.
  EXPECT_EQ(u->channel, Channel::Stable);
  EXPECT_FALSE(u->pinned);
  EXPECT_EQ(u->installed_at, r->installed_at) << "an update keeps the first install's time";
  // Greater or equal, since both installs may fall on the same clock reading.
  EXPECT_GE(u->updated_at, r->updated_at);
  EXPECT_EQ(saved().apps.at("tool").version, v("1.1.0"));
  EXPECT_EQ(counted("install"), 2u);
}

TEST_F(Install, MsiPackagesGoThroughMsiexecOnPath) {
  fs::path msi_log = dir_ / "msiexec.log";
  // The package is not a program itself: the launcher starts msiexec.exe by its bare name, and
  // this fake in bin_ is the one found.
  bin_.add("msiexec.exe", testing::fake_msiexec_script({.log = msi_log}, reg_tool_));
  FakeEntry product = tool_entry("2.0.0");
  product.subkey = "{6F1A2B3C-0000-4000-8000-ABCDEF012345}";
  // The command is registered with /I, which installs or changes the product. The removal below
  // must turn "/I{6F1A...}" into "/X{6F1A...}" and add the silent switches; run as it stands, it
  // would not uninstall.
  product.uninstall_string = "MsiExec.exe /I" + product.subkey;
  InstallerFile msi =
      publish("tool", "2.0.0", "tool.msi", testing::fake_msi_package(product), InstallerKind::Msi);

  auto result = install_app(context(), request(msi, "2.0.0"));
  ASSERT_TRUE(result) << result.error().chain_text();
  EXPECT_TRUE(result->found_in_installed_apps);
  EXPECT_THAT(log_lines(msi_log),
              ElementsAre("msiexec [/i] [" + cached("tool", "2.0.0", "tool.msi").string() +
                          "] [/passive] [/norestart]"));
  EXPECT_EQ(record("tool")->reg_key, product.reg_key());

  // And out again: the install command of the product becomes its removal.
  clear_progress();
  LogCapture log;
  auto removed = uninstall_app(context(), app_, true);
  ASSERT_TRUE(removed) << removed.error().chain_text();
  // The log has one line per msiexec run, the install first; the size is asserted before index 1
  // is read.
  ASSERT_EQ(log_lines(msi_log).size(), 2u);
  EXPECT_EQ(log_lines(msi_log)[1], "msiexec [/X" + product.subkey + "] [/passive] [/norestart]");
  EXPECT_FALSE(entry_exists(product));
  EXPECT_FALSE(record("tool"));
  EXPECT_FALSE(saved().apps.contains("tool"));
  EXPECT_THAT(progress(), ElementsAre(InstallProgress{0, 0, InstallStage::Uninstalling}));
  EXPECT_TRUE(log.has("INFO [kvx_launcher::engine] uninstalling tool ('Tool', " +
                      product.reg_key() + "): msiexec.exe /X" + product.subkey +
                      " /passive /norestart"))
      << ::testing::PrintToString(log.lines());
  EXPECT_TRUE(log.has("INFO [kvx_launcher::engine] tool uninstalled (exit code 0)"));
}

TEST_F(Install, CommandLinesOfTheInstallerKinds) {
  struct Case {
    InstallerKind kind;
    bool silent;
    std::string silent_args;
    bool msiexec;
    std::string arguments;  // "{}" is the installer's path
  };
  // An MSI path is an argument of msiexec and needs its quotes, while an EXE is the program
  // started and does not appear in its own arguments. The MSI switches come from the launcher, so
  // silent_args is empty there. The EXE switch is trimmed, "  /S  " to "/S", and left out when the
  // install is not silent.
  const Case cases[] = {
      {InstallerKind::Msi, true, "", true, "/i \"{}\" /passive /norestart"},
      {InstallerKind::Msi, false, "", true, "/i \"{}\""},
      {InstallerKind::Exe, true, "  /S  ", false, "/S"},
      {InstallerKind::Exe, false, "/S", false, ""},
  };
  fake_starter(0, tool_entry("1.0.0"));
  for (const Case& c : cases) {
    const std::string file = c.kind == InstallerKind::Msi ? "tool.msi" : "tool.exe";
    InstallerFile installer = publish("tool", "1.0.0", file, "setup bytes", c.kind);
    installer.silent_args = c.silent_args;
    app_.install.silent = c.silent;
    // Makes the count of one below hold for this case alone.
    started_.clear();
    auto result = install_app(context(), request(installer, "1.0.0"));
    ASSERT_TRUE(result) << result.error().chain_text();
    const std::string path = cached("tool", "1.0.0", file).string();
    ASSERT_EQ(started_.size(), 1u);
    EXPECT_EQ(started_[0].program, c.msiexec ? "msiexec.exe" : path);
    std::string args = c.arguments;
    // The path is known only after publishing, so it is filled in here: /i "{}" becomes /i "<path
    // of tool.msi>". The EXE cases have no placeholder and stay as they are.
    if (auto at = args.find("{}"); at != std::string::npos) args.replace(at, 2, path);
    EXPECT_EQ(started_[0].arguments, args);
  }
  // The caller's silent option wins over the app's setting.
  app_.install.silent = false;
  InstallerFile exe = publish("tool", "1.0.0", "tool.exe", "setup bytes");
  exe.silent_args = "/quiet";
  InstallRequest forced = request(exe, "1.0.0");
  forced.silent = true;
  ASSERT_TRUE(install_app(context(), forced));
  // back(), because the start of the loop's last case is still in started_.
  EXPECT_EQ(started_.back().arguments, "/quiet");
}

TEST_F(Install, ExitCodesOfTheInstaller) {
  // What an exit code must lead to. `restart` is compared for successes, `cancelled` and `message`
  // for failures.
  struct Case {
    uint32_t code;
    bool ok;
    bool restart;
    bool cancelled;
    std::string message;
  };
  // Three groups: 0, 1641 and 3010 succeed, the last two with a restart required; 1223 and 1602
  // count as a cancel by the user; the others are errors, where 1618 has a text of its own and the
  // rest name the code. Read as a signed number, 0xC0000005 would be shown as -1073741819. The
  // successes come first, and the download count at the end relies on that order.
  const Case cases[] = {
      {0, true, false, false, ""},
      {1641, true, true, false, ""},
      {3010, true, true, false, ""},
      {1223, false, false, true, "cancelled"},
      {1602, false, false, true, "cancelled"},
      {1618, false, false, false, "another installation is running – try again in a moment"},
      {1603, false, false, false, "the installer of Tool failed (exit code 1603)"},
      // A crash (STATUS_ACCESS_VIOLATION) is shown as unsigned, never negative.
      {0xC0000005u, false, false, false, "the installer of Tool failed (exit code 3221225477)"},
  };
  // The published script is not run here, since fake_starter takes its place; it gives the
  // launcher something to download and verify.
  InstallerFile installer = publish_exe("1.0.0", std::nullopt);
  const fs::path setup = cached("tool", "1.0.0", "tool-setup.exe");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    {
      // Makes each case a first install. Without it the record of an earlier success would still
      // be there when a failing case checks that nothing was recorded. The block ends the lock
      // before install_app works with the state.
      auto guard = state_.lock();
      guard->apps.clear();
    }
    // Failing codes write the entry as well, so a missing record shows that the exit code decides,
    // not the registry.
    fake_starter(c.code, tool_entry("1.0.0"));
    auto result = install_app(context(), request(installer, "1.0.0"));
    // Checked before the cases part: the marker must be gone after a success and after a failure.
    EXPECT_FALSE(fs::exists(busy_marker_path(paths_)));
    if (c.ok) {
      ASSERT_TRUE(result) << result.error().chain_text();
      EXPECT_EQ(result->restart_required, c.restart);
      EXPECT_TRUE(record("tool"));
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(is_cancelled(result.error()), c.cancelled);
    EXPECT_EQ(result.error().message(), c.message);
    EXPECT_FALSE(record("tool")) << "a failed install is not recorded";
    EXPECT_TRUE(fs::exists(setup)) << "the installer stays for the next try";
  }
  // Each success empties the cache; the failures after them share one
  // download.
  EXPECT_EQ(server_.count(release_path("tool", "1.0.0", "tool-setup.exe")), 4u);
}

TEST_F(Install, ADamagedDownloadIsTakenFromTheNextMirror) {
  const std::string good = "the real installer";
  // logged_as_failure tells whether the first server's bad file is reported as a failed download,
  // besides the line about turning to the mirror.
  struct Case {
    const char* what;
    std::string served;
    bool logged_as_failure;
  };
  // "the fake installer" has 18 bytes like the real one, so its size passes and the hash alone
  // gives it away. The other text has 28 bytes and already fails on its size, which counts as a
  // failed download.
  const Case cases[] = {
      {"wrong SHA-256", "the fake installer", false},
      {"wrong size", "the real installer, and more", true},
  };
  fake_starter(0, tool_entry("1.0.0"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstallerFile installer = publish("tool", "1.0.0", "tool-setup.exe", good);
    // Has to come after publish(), which puts the good bytes there. The InstallerFile keeps the
    // size and hash of `good`, so the server now contradicts it.
    server_.put(release_path("tool", "1.0.0", "tool-setup.exe"), c.served);
    server_.put("mirror/tool-setup.exe", good);
    installer.mirrors = {server_.url("mirror/tool-setup.exe")};
    const std::string primary = server_.url(release_path("tool", "1.0.0", "tool-setup.exe"));

    LogCapture log;
    auto result = install_app(context(), request(installer, "1.0.0"));
    ASSERT_TRUE(result) << result.error().chain_text();
    EXPECT_TRUE(log.has("WARN [kvx_launcher::engine] downloading tool-setup.exe from mirror " +
                        installer.mirrors[0]))
        << ::testing::PrintToString(log.lines());
    // One matching line is enough. Just the start of the line is compared, up to "failed: ", so
    // the wording of the reason is left open.
    bool failure_logged = false;
    for (const auto& line : log.lines())
      failure_logged |= line.starts_with(
          "WARN [kvx_launcher::engine] download of tool-setup.exe "
          "from " +
          primary + " failed: ");
    EXPECT_EQ(failure_logged, c.logged_as_failure);
    // One start per case: the damaged file was never run, the mirror's file was run once.
    ASSERT_EQ(started_.size(), 1u);
    started_.clear();
  }
}

TEST_F(Install, ADownloadDamagedEverywhereFails) {
  InstallerFile installer = publish("tool", "1.0.0", "tool-setup.exe", "the real installer");
  server_.put(release_path("tool", "1.0.0", "tool-setup.exe"), "the fake installer");
  // Also 18 bytes long, like the file it should be. Both sources thus get past the size and fail
  // on the hash, which is the error the chain text below expects.
  server_.put("mirror/tool-setup.exe", "a broken installer");
  installer.mirrors = {server_.url("mirror/tool-setup.exe")};
  // Would let the install go on if a damaged file got this far; started_ staying empty shows that
  // none did.
  fake_starter(0, std::nullopt);

  const fs::path setup = cached("tool", "1.0.0", "tool-setup.exe");
  // The second round downloads again, because the damaged file of the first was deleted. The
  // message follows the language, while the cause behind it in the chain stays English.
  for (bool german : {false, true}) {
    set_language(german ? Language::German : Language::English);
    auto result = install_app(context(), request(installer, "1.0.0"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              german ? "Das heruntergeladene Setup ist beschädigt – bitte erneut versuchen"
                     : "the downloaded installer is damaged – please try again");
    EXPECT_TRUE(result.error().has<IntegrityError>());
    EXPECT_EQ(result.error().chain_text(), result.error().message() + ": integrity check failed: " +
                                               setup.string() + " has a wrong SHA-256");
    EXPECT_FALSE(fs::exists(setup)) << "a damaged file is not kept";
  }
  EXPECT_TRUE(started_.empty());
  EXPECT_FALSE(record("tool"));
}

TEST_F(Install, AVerifiedCachedInstallerIsUsedWithoutDownload) {
  statistics_allowed = true;
  fake_starter(0, tool_entry("1.0.0"));
  const std::string bytes = "cached installer";
  InstallerFile installer = publish("tool", "1.0.0", "tool-setup.exe", bytes);
  const fs::path setup = cached("tool", "1.0.0", "tool-setup.exe");
  const std::string path = release_path("tool", "1.0.0", "tool-setup.exe");

  testing::write_file(setup, bytes);
  ASSERT_TRUE(install_app(context(), request(installer, "1.0.0")));
  EXPECT_EQ(server_.count(path), 0u);
  // Neither stage is reported for a cached file that matches: the reports must not suggest a
  // download that does not take place.
  for (const auto& p : progress())
    EXPECT_TRUE(p.stage != InstallStage::Downloading && p.stage != InstallStage::Verifying);
  // A download is counted when bytes were fetched, an install in either case.
  EXPECT_EQ(counted("download"), 0u);
  EXPECT_EQ(counted("install"), 1u);

  // A cached copy that does not match is replaced by a download.
  testing::write_file(setup, "cached installeR");
  ASSERT_TRUE(install_app(context(), request(installer, "1.0.0")));
  EXPECT_EQ(server_.count(path), 1u);
  EXPECT_EQ(counted("download"), 1u);
}

TEST_F(Install, AMissingFileGoesOnToTheMirrorAndWithoutOneFails) {
  fake_starter(0, tool_entry("1.0.0"));
  InstallerFile installer = publish("tool", "1.0.0", "tool-setup.exe", "installer");
  const std::string path = release_path("tool", "1.0.0", "tool-setup.exe");
  // Done after publish(), so that the InstallerFile is complete and its address simply leads
  // nowhere.
  server_.remove(path);
  const std::string primary = server_.url(path);

  LogCapture log;
  auto alone = install_app(context(), request(installer, "1.0.0"));
  ASSERT_FALSE(alone);
  // With no mirror left to try, the server's error reaches the caller with its type, not just as
  // text.
  EXPECT_TRUE(alone.error().has<NotFound>());
  EXPECT_TRUE(log.has("WARN [kvx_launcher::engine] download of tool-setup.exe from " + primary +
                      " failed: not found on server: " + primary))
      << ::testing::PrintToString(log.lines());

  // The same bytes as published, so the mirror's copy passes size and hash.
  server_.put("mirror/tool-setup.exe", "installer");
  installer.mirrors = {server_.url("mirror/tool-setup.exe")};
  auto mirrored = install_app(context(), request(installer, "1.0.0"));
  ASSERT_TRUE(mirrored) << mirrored.error().chain_text();
}

TEST_F(Install, ARunningAppIsRefusedUnlessItsInstallerClosesIt) {
  // The app's program runs from its folder.
  const fs::path exe = tool_exe();
  auto running = run_tool_program();
  ASSERT_TRUE(running);
  // Ties the app to the folder and program that are running now; the older version makes the
  // install below an update.
  set_record({.id = "tool",
              .name = "Tool",
              .version = v("0.9.0"),
              .install_dir = (programs_ / "Tool").string(),
              .exe = exe.string(),
              .managed = true});

  fake_starter(0, tool_entry("1.0.0"));
  InstallerFile installer = publish("tool", "1.0.0", "tool-setup.exe", "installer");
  auto refused = install_app(context(), request(installer, "1.0.0"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(is_app_in_use(refused.error()));
  EXPECT_EQ(refused.error().message(), "Tool is running – please close it and try again");
  EXPECT_EQ(server_.count(release_path("tool", "1.0.0", "tool-setup.exe")), 0u)
      << "nothing is downloaded for an app that runs";

  auto refused_uninstall = uninstall_app(context(), app_, true);
  ASSERT_FALSE(refused_uninstall);
  EXPECT_TRUE(is_app_in_use(refused_uninstall.error()));
  EXPECT_TRUE(record("tool"));

  // The program still runs and the fake starter closes nothing, so it is this setting alone that
  // lifts the refusal.
  app_.install.closes_app = true;
  auto installed = install_app(context(), request(installer, "1.0.0"));
  EXPECT_TRUE(installed) << installed.error().chain_text();
}

TEST_F(Install, ACancelDuringTheDownloadStopsItAndKeepsThePart) {
  // 4 MiB (4 << 20 = 4194304 bytes), so that much is still to come when the first bytes are
  // reported. A small file could be complete before the cancel is seen, and no part would be left.
  InstallerFile installer = publish("tool", "1.0.0", "tool-setup.exe", std::string(4 << 20, 'x'));
  on_progress_ = [this](const InstallProgress& p) {
    // The first Downloading report has done = 0. Waiting for more than that makes sure there are
    // bytes to keep.
    if (p.stage == InstallStage::Downloading && p.done > 0) cancel_ = true;
  };
  fake_starter(0, tool_entry("1.0.0"));
  auto result = install_app(context(), request(installer, "1.0.0"));
  ASSERT_FALSE(result);
  EXPECT_TRUE(is_cancelled(result.error())) << result.error().chain_text();
  EXPECT_TRUE(started_.empty());
  EXPECT_FALSE(record("tool"));
  EXPECT_TRUE(fs::exists(partial_path(cached("tool", "1.0.0", "tool-setup.exe"))))
      << "the part is kept for a later resume";
}

TEST_F(Install, ACancelWhileWaitingForTheEntryLeavesTheAppUnrecorded) {
  InstallerFile installer = publish("tool", "1.0.0", "tool-setup.exe", "installer");
  // Ends with 0 but writes no entry, so install_app goes on to wait for one. The cancel is already
  // set by then and must end that wait.
  starter_.run_installer = [this](const fs::path&, std::string_view) -> Result<uint32_t> {
    cancel_ = true;  // the user gives up while the installer still runs
    return 0;
  };
  auto started = std::chrono::steady_clock::now();
  auto result = install_app(context(), request(installer, "1.0.0"));
  ASSERT_FALSE(result);
  EXPECT_TRUE(is_cancelled(result.error()));
  // Without the cancel the wait would last until the deadline; less time than that shows it was
  // broken off.
  EXPECT_LT(std::chrono::steady_clock::now() - started, timings_.entry_deadline);
  EXPECT_FALSE(record("tool"));
  EXPECT_FALSE(fs::exists(busy_marker_path(paths_)));
  EXPECT_TRUE(fs::exists(cached("tool", "1.0.0", "tool-setup.exe")));
}

TEST_F(Install, AnInstallerThatWritesNoEntryIsRecordedWithoutOne) {
  InstallerFile installer = publish_exe("1.0.0", std::nullopt);
  LogCapture log;
  auto result = install_app(context(), request(installer, "1.0.0"));
  ASSERT_TRUE(result) << result.error().chain_text();
  // A missing entry is no failure: the install succeeds, and this flag and the warning below tell
  // of it.
  EXPECT_FALSE(result->found_in_installed_apps);
  auto r = record("tool");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->version, v("1.0.0"));
  EXPECT_TRUE(r->managed);
  // All three are optional and come from the entry, so without one they stay empty.
  EXPECT_FALSE(r->install_dir || r->exe || r->reg_key);
  EXPECT_TRUE(
      log.has("WARN [kvx_launcher::engine] tool was installed, but 'Tool' was not found "
              "in Windows Installed apps"))
      << ::testing::PrintToString(log.lines());

  // Without an entry the record keeps the key it had.
  set_record({.id = "tool", .name = "Tool", .managed = true, .reg_key = "HKCU\\gone"});
  ASSERT_TRUE(install_app(context(), request(installer, "1.0.0")));
  EXPECT_EQ(record("tool")->reg_key, "HKCU\\gone");
}

TEST_F(Install, AStateThatCannotBeSavedFailsTheInstallAndKeepsTheInstaller) {
  statistics_allowed = true;
  fake_starter(0, tool_entry("1.0.0"));
  InstallerFile installer = publish("tool", "1.0.0", "tool-setup.exe", "installer");
  // Makes a folder with content where the state file belongs, so the new file cannot be renamed
  // over it.
  fs::create_directories(state_path(paths_) / "in the way");
  auto result = install_app(context(), request(installer, "1.0.0"));
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().chain_text(),
              HasSubstr("cannot replace " + state_path(paths_).string()));
  // The order of the last steps shows here: the record is changed in memory, then saved, and only
  // after that is the cache emptied and the install counted. A failed save therefore leaves the
  // installer in place and the count at 0.
  EXPECT_TRUE(record("tool")) << "the record stays in memory";
  EXPECT_TRUE(fs::exists(cached("tool", "1.0.0", "tool-setup.exe")));
  EXPECT_FALSE(fs::exists(busy_marker_path(paths_)));
  EXPECT_EQ(counted("download"), 1u);
  EXPECT_EQ(counted("install"), 0u);
}

TEST_F(Install, WhichEntryIsRecorded) {
  InstallerFile installer = publish("tool", "1.0.0", "tool-setup.exe", "installer");
  // The key of an entry depends on its subkey alone, so the expectations below leave name and
  // version empty.
  auto entry = [&](std::string subkey, std::string name, std::string version) {
    FakeEntry e;
    e.subkey = std::move(subkey);
    e.display_name = std::move(name);
    e.display_version = std::move(version);
    return e;
  };
  // Installs with a starter that writes the given entries in order and returns the key that was
  // recorded. The entries of earlier runs stay in the registry, and what counts as new is what
  // this run adds.
  auto run = [&](std::vector<FakeEntry> written) {
    starter_.run_installer = [written](const fs::path&, std::string_view) -> Result<uint32_t> {
      for (const auto& e : written) write_entry(e);
      return 0;
    };
    auto result = install_app(context(), request(installer, "1.0.0"));
    EXPECT_TRUE(result) << result.error().chain_text();
    return record("tool")->reg_key;
  };

  // Two new entries alike in every score: the later one.
  EXPECT_EQ(run({entry("A", "Tool", "1.0.0"), entry("B", "Tool", "1.0.0")}),
            entry("B", "", "").reg_key());
  // The closer name wins over the order.
  EXPECT_EQ(run({entry("C", "Tool", "1.0.0"), entry("D", "Toolbox", "1.0.0")}),
            entry("C", "", "").reg_key());

  // Nothing of the app changes, but its stored entry exists: taken at the
  // deadline, old version and all.
  {
    auto guard = state_.lock();
    guard->apps.clear();
  }
  FakeEntry old = entry("Tool_old", "Tool", "0.9.0");
  // Written before the install, so it is not new. A, B and C are still there as well, with the
  // right name and version 1.0.0; the key in the record is what makes the choice fall on this one.
  write_entry(old);
  set_record({.id = "tool", .name = "Tool", .managed = true, .reg_key = old.reg_key()});
  EXPECT_EQ(run({}), old.reg_key());

  // A first install where only one other entry is new: taken at the deadline.
  for (const char* key : {"A", "B", "C", "D", "Tool_old"})
    ASSERT_TRUE(sys::delete_tree(sys::RegRoot::CurrentUser,
                                 std::string(testing::kFakeUninstallParent) + "\\" + key));
  {
    auto guard = state_.lock();
    guard->apps.clear();
  }
  // Neither the name nor the empty version fits the app; being the single new entry is enough.
  EXPECT_EQ(run({entry("{9}", "Runtime for Everything", "")}), entry("{9}", "", "").reg_key());
}

// ---- Self-update ----------------------------------------------------------

class SelfUpdate : public EngineFixture {
 protected:
  AppEntry launcher_ = [] {
    AppEntry app;
    app.id = "kvx-launcher";
    app.name = "KVX Launcher";
    app.kind = AppKind::Launcher;
    return app;
  }();
  fs::path exe_ = dir_ / "installed" / "kvx-launcher";

  void SetUp() override {
    EngineFixture::SetUp();
    testing::write_program(exe_, "#!/bin/sh\necho old\n");
  }
};

TEST_F(SelfUpdate, PutsTheNewProgramInPlaceOfTheExecutable) {
  statistics_allowed = true;
  const std::string program = "#!/bin/sh\necho new\n";
  InstallerFile installer = publish("kvx-launcher", "1.8.0", "kvx-launcher-setup.exe", program);
  LogCapture log;
  auto result = self_update(context(), launcher_, v("1.8.0"), installer, exe_);
  ASSERT_TRUE(result) << result.error().chain_text();
  EXPECT_EQ(testing::read_file(exe_), program);
  // A downloaded file is plain data; without the program mode the launcher could not be started
  // again after its update.
  EXPECT_TRUE(testing::has_program_mode(exe_));
  // Counts the entries of the folder: one, the executable, so neither a temporary copy nor the old
  // program remains.
  EXPECT_EQ(std::distance(fs::directory_iterator(exe_.parent_path()), fs::directory_iterator()), 1)
      << "nothing is left beside it";
  EXPECT_FALSE(fs::exists(installer_cache_dir(paths_) / "kvx-launcher"));
  EXPECT_EQ(progress().back(), (InstallProgress{0, 0, InstallStage::Installing}));
  EXPECT_TRUE(log.has("INFO [kvx_launcher::engine] launcher updated to 1.8.0"));
  EXPECT_EQ(counted("install"), 1u);
}

TEST_F(SelfUpdate, OnlyAProgramMayTakeTheExecutablesPlace) {
  InstallerFile installer =
      publish("kvx-launcher", "1.8.0", "kvx-launcher.msi", "package", InstallerKind::Msi);
  auto result = self_update(context(), launcher_, v("1.8.0"), installer, exe_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().chain_text(),
            "cannot replace the launcher executable: the new launcher release is not a program "
            "(EXE) file");
  EXPECT_EQ(testing::read_file(exe_), "#!/bin/sh\necho old\n");
  // The kind is checked before anything is fetched, so a release that cannot be used costs no
  // download.
  EXPECT_EQ(server_.count(release_path("kvx-launcher", "1.8.0", "kvx-launcher.msi")), 0u);
}

TEST_F(SelfUpdate, AFailedReplaceLeavesExecutableAndDownload) {
  InstallerFile installer = publish("kvx-launcher", "1.8.0", "kvx-launcher-setup.exe", "new");
  // The parent folder does not exist, so the new program cannot be written next to its target. The
  // download before it succeeds, which is why the cached file is still there afterwards.
  const fs::path nowhere = dir_ / "missing" / "kvx-launcher";
  auto result = self_update(context(), launcher_, v("1.8.0"), installer, nowhere);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "cannot replace the launcher executable");
  EXPECT_THAT(result.error().chain_text(),
              HasSubstr("cannot write " + (dir_ / "missing").string()));
  EXPECT_TRUE(fs::exists(cached("kvx-launcher", "1.8.0", "kvx-launcher-setup.exe")));

  // A damaged download never reaches the executable.
  server_.put(release_path("kvx-launcher", "1.8.0", "kvx-launcher-setup.exe"), "bad");
  // Needed for the second part: the good file from the first try is still cached and would be used
  // without asking the server, so the bad bytes would never be seen.
  fs::remove_all(installer_cache_dir(paths_));
  auto damaged = self_update(context(), launcher_, v("1.8.0"), installer, exe_);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().message(), "the downloaded installer is damaged – please try again");
  EXPECT_EQ(testing::read_file(exe_), "#!/bin/sh\necho old\n");
}

}  // namespace
}  // namespace kvx
