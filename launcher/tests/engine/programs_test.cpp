#include "launcher/src/engine/programs.hpp"

#include <csignal>
#include <mutex>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "launcher/src/foundation/errors.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::LogCapture;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

void write_script(const fs::path& p, const std::string& body) {
  write_file(p, "#!/bin/sh\n" + body);
  fs::permissions(p, fs::perms::owner_all);
}

void kill_group_of_pid_file(const fs::path& file) {
  std::string text = read_file(file);
  if (!text.empty()) ::kill(-std::stoi(text), SIGKILL);
}

// ---- Starting programs ----------------------------------------------------

TEST(SplitCommand, SplitsProgramAndArguments) {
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
  fs::path installer = dir / "setup.exe";
  write_file(installer,
             "#!/bin/sh\n[ \"$1\" = \"/S\" ] && [ \"$2\" = \"/D=C:\\Program Files\\App\" ] "
             "&& exit 3\nexit 1\n");
  fs::permissions(installer, fs::perms::owner_read | fs::perms::owner_write);
  auto child = start_via_shell(installer, R"(/S "/D=C:\Program Files\App")");
  ASSERT_TRUE(child.has_value()) << child.error().chain_text();
  EXPECT_EQ(child->wait().value_or(99), 3u);

  write_script(dir / "bin/msiexec.exe", "exit 42\n");
  write_script(dir / "bin/killed", "kill -TERM $$\n");
  ScopedEnv path("PATH", (dir / "bin").string() + ":/usr/bin:/bin");
  auto msi = start_via_shell("msiexec.exe", "/i x.msi /qn");
  ASSERT_TRUE(msi.has_value());
  EXPECT_EQ(msi->wait().value_or(99), 42u);
  auto killed = start_via_shell(dir / "bin/killed", "");
  ASSERT_TRUE(killed.has_value());
  EXPECT_EQ(killed->wait().value_or(99), 143u);

  auto missing = start_via_shell(dir / "missing.exe", "/S");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().chain_text(), "cannot start " + (dir / "missing.exe").string() +
                                              ": No such file or directory (os error 2)");
  auto detached = spawn_detached(dir / "kvx-launcher", {"--tray"});
  ASSERT_FALSE(detached.has_value());
  EXPECT_EQ(detached.error().chain_text(), "cannot start " + (dir / "kvx-launcher").string() +
                                               ": No such file or directory (os error 2)");
}

class UninstallerTree : public ::testing::Test {
 protected:
  TempDir dir_;
  fs::path uninstaller_ = dir_ / "unins000";
  fs::path helper_pid_ = dir_ / "helper.pid";
  std::atomic<bool> cancel_{false};
  TreeWaitTimes fast_{20ms, 200ms};

  // An uninstaller that starts a helper (which outlives it) and ends at once
  // with exit code 3.
  void make_uninstaller(const std::string& helper_body) {
    write_script(uninstaller_,
                 "(" + helper_body + ") &\necho $$ > " + helper_pid_.string() + "\nexit 3\n");
  }
  ~UninstallerTree() override { kill_group_of_pid_file(helper_pid_); }
};

TEST_F(UninstallerTree, WaitsForTheProgramsTheUninstallerStarted) {
  fs::path done = dir_ / "done";
  make_uninstaller("sleep 0.5; exec sh -c 'sleep 0.3; touch " + done.string() + "'");
  auto start = std::chrono::steady_clock::now();
  auto code = run_and_wait_for_tree(
      uninstaller_, "/SILENT", cancel_, [] { return false; }, fast_);
  ASSERT_TRUE(code.has_value()) << code.error().chain_text();
  EXPECT_EQ(*code, 3u);
  EXPECT_TRUE(fs::exists(done)) << "returned before the helper ended";
  EXPECT_GE(std::chrono::steady_clock::now() - start, 800ms);
}

TEST_F(UninstallerTree, StopsWaitingForHelpersAfterTheEntryIsGone) {
  make_uninstaller("exec sleep 30");
  LogCapture log;
  auto code = run_and_wait_for_tree(
      uninstaller_, "", cancel_, [] { return true; }, fast_);
  ASSERT_TRUE(code.has_value()) << code.error().chain_text();
  EXPECT_EQ(*code, 3u);
  EXPECT_TRUE(log.has(
      "INFO [kvx_launcher::engine] uninstaller finished, 1 helper program(s) still running"))
      << ::testing::PrintToString(log.lines());
}

TEST_F(UninstallerTree, ACancelStopsTheWaitAndKillsNothing) {
  make_uninstaller("exec sleep 30");
  // Cancelled once the uninstaller has started its helper.
  std::thread canceller([&] {
    for (int i = 0; i < 1000 && !fs::exists(helper_pid_); ++i) std::this_thread::sleep_for(10ms);
    cancel_ = true;
  });
  auto code = run_and_wait_for_tree(
      uninstaller_, "", cancel_, [] { return false; }, fast_);
  canceller.join();
  ASSERT_FALSE(code.has_value());
  EXPECT_TRUE(is_cancelled(code.error()));
  int group = std::stoi(read_file(helper_pid_));
  EXPECT_EQ(::kill(-group, 0), 0) << "the helper was stopped";
}

