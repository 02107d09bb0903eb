// Starting, listing and ending programs through the system's own calls,
// with real processes: the small test program beside this one.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "sys/src/later_removal.hpp"
#include "sys/src/launch.hpp"
#include "sys/src/process.hpp"
#include "sys/src/process_list.hpp"
#include "sys/src/services.hpp"
#include "sys/src/spawn.hpp"
#include "sys/src/threads.hpp"
#include "sys/src/win/wide.hpp"
#include "testing/temp_dir.hpp"

namespace kvx::sys {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// The helper program is looked for beside the running test executable, so the tests do not depend
// on the current folder, which some of them change.
fs::path child_program() {
  return current_exe_path().parent_path() / "kvx-sys-test-child.exe";
}

std::string child() {
  return child_program().string();
}

// Goes through char8_t so that the bytes are read as UTF-8. A path built from a plain std::string
// would be converted with the program's narrow code page on Windows.
fs::path u8(const std::string& s) {
  return fs::path(std::u8string(s.begin(), s.end()));
}

// Takes a fresh process list on each call, so it can be polled through eventually to see a process
// go.
bool runs(uint32_t pid) {
  for (const ProcessEntry& p : list_processes())
    if (p.pid == pid) return true;
  return false;
}

// Polls every 20 ms until the condition holds or the limit has passed. The condition is tested
// before the clock, so it is tried at least once, and once more after the last sleep even if that
// sleep ran past the limit.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = 20s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Ends a process with exit code 1, which the exit code test expects to read back. TerminateProcess
// only starts the ending, so callers wait on the program before they rely on it being gone. A
// process that cannot be opened is skipped silently.
void kill(uint32_t pid) {
  HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
  if (!h) return;
  TerminateProcess(h, 1);
  CloseHandle(h);
}

// Arguments that a careless command line would split, join or change.
const std::vector<std::string> kNastyArguments = {
    "plain",
    "",
    "a b",
    "tab\there",
    "say \"hi\"",
    "\"",
    "back\\",
    "C:\\dir with blank\\",
    "\\\\server\\share\\",
    "a\\\\\\\"b",
    "%PATH%",
    "^&|<>!",
    "$(x); `y`",
    "Grüße 日本",
};

TEST(WinProcesses, ArgumentsArriveAsTheyWereGiven) {
  std::vector<std::string> args = {"args"};
  args.insert(args.end(), kNastyArguments.begin(), kNastyArguments.end());
  auto run = run_captured(child(), args);
  ASSERT_TRUE(run.has_value()) << run.error().chain_text();
  EXPECT_EQ(run->exit_code, 0u);
  std::string expected;
  // Each argument becomes one line, so the empty argument shows as an empty line: "plain", "" and
  // "a b" give "plain\n\na b\n". A dropped or split argument changes the number of lines.
  for (const auto& a : kNastyArguments) expected += a + "\n";
  EXPECT_EQ(run->output, expected);

  // The same through the shell's start and the detached start.
  TempDir dir;
  const fs::path file = dir / "args.txt";
  // The first argument after the role is the file to write; only the ones after it are written, so
  // the expected text is the same as for the captured run.
  std::vector<std::string> write_args = {"write-args", file.string()};
  write_args.insert(write_args.end(), kNastyArguments.begin(), kNastyArguments.end());
  ASSERT_TRUE(spawn_detached(child_program(), write_args).has_value());
  // Nothing here waits on the detached program itself; the file's appearance is the sign that it
  // ran.
  ASSERT_TRUE(eventually([&] { return fs::exists(file); }));
  EXPECT_EQ(read_file(file), expected);
  // Without this the last check could read the file left by the detached start and pass although
  // the second start wrote nothing.
  fs::remove(file);
  auto started = start_program(child(), write_args, true);
  ASSERT_TRUE(started.has_value()) << started.error().chain_text();
  ASSERT_TRUE(started->wait().has_value());
  EXPECT_EQ(read_file(file), expected);
}

TEST(WinProcesses, ExitCodesAreTheProgramsOwn32BitCodes) {
  // Codes above 255 show that nothing is cut to eight bits, where 1603 would become 67. The last
  // one has the top bit set and would turn negative in a signed 32-bit integer.
  for (uint32_t code : {0u, 3u, 255u, 1603u, 3010u, 0xC0000005u}) {
    auto started = start_program(child(), {"exit", std::to_string(code)}, false);
    ASSERT_TRUE(started.has_value()) << started.error().chain_text();
    auto ended = started->wait();
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(*ended, code);
    // Asking again after wait must give the same code: reading the end of a program does not use
    // it up.
    auto again = started->try_wait();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, code);
  }

