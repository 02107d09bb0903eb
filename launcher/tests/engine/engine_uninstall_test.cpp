// Uninstalling through the uninstaller that an "Installed apps" entry names,
// with fake uninstallers that change the test's registry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "launcher/tests/engine/engine_fixture.hpp"
#include "sys/src/process_list.hpp"
#include "testing/log_capture.hpp"

namespace kvx {
namespace {

using namespace engine_testing;
using ::testing::ElementsAre;
using testing::FakeEntry;
using testing::FakeUninstaller;
using testing::log_lines;
using testing::LogCapture;

class Uninstall : public EngineFixture {
 protected:
  AppEntry app_ = tool_app();
  fs::path location_ = programs_ / "My Tool";
  fs::path uninstaller_ = location_ / "unins000.exe";
  fs::path log_ = dir_ / "uninstall.log";
  // The lambda runs during construction and reads location_ and uninstaller_, so this member has
  // to be declared after both.
  FakeEntry entry_ = [this] {
    FakeEntry e = tool_entry("1.0.0");
    e.install_location = location_.string();
    e.uninstall_string = "\"" + uninstaller_.string() + "\"";
    return e;
  }();

  // The base set-up runs first. The default script then removes the entry as a normal uninstaller
  // would, and a test that needs other behaviour writes its own over it.
  void SetUp() override {
    EngineFixture::SetUp();
    write_uninstaller({});
  }
  // Copies root, key path and log from the fixture into the script at the time of the call. A test
  // that changes the entry's root or subkey afterwards must call this again, or the script would
  // work on the old key.
  void write_uninstaller(FakeUninstaller u) {
    u.root = entry_.root;
    u.key_path = entry_.key_path();
    u.log = log_;
    testing::write_program(uninstaller_, testing::fake_uninstaller_script(u, reg_tool_));
  }
  // The app as the launcher installed it.
  void install_entry() {
    // Writes entry_ as it stands, so a test has to make its changes to entry_ before calling this.
    // The record points at the same key, which makes it a known installation and not a bare
    // record.
    write_entry(entry_);
    set_record({.id = "tool",
                .name = "Tool",
                .version = v("1.0.0"),
                .install_dir = location_.string(),
                .managed = true,
                .reg_key = entry_.reg_key()});
  }
  // Replaces the starter, so no process runs and the code is returned at once. Whether the entry
  // disappears is chosen separately, because the result depends on both. The replacement stays
  // until starter_.run_uninstaller is set again.
  void fake_exit_code(uint32_t code, bool removes_entry) {
    starter_.run_uninstaller = [this, code, removes_entry](const fs::path&, std::string_view,
                                                           const std::atomic<bool>&,
                                                           const std::function<bool()>&,
                                                           TreeWaitTimes) -> Result<uint32_t> {
      if (removes_entry) {
        EXPECT_TRUE(sys::delete_tree(*sys::parse_reg_root(entry_.root), entry_.key_path()));
      }
      return code;
    };
  }
};

TEST_F(Uninstall, RunsTheUninstallStringWithItsQuotedArguments) {
  // The space in the file name shows whether the quoted argument arrives whole: the log puts
  // brackets around each argument, and this one must fill a single pair.
  const std::string log_option = "/LOG=" + (dir_ / "un install.log").string();
  struct Case {
    bool silent;
    bool with_plain;
    std::string expected;
  };
  // A silent run takes the quiet command and an interactive one the plain command. In the third
  // case there is no plain command, so even the interactive run falls back to the quiet one.
  const Case cases[] = {
      {true, true, "uninstall [/VERYSILENT] [/SUPPRESSMSGBOXES]"},
      {false, true, "uninstall [" + log_option + "] [/NORESTART]"},
      {false, false, "uninstall [/VERYSILENT] [/SUPPRESSMSGBOXES]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // Starts each case with an empty log, so the single expected line proves that the uninstaller
    // ran exactly once.
    fs::remove(log_);
    entry_.uninstall_string =
        c.with_plain ? "\"" + uninstaller_.string() + "\" \"" + log_option + "\" /NORESTART" : "";
    // The two spaces before the first option must not produce an empty argument.
    entry_.quiet_uninstall_string =
        "\"" + uninstaller_.string() + "\"  /VERYSILENT /SUPPRESSMSGBOXES";
    install_entry();
    auto result = uninstall_app(context(), app_, c.silent);
    ASSERT_TRUE(result) << result.error().chain_text();
    EXPECT_THAT(log_lines(log_), ElementsAre(c.expected));
    // Success means that all traces are gone together: the registry entry, the record in memory,
    // the saved record and the busy marker.
    EXPECT_FALSE(entry_exists(entry_));
    EXPECT_FALSE(record("tool"));
    EXPECT_FALSE(saved().apps.contains("tool"));
    EXPECT_FALSE(fs::exists(busy_marker_path(paths_)));
  }
}

TEST_F(Uninstall, WaitsForAHelperThatOutlivesTheUninstaller) {
  fs::path helper_pid = dir_ / "helper.pid";
  // The helper is left running by the uninstaller and takes 300 ms, so waiting for the first
  // process alone would return too early.
  write_uninstaller({.helper = true, .helper_delay = 300ms, .helper_pid = helper_pid});
  install_entry();
  auto started = std::chrono::steady_clock::now();
  auto result = uninstall_app(context(), app_, true);
  ASSERT_TRUE(result) << result.error().chain_text();
  // A lower bound is enough here: returning sooner would mean that the helper was not waited for.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  EXPECT_FALSE(entry_exists(entry_));
  EXPECT_FALSE(record("tool"));
  // The helper has ended with the wait: nothing of the uninstaller runs.
  const uint32_t helper = std::stoul(testing::read_file(helper_pid));
  // The process group is compared too, which also catches a process that the helper started and
  // left behind.
  for (const auto& p : sys::list_processes()) {
    EXPECT_NE(p.pid, helper) << p.name;
    EXPECT_NE(p.process_group, helper) << p.name;
  }
}

TEST_F(Uninstall, AnEntryThatNeverGoesAwayFails) {
  // The uninstaller ends normally but leaves its entry, as when the user declines. The result is
  // judged by the entry, not by the exit code.
  write_uninstaller({.keep_entry = true});
  install_entry();
  auto result = uninstall_app(context(), app_, true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "Tool is still installed – the uninstaller was cancelled or is still running");
  EXPECT_TRUE(record("tool"));
  EXPECT_THAT(log_lines(log_), ElementsAre("uninstall"));

  // A cancel ends the wait for the entry early.
  fake_exit_code(0, false);
  // The old function is copied into the lambda before the assignment replaces it, so inner does
  // not call itself. The flag is set once the uninstaller has been started, so the cancel is met
  // in the wait for the entry and not before the run.
  starter_.run_uninstaller = [this, inner = starter_.run_uninstaller](auto&&... args) {
    cancel_ = true;
    return inner(args...);
  };
  auto started = std::chrono::steady_clock::now();
  auto cancelled = uninstall_app(context(), app_, true);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(is_cancelled(cancelled.error()));
  // Without the cancel the wait would last until entry_deadline, as the entry is never removed.
  EXPECT_LT(std::chrono::steady_clock::now() - started, timings_.entry_deadline);
  EXPECT_TRUE(record("tool"));
}

TEST_F(Uninstall, ExitCodesOfTheUninstaller) {
  struct Case {
    uint32_t code;
    bool removes_entry;
    std::string error;  // empty: success
    bool cancelled;
  };
  // Windows defines these codes: 3010 is success with a restart needed, 1605 an unknown product,
  // 1602 and 1223 a cancel by the user, 1618 another installation in progress and 1603 a fatal
  // error. After 0, 3010 and 1605 the entry decides, which is why 1605 appears twice, once with
  // the entry gone and once with it still there.
  const Case cases[] = {
      {0, true, "", false},
      {3010, true, "", false},
      {1605, true, "", false},  // not installed any more: goes on to the entry
      {1605, false, "Tool is still installed – the uninstaller was cancelled or is still running",
       false},
      {1602, false, "cancelled", true},
      {1223, false, "cancelled", true},
      {1618, false, "another installation is running – try again in a moment", false},
      {1603, false, "the installer of Tool failed (exit code 1603)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Sets up entry and record anew for each case, because a successful one removes both.
    install_entry();
    fake_exit_code(c.code, c.removes_entry);
    auto result = uninstall_app(context(), app_, true);
    if (c.error.empty()) {
      EXPECT_TRUE(result) << result.error().chain_text();
      EXPECT_FALSE(record("tool"));
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.error);
    // The message alone is not enough: callers tell a cancel from a failure by the kind of error.
    EXPECT_EQ(is_cancelled(result.error()), c.cancelled);
    EXPECT_TRUE(record("tool")) << "the record stays while the app may still be there";
  }
}

TEST_F(Uninstall, WindowsInstallerCommandsBecomeRemovals) {
  struct Case {
    std::string command;
    bool silent;
    std::string arguments;
  };
  // /I with a product code opens the maintenance dialog and becomes /X, in either letter case. A
  // silent run adds /passive /norestart unless the command already has /quiet or /qn; an
  // interactive run adds nothing. /I with the path of a package names no product code and is left
  // as it is.
  const Case cases[] = {
      {"MsiExec.exe /I{ABC-1}", true, "/X{ABC-1} /passive /norestart"},
      {"MsiExec.EXE /i{ABC-1} /quiet", true, "/X{ABC-1} /quiet"},
      {"msiexec.exe /I{ABC-1}", false, "/X{ABC-1}"},
      {"\"C:\\Windows\\System32\\msiexec.exe\" /X{ABC-1} /qn", true, "/X{ABC-1} /qn"},
      {"msiexec.exe /I \"C:\\setup.msi\"", true, "/I \"C:\\setup.msi\" /passive /norestart"},
  };
  std::vector<std::pair<std::string, std::string>> started;
  starter_.run_uninstaller = [&](const fs::path& program, std::string_view arguments,
                                 const std::atomic<bool>&, const std::function<bool()>&,
                                 TreeWaitTimes) -> Result<uint32_t> {
    started.emplace_back(program.string(), std::string(arguments));
    // Removing the entry here lets the wait that follows end in success. The root is fixed, so
    // entry_ has to lie under the current user.
    EXPECT_TRUE(sys::delete_tree(sys::RegRoot::CurrentUser, entry_.key_path()));
    return 0;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    entry_.uninstall_string = c.command;
    install_entry();
    started.clear();
    ASSERT_TRUE(uninstall_app(context(), app_, c.silent));
    ASSERT_EQ(started.size(), 1u);
    // The program is msiexec.exe in each case, whatever the spelling or folder in the registered
    // command.
    EXPECT_EQ(started[0].first, "msiexec.exe");
    EXPECT_EQ(started[0].second, c.arguments);
  }
}

TEST_F(Uninstall, WithoutAnEntry) {
  bool ran = false;
  // Notes a start and removes nothing. None of the three calls below may reach it.
  starter_.run_uninstaller = [&](auto&&...) -> Result<uint32_t> {
    ran = true;
    return 0;
  };

  // Removed in Windows Settings: the record just goes.
  install_entry();
  // The record still names its key, so the missing entry means the app was removed elsewhere, and
  // the call succeeds without running anything.
  ASSERT_TRUE(sys::delete_tree(sys::RegRoot::CurrentUser, entry_.key_path()));
  LogCapture log;
  EXPECT_TRUE(uninstall_app(context(), app_, true));
  EXPECT_FALSE(record("tool"));
  EXPECT_FALSE(saved().apps.contains("tool"));
  EXPECT_TRUE(
      log.has("INFO [kvx_launcher::engine] tool is not registered in Windows Installed apps any "
              "more"));

  // Never found at all (a bare record, or none): nothing was uninstalled.
  const std::string not_found =
      "Tool was not found in Windows \"Installed apps\" – nothing was uninstalled. If it is "
      "still installed, remove it in Windows Settings → Apps.";
  // With no reg_key there is no sign that the app was ever registered, so the call fails. The
  // record is dropped all the same, and the next call runs with none.
  set_record({.id = "tool", .name = "Tool", .version = v("1.0.0"), .managed = true});
  auto bare = uninstall_app(context(), app_, true);
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().message(), not_found);
  EXPECT_FALSE(record("tool")) << "the bare record is forgotten";
  auto none = uninstall_app(context(), app_, true);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), not_found);
  EXPECT_FALSE(ran);
}

TEST_F(Uninstall, ABareRecordFindsItsEntryBySimilarName) {
  app_.name = "Tool Suite";
  entry_.display_name = "Tool Suite Professional";
  entry_.subkey = "{77}";
  // The script from SetUp holds the old subkey. It has to be written again after entry_ changes,
  // or it would leave the new entry in place.
  write_uninstaller({});
  write_entry(entry_);
  // No reg_key is set, so the entry has to be found by its name, which begins with the app's name.
  set_record({.id = "tool", .name = "Tool Suite", .version = v("1.0.0"), .managed = true});
  auto result = uninstall_app(context(), app_, true);
  ASSERT_TRUE(result) << result.error().chain_text();
  EXPECT_FALSE(entry_exists(entry_));
  EXPECT_FALSE(record("tool"));
}

TEST_F(Uninstall, AnEntryWithoutUninstallerIsLeftAlone) {
  // Has to come before install_entry, which copies the commands into the registry.
  entry_.uninstall_string.clear();
  install_entry();
  auto result = uninstall_app(context(), app_, true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "Tool has no uninstaller – remove it in Windows Settings → Apps");
  // Neither record nor entry is touched, since nothing was removed and the user still has to do it
  // by hand.
  EXPECT_TRUE(record("tool"));
  EXPECT_TRUE(entry_exists(entry_));
}

TEST_F(Uninstall, AnUninstallerThatCannotStart) {
  // The folder is never created, so starting the program fails. The message names the bare path,
  // without the quotes and the /S argument.
  entry_.uninstall_string = "\"" + (dir_ / "gone" / "unins000.exe").string() + "\" /S";
  install_entry();
  auto result = uninstall_app(context(), app_, false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "cannot start " + (dir_ / "gone" / "unins000.exe").string());
  EXPECT_TRUE(record("tool"));
}

}  // namespace
}  // namespace kvx
