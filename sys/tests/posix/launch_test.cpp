#include "sys/src/launch.hpp"

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "sys/src/process_list.hpp"
#include "testing/temp_dir.hpp"

namespace kvx::sys {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;

// Whether a process still runs; an ended one that nobody collected yet (a
// zombie) does not.
bool runs(uint32_t pid) {
  for (const ProcessEntry& p : list_processes())
    if (p.pid == pid) return true;
  return false;
}

TEST(RunInFolderLimited, AToolThatEndsInTimeGivesItsRun) {
  TempDir dir;
  auto run = run_in_folder_limited("sh", {"-c", "pwd; echo oops >&2; exit 3"}, dir.path(), 20s);
  ASSERT_TRUE(run.has_value()) << run.error().chain_text();
  EXPECT_EQ(run->exit_code, 3u);
  EXPECT_EQ(run->out, std::filesystem::canonical(dir.path()).string() + "\n");
  EXPECT_EQ(run->err, "oops\n");
  EXPECT_FALSE(run_in_folder_limited("kvx-no-such-tool", {}, dir.path(), 20s).has_value());
}

TEST(RunInFolderLimited, AHangingToolIsStoppedWithItsChildren) {
  TempDir dir;
  const auto pids = dir / "pids";
  // The tool starts a child that keeps the output open and writes both
  // numbers, then hangs; the child would hold the output open even after
  // the tool itself were gone.
  const std::string script =
      "sleep 300 & echo $$ $! > '" + pids.string() + "'; echo started; exec sleep 300";
  const auto start = std::chrono::steady_clock::now();
  auto run = run_in_folder_limited("sh", {"-c", script}, dir.path(), 1s);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().chain_text(), "sh did not end within 1000 ms and was stopped");
  EXPECT_LT(took, 30s);

  std::istringstream numbers(read_file(pids));
  uint32_t tool = 0, child = 0;
  numbers >> tool >> child;
  ASSERT_NE(tool, 0u);
  ASSERT_NE(child, 0u);
  // The tool was collected here; the child, now the init process's, is
  // collected there.
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = !runs(tool) && !runs(child);
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone) << "the stopped tool or its child still runs";
}

}  // namespace
}  // namespace kvx::sys