  auto sleeper = start_program(child(), {"sleep", "5000"}, false);
  ASSERT_TRUE(sleeper.has_value());
  // Two levels of result: the outer one says whether the question could be answered, and an empty
  // inner one means that the program is still running.
  auto early = sleeper->try_wait();
  ASSERT_TRUE(early.has_value());
  EXPECT_EQ(*early, std::nullopt);
  kill(sleeper->pid());
  // The 1 comes from kill. A failed wait yields 0 here, so it cannot be mistaken for the expected
  // code.
  EXPECT_EQ(sleeper->wait().value_or(0), 1u);
}

TEST(WinProcesses, MissingProgramsAndBatchFilesWithArgumentsAreRefused) {
  TempDir dir;
  EXPECT_FALSE(start_program((dir / "missing.exe").string(), {}, true).has_value());
  EXPECT_FALSE(start_program("kvx-no-such-program.exe", {}, true).has_value());
  EXPECT_FALSE(run_captured("kvx-no-such-program", {}).has_value());
  EXPECT_FALSE(spawn_detached(dir / "missing.exe", {}).has_value());
  EXPECT_FALSE(launch_program(dir / "missing.exe", dir.path()).has_value());

  // A batch file is run by the command interpreter, which parses the line again by its own rules:
  // the & in "a & b" would separate two commands. The start is therefore refused, with an error
  // that names the reason.
  write_file(dir / "setup.cmd", "@echo off\r\n");
  auto batch = run_captured((dir / "setup.cmd").string(), {"a & b"});
  ASSERT_FALSE(batch.has_value());
  EXPECT_NE(batch.error().chain_text().find("batch file"), std::string::npos);
}

TEST(WinProcesses, FindOnPathSearchesOnlyPathWithTheProgramExtensions) {
  TempDir dir;
  write_file(dir / "a/tool.txt", "");
  write_file(dir / "b/tool.exe", "");
  write_file(dir / "c/tool.exe", "");
  write_file(dir / "cwd/other.exe", "");
  // Folder a holds only tool.txt, so "tool" must pass it by, as .txt is no program extension. Then
  // come an empty entry, b in quotes that are not part of its name, and c. The match in b also
  // shows that the earlier entry wins over c.
  ScopedEnv path(
      "PATH", (dir / "a").string() + ";;\"" + (dir / "b").string() + "\";" + (dir / "c").string());
  EXPECT_EQ(find_on_path("tool"), dir / "b/tool.exe");
  EXPECT_EQ(find_on_path("tool.exe"), dir / "b/tool.exe");
  EXPECT_EQ(find_on_path("tool.txt"), dir / "a/tool.txt");
  // A name with a folder in it finds nothing, although tool.exe alone is found in b.
  EXPECT_EQ(find_on_path("b\\tool.exe"), std::nullopt);
  const fs::path cwd = fs::current_path();
  fs::current_path(dir / "cwd");
  // This is an EXPECT, not an ASSERT, so that a failure still reaches the line that restores the
  // current folder for the tests that follow.
  EXPECT_EQ(find_on_path("other"), std::nullopt) << "the current folder is never searched";
  fs::current_path(cwd);
}