TEST_F(UninstallerTree, AnUninstallerThatCannotStartIsAnError) {
  auto code = run_and_wait_for_tree(
      dir_ / "missing", "", cancel_, [] { return true; }, fast_);
  ASSERT_FALSE(code.has_value());
  EXPECT_EQ(code.error().message(), "cannot start " + (dir_ / "missing").string());
}

// ---- Opening things -------------------------------------------------------

class Opening : public ::testing::Test {
 protected:
  TempDir dir_;
  fs::path opened_ = dir_ / "opened.txt";
  ScopedEnv path_{"PATH", (dir_ / "bin").string() + ":/usr/bin:/bin"};
  LogCapture log_;

  void SetUp() override {
    write_script(dir_ / "bin/xdg-open", "printf '%s|%s\\n' \"$#\" \"$1\" >> " + opened_.string() +
                                            ".tmp; mv " + opened_.string() + ".tmp " +
                                            opened_.string() + "\n");
  }
  std::string wait_opened() {
    for (int i = 0; i < 500 && !fs::exists(opened_); ++i) std::this_thread::sleep_for(10ms);
    std::string s = read_file(opened_);
    fs::remove(opened_);
    return s;
  }
};

TEST_F(Opening, HandsFoldersFilesAndWebLinksToTheDefaultHandler) {
  open_folder(dir_ / "My Folder");
  EXPECT_EQ(wait_opened(), "1|" + (dir_ / "My Folder").string() + "\n");
  open_document_file(dir_ / "docs" / "guide.pdf");
  EXPECT_EQ(wait_opened(), "1|" + (dir_ / "docs/guide.pdf").string() + "\n");
  open_link("https://tarnwick.example/a?b=c d");
  EXPECT_EQ(wait_opened(), "1|https://tarnwick.example/a?b=c d\n");
  open_link("HTTP://tarnwick.example/");
  EXPECT_EQ(wait_opened(), "1|HTTP://tarnwick.example/\n");
  EXPECT_TRUE(log_.lines().empty()) << ::testing::PrintToString(log_.lines());
}

TEST_F(Opening, RefusesLinksThatAreNotWebLinks) {
  for (const char* link : {"file:///etc/passwd", "javascript:alert(1)", "smb://server/share", "-x",
                           "/usr/bin/xterm", "https:/missing-slash", "kvx://app/x"}) {
    open_link(link);
    EXPECT_TRUE(log_.has(std::string("WARN [kvx_launcher::platform] cannot open ") + link +
                         ": only http and https links are opened"))
        << link;
  }
  // A link that is opened, after them: the handler sees it alone.
  open_link("https://tarnwick.example/after");
  EXPECT_EQ(wait_opened(), "1|https://tarnwick.example/after\n");
}

// Collects what the opening functions report, from whichever thread.
struct Reasons {
  std::mutex mutex;
  std::vector<std::string> seen;
  OpenFailed report() {
    return [this](std::string why) {
      std::lock_guard lock(mutex);
      seen.push_back(std::move(why));
    };
  }
  std::vector<std::string> wait_for(size_t count) {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(mutex);
        if (seen.size() >= count) return seen;
      }
      std::this_thread::sleep_for(10ms);
    }
    std::lock_guard lock(mutex);
    return seen;
  }
};

TEST_F(Opening, AFailureIsLoggedAndReportedWithItsReason) {
  Reasons reasons;
  {
    ScopedEnv none("PATH", (dir_ / "empty").string());
    open_folder("/opt/app", reasons.report());
  }
  open_link("file:///etc/passwd", reasons.report());
  // A handler that finds no way to open the item ends with an error code.
  write_script(dir_ / "bin/xdg-open", "exit 3\n");
  open_document_file(dir_ / "guide.pdf", reasons.report());
  EXPECT_EQ(reasons.wait_for(3), (std::vector<std::string>{"xdg-open was not found on PATH",
                                                           "only http and https links are opened",
                                                           "xdg-open ended with exit code 3"}));
  EXPECT_TRUE(log_.has(
      "WARN [kvx_launcher::platform] cannot open /opt/app: xdg-open was not found on PATH"))
      << ::testing::PrintToString(log_.lines());
  EXPECT_TRUE(log_.has("WARN [kvx_launcher::platform] cannot open " +
                       (dir_ / "guide.pdf").string() + ": xdg-open ended with exit code 3"));

  // One that succeeds reports nothing.
  write_script(dir_ / "bin/xdg-open", "exit 0\n");
  open_link("https://tarnwick.example/", reasons.report());
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(reasons.wait_for(3).size(), 3u);
}

TEST(DockerAvailable, OnlyWhenDockerRunsAndEndsWell) {
  TempDir dir;
  ScopedEnv path("PATH", (dir / "bin").string());
  EXPECT_FALSE(docker_available());
  write_script(dir / "bin/docker", "[ \"$1\" = --version ] || exit 2\necho 'Docker version 27'\n");
  EXPECT_TRUE(docker_available());
  write_script(dir / "bin/docker", "echo 'permission denied' >&2; exit 1\n");
  EXPECT_FALSE(docker_available());
}

}  // namespace
}  // namespace kvx
