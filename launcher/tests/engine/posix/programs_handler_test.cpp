// The Linux build's desktop handler (xdg-open, looked for on PATH) and exit
// codes of programs ended by a signal.
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "launcher/src/engine/programs.hpp"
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

// The script starts by its own path, so the kernel reads the #! line to pick the shell; for that
// the file needs the execute bit, which the permissions call gives to its owner.
void write_script(const fs::path& p, const std::string& body) {
  write_file(p, "#!/bin/sh\n" + body);
  fs::permissions(p, fs::perms::owner_all);
}

TEST(StartViaShellLinux, AProgramEndedByASignalHasTheShellsExitCode) {
  TempDir dir;
  // $$ is the process id of the shell that runs the script, so the script ends itself with
  // SIGTERM, signal 15. A shell reports such an end as 128 + 15 = 143. The 99 appears only when
  // wait() gives no code, so a failed wait cannot pass.
  write_script(dir / "killed", "kill -TERM $$\n");
  auto killed = start_via_shell(dir / "killed", "");
  ASSERT_TRUE(killed.has_value());
  EXPECT_EQ(killed->wait().value_or(99), 143u);
}

class Opening : public ::testing::Test {
 protected:
  // Declared first because opened_ and path_ are built from it, and members are initialised in the
  // order of their declaration.
  TempDir dir_;
  fs::path opened_ = dir_ / "opened.txt";
  // The test's bin folder precedes the system ones, so its xdg-open hides an installed one; the
  // others stay because the script calls mv.
  ScopedEnv path_{"PATH", (dir_ / "bin").string() + ":/usr/bin:/bin"};
  LogCapture log_;

  void SetUp() override {
    // Records the argument count and the first argument: a path cut at its space would give "2|"
    // and not "1|". The text goes to a .tmp file that mv renames, so a reader that sees opened.txt
    // sees the whole line.
    write_script(dir_ / "bin/xdg-open", "printf '%s|%s\\n' \"$#\" \"$1\" >> " + opened_.string() +
                                            ".tmp; mv " + opened_.string() + ".tmp " +
                                            opened_.string() + "\n");
  }
  std::string wait_opened() {
    // The handler is a process of its own, so its file is polled for up to 500 x 10 ms = 5 s.
    for (int i = 0; i < 500 && !fs::exists(opened_); ++i) std::this_thread::sleep_for(10ms);
    std::string s = read_file(opened_);
    // Without the removal the next call would return at once with the line of the item before.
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

TEST_F(Opening, RefusedLinksNeverReachTheHandler) {
  for (const char* link : {"file:///etc/passwd", "javascript:alert(1)", "-x", "kvx://app/x"})
    open_link(link);
  // A link that is opened, after them: the handler sees it alone.
  open_link("https://tarnwick.example/after");
  EXPECT_EQ(wait_opened(), "1|https://tarnwick.example/after\n");
}

// Collects what the opening functions report, from whichever thread.
struct Reasons {
  std::mutex mutex;
  std::vector<std::string> seen;
  // The callback keeps a pointer to this object, so the object must outlive each opening it was
  // handed to.
  OpenFailed report() {
    return [this](std::string why) {
      std::lock_guard lock(mutex);
      seen.push_back(std::move(why));
    };
  }
  std::vector<std::string> wait_for(size_t count) {
    for (int i = 0; i < 500; ++i) {
      {
        // The inner block frees the mutex before the sleep; held across it, the lock would keep
        // report() from adding the reason awaited here.
        std::lock_guard lock(mutex);
        if (seen.size() >= count) return seen;
      }
      std::this_thread::sleep_for(10ms);
    }
    // After 5 s the reasons so far are returned, and the caller's comparison shows what is absent.
    std::lock_guard lock(mutex);
    return seen;
  }
};

TEST_F(Opening, AFailureIsLoggedAndReportedWithItsReason) {
  Reasons reasons;
  {
    // Hides the handler for one call; the fixture's PATH is back once this block ends.
    ScopedEnv none("PATH", (dir_ / "empty").string());
    open_folder("/opt/app", reasons.report());
  }
  open_link("file:///etc/passwd", reasons.report());
  // A handler that finds no way to open the item ends with an error code.
  write_script(dir_ / "bin/xdg-open", "exit 3\n");
  open_document_file(dir_ / "guide.pdf", reasons.report());
  // The order counts: the first two openings fail before a handler starts, the third only once its
  // handler has ended.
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
  // Success sends nothing that could be awaited, so a fixed pause gives an unwanted fourth reason
  // time to arrive; wait_for(3) then returns at once, and a fourth would make the size 4.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(reasons.wait_for(3).size(), 3u);
}

}  // namespace
}  // namespace kvx