TEST(WinProcesses, CapturedOutputKeepsItsLimits) {
  // The limit of 10 bytes cuts the kept output only: the tool still runs to its end and its own
  // exit code 3 arrives.
  auto together = run_captured(child(), {"streams", "100000"}, 10);
  ASSERT_TRUE(together.has_value()) << together.error().chain_text();
  EXPECT_EQ(together->exit_code, 3u);
  EXPECT_EQ(together->output.size(), 10u);

  // Apart, each stream's last bytes; both pipes are drained together, so
  // output larger than a pipe holds cannot stop the tool.
  TempDir dir;
  auto apart = run_in_folder(child(), {"streams", "200000"}, dir.path(), 64);
  ASSERT_TRUE(apart.has_value()) << apart.error().chain_text();
  EXPECT_EQ(apart->exit_code, 3u);
  const std::string folder = fs::canonical(dir.path()).string() + "\n";
  // The last 64 bytes of standard output end with the line naming the folder, and 'o's fill the
  // rest: a folder line of 40 bytes leaves 24 of them. That line must fit into the 64 bytes for
  // this sum to hold. On the error stream "oops" and its newline take 5 bytes, which leaves 59
  // 'e's.
  EXPECT_EQ(apart->out, std::string(64 - folder.size(), 'o') + folder);
  EXPECT_EQ(apart->err, std::string(59, 'e') + "oops\n");
}

TEST(WinProcesses, AHangingToolIsStoppedWithItsChildren) {
  TempDir dir;
  const fs::path pids = dir / "pids";
  const auto start = std::chrono::steady_clock::now();
  auto run = run_in_folder_limited(child(), {"tree", pids.string()}, dir.path(), 2s);
  // The tool is stopped after 2 s; the wider bound leaves room for a slow machine and still fails
  // if the call hangs.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().chain_text(), child() + " did not end within 2000 ms and was stopped");
  std::istringstream numbers(read_file(pids));
  // The file holds the tool's process id and then its child's. Both start as 0, so a missing or
  // short file fails the two checks below instead of leading to a search for a wrong process.
  uint32_t tool = 0, grandchild = 0;
  numbers >> tool >> grandchild;
  ASSERT_NE(tool, 0u);
  ASSERT_NE(grandchild, 0u);
  EXPECT_TRUE(eventually([&] { return !runs(tool) && !runs(grandchild); }))
      << "the stopped tool or its child still runs";

  // The same call with a limit the tool keeps returns the tool's own exit code instead of an
  // error.
  auto in_time = run_in_folder_limited(child(), {"exit", "4"}, dir.path(), 20s);
  ASSERT_TRUE(in_time.has_value()) << in_time.error().chain_text();
  EXPECT_EQ(in_time->exit_code, 4u);
}

TEST(WinProcesses, TheListShowsProgramsWithTheirParents) {
  auto list = list_processes();
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end(),
                             [](const auto& a, const auto& b) { return a.pid < b.pid; }));
  const uint32_t self = GetCurrentProcessId();
  auto own = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.pid == self; });
  ASSERT_NE(own, list.end());
  ASSERT_TRUE(own->program.has_value());
  // Compares the files themselves, not the spelling of their paths, which may differ in case or in
  // short names.
  EXPECT_TRUE(fs::equivalent(*own->program, current_exe_path()));
  EXPECT_EQ(own->name, own->program->filename().string());
  // Process id 0 is the system's idle process, which has no program file.
  EXPECT_EQ(process_program(0), std::nullopt);

  auto sleeper = start_program(child(), {"sleep", "5000"}, false);
  ASSERT_TRUE(sleeper.has_value());
  // Holds a copy of the entry, because the list in the loop below is a temporary that is gone once
  // the loop ends.
  std::optional<ProcessEntry> seen;
  for (const auto& p : list_processes())
    if (p.pid == sleeper->pid()) seen = p;
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->parent_pid, self);
  EXPECT_EQ(seen->name, "kvx-sys-test-child.exe");
  ASSERT_TRUE(process_program(sleeper->pid()).has_value());
  EXPECT_TRUE(fs::equivalent(*process_program(sleeper->pid()), child_program()));
  kill(sleeper->pid());
  ASSERT_TRUE(sleeper->wait().has_value());
  // Ended, though its handle is still held here: it runs nothing any more.
  EXPECT_FALSE(runs(sleeper->pid()));
  EXPECT_EQ(process_program(sleeper->pid()), std::nullopt);
}

