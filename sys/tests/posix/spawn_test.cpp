/*
 * Starts real programs, mostly small shell scripts in a temporary folder, and checks what comes
 * back: exit codes, captured output, process groups and errors. Attached children are waited for
 * through their handle, or collected after the handle is dropped. Detached ones can't be waited
 * for, so they report through a file that the test polls. Tests that depend on the program search
 * replace PATH for their own duration.
 */
#include "sys/src/spawn.hpp"

#include <chrono>
#include <csignal>
#include <thread>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "sys/src/process_list.hpp"
#include "sys/src/spawn_support.hpp"
#include "testing/temp_dir.hpp"

// POSIX leaves the declaration of environ to the program; posix_spawnp below passes it on.
extern char** environ;

namespace kvx::sys {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

void write_script(const fs::path& p, const std::string& body,
                  fs::perms perms = fs::perms::owner_all) {
  write_file(p, "#!/bin/sh\n" + body);
  fs::permissions(p, perms);
}

// Waits until a file has content (a detached program wrote it).
std::string wait_for_file(const fs::path& p) {
  // 500 tries 10 ms apart give the program about five seconds; after that the empty string makes
  // the caller's comparison fail.
  for (int i = 0; i < 500; ++i) {
    std::string s = read_file(p);
    // The closing newline marks the text as complete, so whatever is waited for must end with one.
    if (!s.empty() && s.back() == '\n') return s;
    std::this_thread::sleep_for(10ms);
  }
  return {};
}

bool process_exists(uint32_t pid) {
  return fs::exists(fs::path("/proc") / std::to_string(pid));
}

TEST(StartProgram, ReportsExitCodesAndSignalsAsUnsigned) {
  // A signal is reported as 128 plus its number: TERM is 15 and gives 143, KILL is 9 and gives
  // 137. 255 must stay 255 and not turn into -1.
  struct Case {
    std::string script;
    uint32_t code;
  } cases[] = {{"exit 0", 0},
               {"exit 3", 3},
               {"exit 255", 255},
               {"kill -TERM $$", 143},
               {"kill -KILL $$", 137}};
  for (const auto& c : cases) {
    auto child = start_program("sh", {"-c", c.script}, false);
    ASSERT_TRUE(child.has_value()) << child.error().chain_text();
    auto code = child->wait();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, c.code) << c.script;
  }
}

TEST(StartProgram, AMissingProgramIsAnError) {
  TempDir dir;
  // A path that is not there and a bare name that is not on PATH must give the same error.
  for (const std::string& p : {(dir / "missing").string(), std::string("kvx-no-such-program")}) {
    auto r = start_program(p, {}, true);
    ASSERT_FALSE(r.has_value()) << p;
    EXPECT_EQ(r.error().chain_text(), "No such file or directory (os error 2)");
  }
}

TEST(StartProgram, GivesTheInstallerItsExecBit) {
  TempDir dir;
  fs::path installer = dir / "setup.exe";
  write_script(installer, "exit 7\n",
               fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // With false as the last argument the file's mode is left alone, so the start fails.
  auto kept = start_program(installer.string(), {}, false);
  ASSERT_FALSE(kept.has_value()) << "ran without its exec bit";

  auto child = start_program(installer.string(), {}, true);
  ASSERT_TRUE(child.has_value()) << child.error().chain_text();
  EXPECT_EQ(child->process_group(), child->pid());
  auto code = child->wait();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 7u);
  // Execute is added only where read was already allowed: the script's 0640 becomes 0750, and
  // others still get nothing.
  auto perms = fs::status(installer).permissions();
  EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
  EXPECT_NE(perms & fs::perms::group_exec, fs::perms::none);
  EXPECT_EQ(perms & fs::perms::others_exec, fs::perms::none);
}

