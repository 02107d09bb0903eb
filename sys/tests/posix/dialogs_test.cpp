/*
 * Runs the dialog functions against a shell script named zenity, or with none on the PATH, and
 * checks the arguments they pass, how they read its exit code and output, and what they do
 * instead. The script of FakeZenity logs its arguments to a file and takes its exit code and
 * output from other files, which a test sets before the call. With NoZenity the PATH is an empty
 * folder, so questions and messages use the standard streams. Those are tested in a forked child
 * through run_child, since streams and terminal belong to a whole process.
 */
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
  // The initialisers use dir_, so it has to be declared before the ScopedEnv members.
  // WAYLAND_DISPLAY is removed so that DISPLAY alone tells whether there is a display.
  FakeZenity()
      : path_("PATH", (dir_ / "bin").string()),
        display_("DISPLAY", ":99"),
        wayland_("WAYLAND_DISPLAY", std::nullopt) {
    // Arguments are appended, so those of several calls follow each other in args.txt. The warning
    // goes to standard error on each run; a caller that mixed the two streams would take it for
    // part of a chosen path.
    write_file(dir_ / "bin/zenity",
               "#!/bin/sh\n"
               "for a in \"$@\"; do printf '%s\\n--end--\\n' \"$a\" >> '" +
                   (dir_ / "args.txt").string() +
                   "'; done\n"
                   "if [ -f '" +
                   (dir_ / "stdout.txt").string() +
                   "' ]; then while IFS= read -r l; do printf '%s\\n' \"$l\"; done < '" +
                   (dir_ / "stdout.txt").string() +
                   "'; fi\n"
                   "printf 'Gtk-WARNING **: no theme\\n' >&2\n"
                   "read code < '" +
                   (dir_ / "answer.txt").string() + "'\nexit $code\n");
    fs::permissions(dir_ / "bin/zenity", fs::perms::owner_all);
    answer(0);
  }
  void answer(int code) { write_file(dir_ / "answer.txt", std::to_string(code) + "\n"); }
  // What it prints on standard output (a save dialog's chosen path).
  void prints(const std::string& text) { write_file(dir_ / "stdout.txt", text + "\n"); }
  // Splits at the end marker and not at line ends, because an argument may span lines. For the
  // single argument --error the marker is found at 7, and pos moves on by its 9 characters to 16,
  // the end of the text.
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
  // Joined to its option, the title --list cannot be read as an option itself, and --no-markup
  // keeps the tag and the ampersand literal.
  EXPECT_EQ(zenity.args(),
            (std::vector<std::string>{"--question", "--no-markup", "--title=--list",
                                      "--text=" + text, "--icon-name=dialog-warning"}));
}

TEST(Dialogs, AnythingButYesFromZenityIsNo) {
  FakeZenity zenity;
  // 1 is zenity's No; the other codes are ends without an answer and must not count as consent.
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
  // Stays -1 when the child does not exit normally, so a crash is not mistaken for the answer no.
  int code = -1;
  std::string err;
};
template <class Body>
ChildRun run_child(Body body, bool terminal, const std::string& typed) {
  int err_pipe[2];
  EXPECT_EQ(pipe(err_pipe), 0);
  int master = -1;
  // forkpty gives the child a new terminal as its standard streams and the parent the other end as
  // master.
  pid_t pid = terminal ? forkpty(&master, nullptr, nullptr, nullptr) : fork();
  if (pid == 0) {
    // Without this the child would inherit a real terminal when the tests are started from one.
    if (!terminal) {
      int null_fd = open("/dev/null", O_RDONLY);
      dup2(null_fd, STDIN_FILENO);
    }
    // Under forkpty standard error is the terminal too; the pipe keeps the prompt apart from the
    // echo of the typed text.
    dup2(err_pipe[1], STDERR_FILENO);
    close(err_pipe[0]);
    // _exit skips the exit handlers and buffered output copied from the parent, which would
    // otherwise run or appear twice.
    _exit(body());
  }
  // While the parent holds a write end, the read loop below never sees the end of the file.
  close(err_pipe[1]);
  if (terminal) {
    EXPECT_EQ(write(master, typed.data(), typed.size()), ssize_t(typed.size()));
  }
  ChildRun run;
  char buf[512];
  // Reads to the end before waitpid, since a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = read(err_pipe[0], buf, sizeof buf)) > 0;) run.err.append(buf, size_t(n));
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Closed only after the child has ended, because closing it hangs up the child's terminal.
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
  // Blanks, letter case and the German ja are accepted. An empty line takes the default N, and
  // yess shows that the whole word is compared.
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
  // Only the error kind gets a label between title and text.
  EXPECT_EQ(run.err, "KVX Launcher: error: it failed\nUninstall: X was uninstalled.\n");
}

