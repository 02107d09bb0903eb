/*
 * Checks how a command text is split, how programs are started and waited for, and how links and
 * docker are judged. The programs are small ones written to temporary folders, whose steps fix the
 * arguments they accept, their exit code and a helper they may start, so the code that comes back
 * tells what ran and with which arguments. The uninstaller tests share a fixture: its cancel flag
 * and wait times go into run_and_wait_for_tree, and the id file its helper leaves lets a test, and
 * the fixture's destructor, find a process that outlives its parent.
 */
#include "launcher/src/engine/programs.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "base/src/path_text.hpp"
#include "launcher/src/foundation/errors.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_program.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::LogCapture;
using testing::program_name;
using testing::ProgramSteps;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;
using testing::write_test_program;

// ---- Starting programs ----------------------------------------------------

TEST(SplitCommand, SplitsProgramAndArguments) {
  // A quoted program ends at its closing quote even when no space follows, as in "/opt/My
  // App/uninstall"--x. Without quotes it runs to the end of .exe in any letter case, spaces
  // included, else to the first space. A quote that is never closed stays part of the program.
  // Outer white space goes, Unicode spaces too, while the double space between arguments stays.
  struct Case {
    std::string command, program, arguments;
  } cases[] = {
      {R"("C:\Program Files\App\unins000.exe" /SILENT)", R"(C:\Program Files\App\unins000.exe)",
       "/SILENT"},
      {R"(C:\Program Files\App\Uninstall.EXE /S)", R"(C:\Program Files\App\Uninstall.EXE)", "/S"},
      {"MsiExec.exe /X{1234}", "MsiExec.exe", "/X{1234}"},
      {"uninstall", "uninstall", ""},
      {"  /opt/app/uninstall   --quiet  --all ", "/opt/app/uninstall", "--quiet  --all"},
      {R"("C:\App\un.exe /S)", R"("C:\App\un.exe)", "/S"},
      {R"("/opt/My App/uninstall")", "/opt/My App/uninstall", ""},
      {R"("/opt/My App/uninstall"--x)", "/opt/My App/uninstall", "--x"},
      {"", "", ""},
      {"\u00a0/opt/x\u2003", "/opt/x", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(split_command(c.command), std::make_pair(c.program, c.arguments)) << c.command;
}

TEST(StartViaShell, StartsInstallersAndKeepsTheirExitCodes) {
  TempDir dir;
  fs::path installer = dir / program_name("setup");
  // Exit code 3 comes only for exactly these two arguments and 1 for others, so the 3 below proves
  // that the quoted /D= part arrived as one argument, without its quotes.
  write_test_program(
      installer,
      {.only_with = {{"/S", "/D=C:\\Program Files\\App"}}, .other_code = 1, .exit_code = 3});
  // Without its execute permission, as a downloaded installer.
  fs::permissions(installer, fs::perms::owner_read | fs::perms::owner_write);
  auto child = start_via_shell(installer, R"(/S "/D=C:\Program Files\App")");
  ASSERT_TRUE(child.has_value()) << child.error().chain_text();
  EXPECT_EQ(child->wait().value_or(99), 3u);

  // A name without a folder is the first program of that name on PATH.
  write_test_program(dir / "bin" / "msiexec.exe", {.exit_code = 42});
  // The folder goes first on PATH, so 42 shows that this program ran and not one of the system
  // with the same name.
  ScopedEnv path("PATH", testing::path_with_first(dir / "bin"));
  auto msi = start_via_shell("msiexec.exe", "/i x.msi /qn");
  ASSERT_TRUE(msi.has_value());
  EXPECT_EQ(msi->wait().value_or(99), 42u);

  auto missing = start_via_shell(dir / "missing.exe", "/S");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().chain_text(), "cannot start " + path_to_utf8(dir / "missing.exe") +
                                              ": No such file or directory (os error 2)");
  // A detached start has no exit code to look at later, so a program that is absent must be
  // reported by the call itself.
  auto detached = spawn_detached(dir / "kvx-launcher", {"--tray"});
  ASSERT_FALSE(detached.has_value());
  EXPECT_EQ(detached.error().chain_text(), "cannot start " + path_to_utf8(dir / "kvx-launcher") +
                                               ": No such file or directory (os error 2)");
}

class UninstallerTree : public ::testing::Test {
 protected:
  TempDir dir_;
  fs::path uninstaller_ = dir_ / program_name("unins000");
  fs::path helper_id_ = dir_ / "helper.id";
  // Atomic because a test may set it from a second thread while run_and_wait_for_tree reads it.
  std::atomic<bool> cancel_{false};
  TreeWaitTimes fast_{20ms, 200ms};

  // An uninstaller that starts a helper (which outlives it) and ends at once
  // with exit code 3.
  void make_uninstaller(testing::HelperSteps helper) {
    // The helper writes its process id here; the cancel test and the destructor know the helper
    // only through this file.
    helper.id_file = helper_id_;
    write_test_program(uninstaller_, {.helper = helper, .exit_code = 3});
  }
  // Ends helpers that still sleep, up to 30 s in some tests. A destructor body runs before the
  // members go, so the id file is still there to be read.
  ~UninstallerTree() override { testing::end_program_tree_of(helper_id_); }
};

TEST_F(UninstallerTree, WaitsForTheProgramsTheUninstallerStarted) {
  fs::path done = dir_ / "done";
  // The helper writes the file after 500 ms and lives another 300 ms. Returning as soon as the
  // file appears would pass the exists check but not the 800 ms one, so the wait must last until
  // the helper has ended.
  make_uninstaller({.sleep = 500ms, .done = done, .then_sleep = 300ms});
  auto start = std::chrono::steady_clock::now();
  // The callback tells whether the uninstaller's entry is gone. While it answers false, the helper
  // has to be waited for; the code returned is still the uninstaller's own 3.
  auto code = run_and_wait_for_tree(
      uninstaller_, "/SILENT", cancel_, [] { return false; }, fast_);
  ASSERT_TRUE(code.has_value()) << code.error().chain_text();
  EXPECT_EQ(*code, 3u);
  EXPECT_TRUE(fs::exists(done)) << "returned before the helper ended";
  EXPECT_GE(std::chrono::steady_clock::now() - start, 800ms);
}

TEST_F(UninstallerTree, StopsWaitingForHelpersAfterTheEntryIsGone) {
  make_uninstaller({.sleep = 30s});
  LogCapture log;
  // With the entry gone from the start, the helper's 30 s are not waited out: the call succeeds
  // with code 3 and only logs the one program left.
  auto code = run_and_wait_for_tree(
      uninstaller_, "", cancel_, [] { return true; }, fast_);
  ASSERT_TRUE(code.has_value()) << code.error().chain_text();
  EXPECT_EQ(*code, 3u);
  EXPECT_TRUE(log.has(
      "INFO [kvx_launcher::engine] uninstaller finished, 1 helper program(s) still running"))
      << ::testing::PrintToString(log.lines());
}

TEST_F(UninstallerTree, ACancelStopsTheWaitAndKillsNothing) {
  make_uninstaller({.sleep = 30s});
  // Cancelled once the uninstaller has started its helper.
  std::thread canceller([&] {
    // Waits up to 1000 x 10 ms = 10 s for the id. A cancel before the helper exists would leave no
    // process for the last check to find.
    for (int i = 0; i < 1000 && testing::id_in_file(helper_id_) == 0; ++i)
      std::this_thread::sleep_for(10ms);
    cancel_ = true;
  });
  auto code = run_and_wait_for_tree(
      uninstaller_, "", cancel_, [] { return false; }, fast_);
  // Joined before the first ASSERT, which returns from the test when it fails: destroying a thread
  // that is still joinable ends the whole program.
  canceller.join();
  ASSERT_FALSE(code.has_value());
  EXPECT_TRUE(is_cancelled(code.error()));
  EXPECT_TRUE(testing::program_tree_runs(testing::id_in_file(helper_id_)))
      << "the helper was stopped";
}

TEST_F(UninstallerTree, AnUninstallerThatCannotStartIsAnError) {
  // The callback says the entry is gone, yet this must not turn a failed start into success.
  // message() gives the outer text alone, without the system's reason that chain_text() adds.
  auto code = run_and_wait_for_tree(
      dir_ / "missing", "", cancel_, [] { return true; }, fast_);
  ASSERT_FALSE(code.has_value());
  EXPECT_EQ(code.error().message(), "cannot start " + path_to_utf8(dir_ / "missing"));
}

// ---- Opening things -------------------------------------------------------

TEST(LinkRefusal, LinksThatAreNotWebLinksAreRefusedWithTheReason) {
  LogCapture log;
  for (const char* link : {"file:///etc/passwd", "javascript:alert(1)", "smb://server/share", "-x",
                           "/usr/bin/xterm", "https:/missing-slash", "kvx://app/x"}) {
    std::string why;
    // The reason is compared right after the call, so a refusal has to be reported before
    // open_link returns.
    open_link(link, [&](std::string reason) { why = std::move(reason); });
    EXPECT_EQ(why, "only http and https links are opened") << link;
    EXPECT_TRUE(log.has(std::string("WARN [kvx_launcher::platform] cannot open ") + link +
                        ": only http and https links are opened"))
        << link;
  }
}

TEST(DockerAvailable, OnlyWhenDockerRunsAndEndsWell) {
  TempDir dir;
  // PATH holds this one folder, which has no docker yet, so an installed docker cannot make the
  // first check true.
  ScopedEnv path("PATH", path_to_utf8(dir / "bin"));
  EXPECT_FALSE(docker_available());
  const fs::path docker = dir / "bin" / program_name("docker");
  // Fails with code 2 unless --version is the sole argument, which pins the call that is made.
  write_test_program(docker, {.only_with = {{"--version"}}, .other_code = 2});
  EXPECT_TRUE(docker_available());
  // Now docker is found and starts but ends with 1: being on PATH is not enough.
  write_test_program(docker, {.exit_code = 1});
  EXPECT_FALSE(docker_available());
}

}  // namespace
}  // namespace kvx