TEST(WinProcesses, ALaunchedProgramRunsInItsFolderAndOutlivesItsHandle) {
  TempDir dir;
  const fs::path folder = dir / "app folder";
  fs::create_directories(folder);
  auto launched = launch_program(child_program(), folder);
  ASSERT_TRUE(launched.has_value()) << launched.error().chain_text();
  EXPECT_TRUE(eventually([&] { return launched->has_ended(); }));
  // The program gets no arguments here. It leaves launched.txt in the folder it was started in,
  // and the path in that file must lead back to the same folder.
  EXPECT_TRUE(fs::equivalent(read_file(folder / "launched.txt"), folder));
}

TEST(WinProcesses, TheRunningExecutableIsReplacedAndItsOldFileSetAside) {
  TempDir dir;
  const fs::path target = dir / "app.exe";
  // The test works on a copy, because the target is replaced while it runs and the shared helper
  // has to stay intact for the other tests.
  fs::copy_file(child_program(), target);
  write_file(dir / "new.exe", "the new program");
  auto running = start_program(target.string(), {"sleep", "30000"}, false);
  ASSERT_TRUE(running.has_value());

  // Windows does not let the file of a running program be overwritten, but it can be renamed. The
  // target must hold the new content at once, with no .new file left over, while the old process
  // goes on.
  auto replaced = replace_executable(dir / "new.exe", target);
  ASSERT_TRUE(replaced.has_value()) << replaced.error().chain_text();
  EXPECT_EQ(read_file(target), "the new program");
  EXPECT_FALSE(fs::exists(dir / "app.exe.new"));
  auto still = running->try_wait();
  ASSERT_TRUE(still.has_value());
  EXPECT_EQ(*still, std::nullopt) << "the old program goes on running";
  kill(running->pid());
  ASSERT_TRUE(running->wait().has_value());

  // Nothing runs it now: the old file goes at once, and a missing source
  // leaves the target as it was.
  write_file(dir / "newer.exe", "newer");
  ASSERT_TRUE(replace_executable(dir / "newer.exe", target).has_value());
  EXPECT_EQ(read_file(target), "newer");
  EXPECT_FALSE(fs::exists(dir / "app.old"));
  // A replacement that fails must not have touched the target first: its content is still that of
  // the last one that succeeded.
  EXPECT_FALSE(replace_executable(dir / "missing.exe", target).has_value());
  EXPECT_EQ(read_file(target), "newer");
}

TEST(WinProcesses, ARunningProgramsFileIsTakenAway) {
  TempDir dir;
  const fs::path program = dir / "kvx-launcher.exe";
  fs::copy_file(child_program(), program);
  auto running = start_program(program.string(), {"sleep", "30000"}, false);
  ASSERT_TRUE(running.has_value());
  auto removed = remove_running_program(program);
  ASSERT_TRUE(removed.has_value()) << removed.error().chain_text();
  EXPECT_FALSE(fs::exists(program));
  // A failed try_wait turns into an optional holding 0, which differs from nullopt, so only a real
  // "still running" passes.
  EXPECT_EQ(running->try_wait().value_or(0), std::nullopt) << "the program goes on running";
  kill(running->pid());
  ASSERT_TRUE(running->wait().has_value());

  // A file that is already gone counts as success, so the removal can be repeated; an empty path,
  // by contrast, is an error.
  EXPECT_TRUE(remove_running_program(program).has_value()) << "nothing left to take away";
  EXPECT_FALSE(remove_running_program({}).has_value());
}