TEST(Dialogs, ZenityNeedsADisplay) {
  FakeZenity zenity;
  // Takes away the DISPLAY that FakeZenity set. The script is still on the PATH, so the empty
  // argument list shows that it was not started.
  ScopedEnv no_display("DISPLAY", std::nullopt);
  auto run = run_child([] { return ask_yes_no("Uninstall", "Sure?") ? 1 : 0; }, false, "");
  EXPECT_EQ(run.code, 0);
  EXPECT_TRUE(zenity.args().empty());
}

TEST(Dialogs, SaveDialogSuggestsTheNameInDownloadsAndReadsOnlyStandardOutput) {
  FakeZenity zenity;
  TempDir home;
  ScopedEnv downloads("XDG_DOWNLOAD_DIR", (home.path() / "Dl").string());
  zenity.prints("/tmp/chosen place/demo-1.2.0.zip");
  auto target = ask_save_path("demo-1.2.0.zip", "ZIP", "zip");
  ASSERT_TRUE(target);
  // The exact match shows that the space in the path is kept and the line end cut off.
  EXPECT_EQ(target->path, fs::path("/tmp/chosen place/demo-1.2.0.zip"));
  EXPECT_TRUE(target->chosen);
  EXPECT_EQ(zenity.args(),
            (std::vector<std::string>{"--file-selection", "--save", "--confirm-overwrite",
                                      "--filename=" + (home.path() / "Dl/demo-1.2.0.zip").string(),
                                      "--file-filter=ZIP | *.zip"}));
}

TEST(Dialogs, SaveDialogCancelledGivesNothingAndABrokenOneFallsBackToDownloads) {
  FakeZenity zenity;
  TempDir home;
  ScopedEnv downloads("XDG_DOWNLOAD_DIR", (home.path() / "Dl").string());
  // Code 1 is the user's cancel and gives no target. Code 5 counts as a dialog that did not work,
  // so the file goes to the download folder with chosen false.
  zenity.answer(1);
  EXPECT_FALSE(ask_save_path("a.apk", "APK", "apk"));
  zenity.answer(5);
  auto target = ask_save_path("a.apk", "APK", "apk");
  ASSERT_TRUE(target);
  EXPECT_FALSE(target->chosen);
  EXPECT_EQ(target->path, home.path() / "Dl/a.apk");
}

TEST_F(NoZenity, SaveWithoutDialogTakesAFreeNameInDownloads) {
  TempDir home;
  ScopedEnv downloads("XDG_DOWNLOAD_DIR", (home.path() / "Downloads").string());
  // A name from the catalog never leaves the folder.
  auto first = ask_save_path("../../evil/demo.zip", "ZIP", "zip");
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->chosen);
  EXPECT_EQ(first->path, home.path() / "Downloads/demo.zip");
  write_file(first->path, "x");
  write_file(home.path() / "Downloads/demo (2).zip", "x");
  auto third = ask_save_path("demo.zip", "ZIP", "zip");
  ASSERT_TRUE(third);
  EXPECT_EQ(third->path, home.path() / "Downloads/demo (3).zip");
  // Nothing follows the last slash, so the name becomes download with the given extension.
  auto empty = ask_save_path("dir/", "APK", "apk");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->path, home.path() / "Downloads/download.apk");
}

}  // namespace
}  // namespace kvx::sys