TEST(StartProgram, RunsInItsOwnProcessGroupAndFindsProgramsOnPath) {
  TempDir dir;
  // The script has to be alive still when the process list is taken; five seconds leave room for
  // that.
  write_script(dir / "msiexec.exe", "sleep 5\n");
  // The temporary folder comes first so that its msiexec.exe is found; the system folders stay
  // because the script needs sleep.
  ScopedEnv path("PATH", dir.path().string() + ":/usr/bin:/bin");
  auto child = start_program("msiexec.exe", {"/i", "x.msi"}, true);
  ASSERT_TRUE(child.has_value()) << child.error().chain_text();
  std::optional<ProcessEntry> seen;
  for (const auto& p : list_processes())
    if (p.pid == child->pid()) seen = p;
  ::kill(-static_cast<pid_t>(child->pid()), SIGKILL);
  // Waits before the assertions, so a failed one can't leave the killed child uncollected. The
  // kill above takes the negative pid to reach the whole group, with the sleep that the shell
  // started.
  auto code = child->wait();
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->process_group, child->pid());
  EXPECT_EQ(seen->parent_pid, static_cast<uint32_t>(getpid()));
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 128u + SIGKILL);
}

TEST(ChildProcess, ADroppedHandleLeavesNoZombie) {
  uint32_t pid = 0;
  {
    auto child = start_program("sleep", {"0.2"}, false);
    ASSERT_TRUE(child.has_value());
    pid = child->pid();
    // The program runs for 0.2 seconds, so asking at once succeeds but finds no exit code yet. The
    // handle is then dropped while its program is still running.
    auto early = child->try_wait();
    ASSERT_TRUE(early.has_value());
    EXPECT_EQ(*early, std::nullopt);
  }
  bool gone = false;
  for (int i = 0; i < 300 && !gone; ++i) {
    gone = !process_exists(pid);
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone) << "the ended program was not collected";
}

// The way a dropped handle's child is still collected when no thread can be
// started for it.
TEST(ChildProcess, AChildKeptWithoutAThreadIsCollectedOnceItHasEnded) {
  // argv takes pointers to non-const char, hence arrays and not string literals.
  char sleep_name[] = "sleep";
  char duration[] = "0.2";
  char* argv[] = {sleep_name, duration, nullptr};
  pid_t pid = 0;
  // Spawned directly, so no ChildProcess owns the pid and only the two detail functions can
  // collect it.
  ASSERT_EQ(::posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ), 0);
  detail::keep_unreaped(pid);
  detail::collect_unreaped();
  int status = 0;
  // With WNOHANG, 0 means the child exists and has not ended. Had collect_unreaped already taken
  // it, waitpid would return -1.
  ASSERT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "a running child stays where it is";

  // A zombie keeps its entry in /proc until it is collected.
  const fs::path entry = fs::path("/proc") / std::to_string(pid);
  bool collected = false;
  // Calls collect_unreaped again and again, since nothing else will collect the child once it
  // ends.
  for (int i = 0; i < 500 && !collected; ++i) {
    std::this_thread::sleep_for(10ms);
    detail::collect_unreaped();
    collected = !fs::exists(entry);
  }
  EXPECT_TRUE(collected) << "the ended child was left a zombie";
}

TEST(SpawnDetached, StartsWithTheArgumentsAndIsNoChildOfThisProcess) {
  TempDir dir;
  fs::path prog = dir / "helper";
  fs::path out = dir / "out.txt";
  // The script writes its arguments, each followed by a bar, and then its parent's pid to a side
  // file, and renames that at the end. The polling test thus never sees half a report.
  write_script(
      prog,
      "printf '%s|' \"$@\" > \"$1.tmp\"; echo \"$PPID\" >> \"$1.tmp\"; mv \"$1.tmp\" \"$1\"\n");
  ASSERT_TRUE(spawn_detached(prog, {out.string(), "--tray", "a b", "$(x)"}).has_value());
  std::string got = wait_for_file(out);
  // The last bar separates the arguments from the parent's pid. That $(x) arrives unchanged shows
  // that no shell has expanded it.
  EXPECT_EQ(got.substr(0, got.rfind('|') + 1), out.string() + "|--tray|a b|$(x)|");
  EXPECT_NE(got.substr(got.rfind('|') + 1), std::to_string(getpid()) + "\n");
}