TEST(WinProcesses, TheOwnFolderIsRemovedOnceTheProgramHasEnded) {
  TempDir dir;
  // Names that would run commands, expand variables or end the quoting if
  // they were ever part of the command's text.
  const std::vector<std::string> names = {"KVX Launcher", "a & mkdir pwned1 & (b)", "a^b!c!'d",
                                          "x\" & mkdir pwned2 & \"", "%PATH% & mkdir pwned3"};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    // Every name uses the same parent. Each accepted round ends with the parent removed, so the
    // next one creates it anew; the refused names create nothing.
    const fs::path parent = dir / "maker";
    const fs::path folder = parent / u8(name);
    std::error_code ec;
    if (name.find_first_of("\"%") != std::string::npos) {
      // No Windows path holds a quote, and a '%' could be read as a
      // variable: refused before anything starts.
      EXPECT_FALSE(remove_folder_later(folder, parent, 0ms).has_value());
      continue;
    }
    fs::create_directories(folder / "deep");
    write_file(folder / "deep/data.txt", "x");
    // The copy runs from inside the folder that it asks to have removed. Windows does not delete
    // the file of a running program, so the folder can only go completely after this process has
    // ended.
    fs::copy_file(child_program(), folder / "kvx-launcher.exe");
    auto run = start_program((folder / "kvx-launcher.exe").string(),
                             {"remove-later", folder.string(), parent.string(), "1500"}, false);
    ASSERT_TRUE(run.has_value()) << run.error().chain_text();
    // The check has to fall while the copy still runs; it shows that nothing in the folder is
    // deleted early, not even files that are not in use.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(fs::exists(folder / "deep/data.txt")) << "removed while the program runs";
    // A failed wait yields 9, so it cannot pass for exit code 0.
    EXPECT_EQ(run->wait().value_or(9), 0u);
    EXPECT_TRUE(eventually([&] { return !fs::exists(folder); }));
    EXPECT_TRUE(eventually([&] { return !fs::exists(parent); })) << "the empty parent stays";
  }
  // A parent that holds anything else stays.
  const fs::path folder = dir / "maker/app";
  fs::create_directories(folder);
  write_file(dir / "maker/other.txt", "stays");
  fs::copy_file(child_program(), folder / "kvx-launcher.exe");
  auto run = start_program((folder / "kvx-launcher.exe").string(),
                           {"remove-later", folder.string(), (dir / "maker").string(), "0"}, false);
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->wait().value_or(9), 0u);
  EXPECT_TRUE(eventually([&] { return !fs::exists(folder); }));
  // That something stays cannot be polled for. The pause gives a wrong removal of the parent time
  // to happen before the file is read.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(read_file(dir / "maker/other.txt"), "stays");
  // Had part of a folder name run as a command, its mkdir would have left a folder with "pwned" in
  // its name in that command's current folder. The test folder and the system folder are both
  // searched for one.
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find("pwned"), std::string::npos);
  for (const auto& e : fs::directory_iterator(fs::path(L"C:\\windows\\system32")))
    EXPECT_EQ(e.path().filename().string().find("pwned"), std::string::npos);
}

