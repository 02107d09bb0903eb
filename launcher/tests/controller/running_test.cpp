#include "launcher/src/controller/running.hpp"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"
#include "testing/test_program.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

InstalledApp record(std::string id, const fs::path& dir) {
  InstalledApp app;
  app.id = std::move(id);
  app.install_dir = dir.string();
  app.exe = (dir / "main").string();
  return app;
}

ProcessInfo process(uint32_t pid, const fs::path& program) {
  return ProcessInfo{.exe_file = program.filename().string(), .pid = pid, .program = program};
}

sys::LaunchedProcess launch(const fs::path& program) {
  auto launched = sys::launch_program(program, program.parent_path());
  EXPECT_TRUE(launched.has_value()) << launched.error().chain_text();
  return std::move(*launched);
}

// A program that ends as soon as it has started.
fs::path quick_program(const TempDir& tmp) {
  return testing::write_test_program(tmp / testing::program_name("quick"), {});
}

// Prunes as the window's refresh does, until `id` is gone or seconds passed.
void prune_until_gone(std::map<std::string, sys::LaunchedProcess>& launched,
                      const std::string& id) {
  for (int i = 0; i < 500 && launched.contains(id); ++i) {
    prune_exited_launches(launched);
    std::this_thread::sleep_for(10ms);
  }
}

TEST(RunningRefresh, CollectFromSnapshotJobsAndLaunches) {
  TempDir tmp;
  const fs::path a = tmp / "a", b = tmp / "b", c = tmp / "c", d = tmp / "d";
  std::map<std::string, InstalledApp> installed = {
      {"a", record("a", a)}, {"b", record("b", b)}, {"c", record("c", c)}, {"d", record("d", d)}};
  ProcessSnapshot snapshot;
  snapshot.processes = {process(10, a / "main"), process(11, a / "helper"), process(12, b / "main"),
                        process(13, tmp / "elsewhere")};
  std::map<std::string, JobView> jobs;
  jobs["b"] = JobView{};  // being updated: not probed although it runs
  std::map<std::string, sys::LaunchedProcess> launched;
  const fs::path quick = quick_program(tmp);
  launched.emplace("c", launch(quick));     // started from the window, outside its folder
  launched.emplace("gone", launch(quick));  // not installed any more

  auto running = collect_running_apps(installed, jobs, launched, snapshot);
  ASSERT_EQ(running.size(), 4u);  // one entry per installed app, no more
  EXPECT_TRUE(running["a"].main_running);
  EXPECT_EQ(running["a"].others, std::vector<std::string>{"helper"});
  EXPECT_FALSE(running["b"].main_running);
  EXPECT_TRUE(running["b"].others.empty());
  EXPECT_TRUE(running["c"].main_running);
  EXPECT_FALSE(running["d"].main_running);
  EXPECT_TRUE(running["d"].others.empty());

  // An app with a job that was also started from the window still counts
  // its launch.
  launched.emplace("b", launch(quick));
  EXPECT_TRUE(collect_running_apps(installed, jobs, launched, snapshot)["b"].main_running);
}

TEST(RunningRefresh, EndedLaunchesArePruned) {
  TempDir tmp;
  std::map<std::string, sys::LaunchedProcess> launched;
  launched.emplace("quick", launch(quick_program(tmp)));
  // Runs until the test ends it.
  launched.emplace("slow", launch(testing::write_test_program(tmp / testing::program_name("slow"),
                                                              {.sleep = 60s})));
  const uint32_t slow = launched.at("slow").pid();
  prune_until_gone(launched, "quick");
  EXPECT_FALSE(launched.contains("quick"));
  EXPECT_TRUE(launched.contains("slow"));
  testing::end_program_tree(slow);
  prune_until_gone(launched, "slow");
  EXPECT_FALSE(launched.contains("slow"));
}

TEST(RunningRefresh, RefreshWithoutInstalledAppsTouchesNoProcesses) {
  TempDir tmp;
  LauncherApp app(*(*sys::FileLock::try_acquire(tmp / "launcher.lock")));
  app.state = std::make_shared<SharedState>(State{});
  app.running["old"] = FolderMatches{.main_running = true};
  refresh_running_apps(app);
  EXPECT_TRUE(app.running.empty());
  EXPECT_EQ(app.process_cache.snapshots, 0u);
}

}  // namespace
}  // namespace kvx
