#include "sys/src/dialogs.hpp"

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace kvx::sys {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// A zenity that writes each of its arguments, followed by a line "--end--",
// to args.txt and ends with the code in answer.txt. PATH holds nothing else,
// so it uses shell builtins only.
class FakeZenity {
 public:
  FakeZenity()
      : path_("PATH", (dir_ / "bin").string()),
        display_("DISPLAY", ":99"),
        wayland_("WAYLAND_DISPLAY", std::nullopt) {
    write_file(dir_ / "bin/zenity",
               "#!/bin/sh\n"
               "for a in \"$@\"; do printf '%s\\n--end--\\n' \"$a\" >> '" +
                   (dir_ / "args.txt").string() +
                   "'; done\n"
                   "read code < '" +
                   (dir_ / "answer.txt").string() + "'\nexit $code\n");
    fs::permissions(dir_ / "bin/zenity", fs::perms::owner_all);
    answer(0);
  }
  void answer(int code) { write_file(dir_ / "answer.txt", std::to_string(code) + "\n"); }
  std::vector<std::string> args() const {
    std::vector<std::string> out;
    std::string text = read_file(dir_ / "args.txt");
    const std::string end = "\n--end--\n";
    for (size_t pos = 0, next; (next = text.find(end, pos)) != std::string::npos;
         pos = next + end.size())
      out.push_back(text.substr(pos, next - pos));
    return out;
  }

 private:
  TempDir dir_;
  ScopedEnv path_;
  ScopedEnv display_;
  ScopedEnv wayland_;
};

TEST(Dialogs, QuestionGoesToZenityAsPlainArgumentsAndYesIsItsSuccess) {
  FakeZenity zenity;
  // Texts that a shell, markup or an option parser would misread.
  const std::string title = "--list";
  const std::string text = "Remove <b>$HOME</b> & \"x\"?\nSecond line";
  EXPECT_TRUE(ask_yes_no(title, text));
  EXPECT_EQ(zenity.args(),
            (std::vector<std::string>{"--question", "--no-markup", "--title=--list",
                                      "--text=" + text, "--icon-name=dialog-warning"}));
}

TEST(Dialogs, AnythingButYesFromZenityIsNo) {
  FakeZenity zenity;
  for (int code : {1, 5, 255}) {
    zenity.answer(code);
    EXPECT_FALSE(ask_yes_no("Uninstall", "Do you want to uninstall X?")) << code;
  }
}

TEST(Dialogs, MessageBoxCarriesItsIcon) {
  FakeZenity zenity;
  show_message_box("KVX Launcher", "it failed", MessageKind::Error);
  show_message_box("Uninstall", "X was uninstalled.", MessageKind::Info);
  EXPECT_EQ(zenity.args(),
            (std::vector<std::string>{"--error", "--no-markup", "--title=KVX Launcher",
                                      "--text=it failed", "--info", "--no-markup",
                                      "--title=Uninstall", "--text=X was uninstalled."}));
}

// Runs `body` in a child process whose standard input is `stdin_fd` (or a
// pseudo terminal when it is -1, answered with `typed`) and standard error a
// pipe; gives the child's exit code and what it wrote to standard error.
struct ChildRun {
  int code = -1;
  std::string err;
};
template <class Body>
ChildRun run_child(Body body, bool terminal, const std::string& typed) {
  int err_pipe[2];
  EXPECT_EQ(pipe(err_pipe), 0);
  int master = -1;
  pid_t pid = terminal ? forkpty(&master, nullptr, nullptr, nullptr) : fork();
  if (pid == 0) {
    if (!terminal) {
      int null_fd = open("/dev/null", O_RDONLY);
      dup2(null_fd, STDIN_FILENO);
    }
    dup2(err_pipe[1], STDERR_FILENO);
    close(err_pipe[0]);
    _exit(body());
  }
  close(err_pipe[1]);
  if (terminal) {
    EXPECT_EQ(write(master, typed.data(), typed.size()), ssize_t(typed.size()));
  }
  ChildRun run;
  char buf[512];
  for (ssize_t n; (n = read(err_pipe[0], buf, sizeof buf)) > 0;) run.err.append(buf, size_t(n));
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (master >= 0) close(master);
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class NoZenity : public ::testing::Test {
 protected:
  TempDir empty_;
  ScopedEnv path_{"PATH", empty_.path().string()};
};

TEST_F(NoZenity, QuestionWithoutTerminalIsNo) {
  auto run = run_child([] { return ask_yes_no("Uninstall", "Sure?") ? 1 : 0; }, false, "");
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "");
}

TEST_F(NoZenity, QuestionIsAskedOnTheTerminal) {
  struct Case {
    std::string typed;
    int yes;
  } cases[] = {{"y\n", 1}, {" Yes \n", 1}, {"ja\n", 1}, {"n\n", 0}, {"\n", 0}, {"yess\n", 0}};
  for (const Case& c : cases) {
    auto run = run_child([] { return ask_yes_no("Uninstall", "Sure?") ? 1 : 0; }, true, c.typed);
    EXPECT_EQ(run.code, c.yes) << c.typed;
    EXPECT_EQ(run.err, "Uninstall\nSure? [y/N] ") << c.typed;
  }
}

TEST_F(NoZenity, MessageGoesToStandardError) {
  auto run = run_child(
      [] {
        show_message_box("KVX Launcher", "it failed", MessageKind::Error);
        show_message_box("Uninstall", "X was uninstalled.", MessageKind::Info);
        return 0;
      },
      false, "");
  EXPECT_EQ(run.err, "KVX Launcher: error: it failed\nUninstall: X was uninstalled.\n");
}

TEST(Dialogs, ZenityNeedsADisplay) {
  FakeZenity zenity;
  ScopedEnv no_display("DISPLAY", std::nullopt);
  auto run = run_child([] { return ask_yes_no("Uninstall", "Sure?") ? 1 : 0; }, false, "");
  EXPECT_EQ(run.code, 0);
  EXPECT_TRUE(zenity.args().empty());
}

}  // namespace
}  // namespace kvx::sys