// A file type and a link scheme of this user whose handler is the test
// program: it writes what it was handed to a file.
class DefaultHandler : public ::testing::Test {
 protected:
  // Registers the handler for the user, then looks whether HKEY_CLASSES_ROOT, the merged view of
  // the user's and the machine's classes, shows it. The handler's command names the output file
  // first and then "%1" in quotes, so a target with blanks stays one argument.
  void SetUp() override {
    out_ = dir_ / "opened.txt";
    const std::wstring command =
        L"\"" + child_program().wstring() + L"\" write-args \"" + out_.wstring() + L"\" \"%1\"";
    register_in(HKEY_CURRENT_USER, command);
    // Wine's view of the classes leaves the user's out: there the machine's
    // take them (writable by everyone under Wine).
    HKEY seen = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L".kvxtest", 0, KEY_READ, &seen) == ERROR_SUCCESS) {
      RegCloseKey(seen);
    } else {
      register_in(HKEY_LOCAL_MACHINE, command);
      machine_ = true;
    }
  }
  // Deletes the machine's keys only if SetUp wrote them. Results of the deletions are ignored, so
  // a key that was never created does not fail the test.
  void TearDown() override {
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      if (root == HKEY_LOCAL_MACHINE && !machine_) continue;
      for (const wchar_t* key : {L"Software\\Classes\\.kvxtest", L"Software\\Classes\\KVXTest.File",
                                 L"Software\\Classes\\kvxtest"})
        RegDeleteTreeW(root, key);
    }
  }
  // The extension's default value names the class KVXTest.File, and that class holds the open
  // command. The scheme carries its command itself; the presence of the "URL Protocol" value, even
  // though empty, marks the key as a link scheme. Calling this again overwrites the same values,
  // so TearDown needs no change for a new command.
  static void register_in(HKEY root, const std::wstring& command) {
    set(root, L"Software\\Classes\\.kvxtest", nullptr, L"KVXTest.File");
    set(root, L"Software\\Classes\\KVXTest.File\\shell\\open\\command", nullptr, command);
    set(root, L"Software\\Classes\\kvxtest", nullptr, L"URL:kvxtest");
    set(root, L"Software\\Classes\\kvxtest", L"URL Protocol", L"");
    set(root, L"Software\\Classes\\kvxtest\\shell\\open\\command", nullptr, command);
  }
  // A null name sets the key's default value. The size is in bytes and includes the closing null:
  // "URL:kvxtest" has 11 characters and is stored as 24 bytes.
  static void set(HKEY root, const wchar_t* key, const wchar_t* name, const std::wstring& value) {
    ASSERT_EQ(RegSetKeyValueW(root, key, name, REG_SZ, value.c_str(),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
  // What the handler was handed, once it has written it.
  std::string opened() {
    // If the handler never writes, the returned text differs from every expected one, so the test
    // fails with a readable message.
    if (!eventually([&] { return fs::exists(out_); })) return "(nothing)";
    std::string text = read_file(out_);
    // Removed after reading, so that the next call waits for the next opening and cannot return
    // this one's text.
    fs::remove(out_);
    return text;
  }

  TempDir dir_;
  fs::path out_;
  // True once the handler is registered for the machine as well; TearDown and tests that change
  // the command must then treat both roots.
  bool machine_ = false;
};

TEST_F(DefaultHandler, GetsTheFileOrLinkAsOneArgument) {
  write_file(dir_ / "read me & more.kvxtest", "x");
  auto file = open_with_default_handler((dir_ / "read me & more.kvxtest").string());
  ASSERT_TRUE(file.has_value()) << file.error().chain_text();
  EXPECT_EQ(opened(), (dir_ / "read me & more.kvxtest").string() + "\n");

  // A relative path is made whole first.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_.path());
  auto relative = open_with_default_handler("read me & more.kvxtest");
  // Restored before the result is asserted, because a failed ASSERT leaves the test at once and
  // would keep the changed folder for later tests.
  fs::current_path(cwd);
  ASSERT_TRUE(relative.has_value()) << relative.error().chain_text();
  EXPECT_EQ(opened(), (dir_ / "read me & more.kvxtest").string() + "\n");

  auto link = open_with_default_handler("kvxtest://item?a=1&b=2");
  ASSERT_TRUE(link.has_value()) << link.error().chain_text();
  EXPECT_EQ(opened(), "kvxtest://item?a=1&b=2\n");

  // An empty target and one that looks like an option are refused, not handed to the system.
  EXPECT_FALSE(open_with_default_handler("").has_value());
  EXPECT_FALSE(open_with_default_handler("--help").has_value());
}

// The handler's process is the opened program (Explorer, a browser): its
// exit code is not the answer to whether the target could be opened.
TEST_F(DefaultHandler, TheOpenedProgramsExitCodeIsNoFailure) {
  const std::wstring fails_at_its_end = L"\"" + child_program().wstring() + L"\" exit 1";
  register_in(HKEY_CURRENT_USER, fails_at_its_end);
  if (machine_) register_in(HKEY_LOCAL_MACHINE, fails_at_its_end);
  write_file(dir_ / "file.kvxtest", "x");
  auto opened = open_with_default_handler((dir_ / "file.kvxtest").string());
  ASSERT_TRUE(opened.has_value()) << opened.error().chain_text();
  // The handler ends with 1, yet the wait reports 0, since the opening itself succeeded. A failed
  // wait would show as 9.
  EXPECT_EQ(opened->wait().value_or(9), 0u);
}

TEST(WinProcesses, ServicesComeFromTheServiceManager) {
  auto services = list_services({});
  ASSERT_TRUE(services.has_value()) << services.error().chain_text();
  ASSERT_FALSE(services->empty());
  const auto processes = list_processes();
  // Wine starts and ends some services on demand: only a service that ran
  // in the same process before and after the process list was taken must
  // be in it.
  auto after = list_services({});
  ASSERT_TRUE(after.has_value()) << after.error().chain_text();
  // Matches name and process id together: a service that was restarted in between has a new
  // process id and is left out of the comparison.
  auto ran_throughout = [&](const auto& s) {
    return std::any_of(after->begin(), after->end(), [&](const auto& a) {
      return a.name == s.name && a.running && a.pid == s.pid;
    });
  };
  // Guards against an empty check: if no service passed the filter below, the loop would compare
  // nothing and still succeed.
  bool one_runs = false;
  for (const auto& s : *services) {
    EXPECT_FALSE(s.name.empty());
    EXPECT_FALSE(s.display_name.empty());
    if (!s.running) {
      EXPECT_EQ(s.pid, 0u) << s.name;
    }
    if (s.running && s.pid != 0 && ran_throughout(s)) {
      one_runs = true;
      EXPECT_TRUE(std::any_of(processes.begin(), processes.end(),
                              [&](const auto& p) { return p.pid == s.pid; }))
          << s.name << " runs in a process that is not listed";
    }
  }
  EXPECT_TRUE(one_runs);
  EXPECT_FALSE(services_file().has_value());
}

TEST(WinProcesses, ThreadsCarryTheirWholeName) {
  using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  // Looked up at run time, so the test program also loads on a system whose kernel32.dll lacks the
  // function; the test is then skipped.
  const auto get = reinterpret_cast<GetDescription>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  if (!get) GTEST_SKIP() << "this system keeps no thread names";
  std::string seen;
  // A thread of its own takes the name, so the test's main thread keeps its own. The join comes
  // before seen is read, so the two threads never use the string at the same time.
  std::thread([&] {
    name_this_thread("kvx-tray-services");
    wchar_t* name = nullptr;
    if (SUCCEEDED(get(GetCurrentThread(), &name)) && name) {
      seen = win::utf8(name);
      // The system allocates the description and the caller has to release it with LocalFree.
      LocalFree(name);
    }
  }).join();
  EXPECT_EQ(seen, "kvx-tray-services");
}

TEST(WinProcesses, CtrlCReachesTheHandler) {
  TempDir dir;
  const fs::path file = dir / "handled.txt";
  // A console of its own, so that its Ctrl+C reaches no one else.
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line it is given, so the line is kept in a
  // modifiable string and passed through data().
  std::wstring line = L"\"" + child_program().wstring() + L"\" ctrl-c \"" + file.wstring() + L"\"";
  ASSERT_TRUE(CreateProcessW(child_program().c_str(), line.data(), nullptr, nullptr, FALSE,
                             CREATE_NEW_CONSOLE, nullptr, nullptr, &si, &pi));
  WaitForSingleObject(pi.hProcess, 20000);
  // Starts as a failure, so an exit code that could not be read does not pass for 0. If the 20 s
  // run out first, the system reports the code for a process still active, which is not 0 either.
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(read_file(file), "handled");
}

}  // namespace
}  // namespace kvx::sys