TEST(SpawnDetached, AMissingOrNotRunnableProgramIsAnError) {
  TempDir dir;
  write_file(dir / "plain", "not a program");
  auto missing = spawn_detached(dir / "kvx-launcher", {"--tray"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().chain_text(), "No such file or directory (os error 2)");
  // The file exists but has no execute bit, which gives error 13 and not the 2 of a missing file.
  auto plain = spawn_detached(dir / "plain", {});
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error().chain_text(), "Permission denied (os error 13)");
}

TEST(RunCaptured, CapturesBothStreamsAndTheExitCode) {
  auto r = run_captured("sh", {"-c", "echo out; echo err >&2; exit 4"});
  ASSERT_TRUE(r.has_value()) << r.error().chain_text();
  EXPECT_EQ(r->exit_code, 4u);
  EXPECT_EQ(r->output, "out\nerr\n");

  // The limit cuts what is kept, not what the program may write: head still ends with 0 after
  // 100000 bytes, more than a Linux pipe holds by default, so the rest has to be drained.
  auto limited = run_captured("sh", {"-c", "head -c 100000 /dev/zero"}, 10);
  ASSERT_TRUE(limited.has_value());
  EXPECT_EQ(limited->output.size(), 10u);
  EXPECT_EQ(limited->exit_code, 0u);

  EXPECT_FALSE(run_captured("kvx-no-such-program", {}).has_value());
}

TEST(FindOnPath, TakesTheFirstRunnableFile) {
  TempDir dir;
  // First on PATH but not executable, so the search must pass over it, and over the empty entry
  // after it, to b; c shows that the first match wins.
  write_file(dir / "a/tool", "plain file");
  write_script(dir / "b/tool", "");
  write_script(dir / "c/tool", "");
  ScopedEnv path("PATH",
                 (dir / "a").string() + "::" + (dir / "b").string() + ":" + (dir / "c").string());
  EXPECT_EQ(find_on_path("tool"), dir / "b/tool");
  EXPECT_EQ(find_on_path("missing"), std::nullopt);
  EXPECT_EQ(find_on_path("b/tool"), std::nullopt);
}

TEST(OpenWithDefaultHandler, HandsTheTargetToXdgOpenAsItsOnlyArgument) {
  TempDir dir;
  fs::path log = dir / "opened.txt";
  // Logs the number of arguments and the first one, so a target split at its space would show as a
  // count above 1.
  write_script(dir / "bin/xdg-open", "printf '%s|%s\\n' \"$#\" \"$1\" >> " + log.string() + "\n");
  ScopedEnv path("PATH", (dir / "bin").string());

  ASSERT_TRUE(open_with_default_handler("https://example.org/a b?c=$(d)").has_value());
  EXPECT_EQ(wait_for_file(log), "1|https://example.org/a b?c=$(d)\n");
  // Without this the next wait would return at once with the line of the first call.
  fs::remove(log);

  ASSERT_TRUE(open_with_default_handler("docs/read me.pdf").has_value());
  // A relative path is handed on as an absolute one, based on the current folder.
  EXPECT_EQ(wait_for_file(log), "1|" + (fs::current_path() / "docs/read me.pdf").string() + "\n");

  // A target that looks like an option is refused, as xdg-open would not take it for a file.
  EXPECT_FALSE(open_with_default_handler("--help").has_value());
  EXPECT_FALSE(open_with_default_handler("").has_value());
  ScopedEnv no_path("PATH", (dir / "empty").string());
  auto missing = open_with_default_handler("/tmp");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().chain_text(), "xdg-open was not found on PATH");
}

}  // namespace
}  // namespace kvx::sys
