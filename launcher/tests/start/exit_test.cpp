// The end of the program while its threads are still at work: every fetch
// hangs on a server that accepts connections and never answers, a
// download-counter post hangs too, a job runs and an app's program started
// through launch_app is still running. The program must end with its own
// exit code, promptly, without a crash or a sanitizer's report, with every
// background thread stopped, and leave the app's program running.
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/src/path_text.hpp"
#include "core/src/crypto.hpp"
#include "testing/http_server.hpp"
#include "testing/run_program.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_program.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Outcome;
using testing::read_file;
using testing::run_program;
using testing::StalledServer;
using testing::TempDir;
using testing::write_file;

// Waits until `done` holds, at most `limit`.
template <class Done>
bool wait_until(Done done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(ProgramEnd, StopsEveryBackgroundThreadWhileFetchesHangAndLeavesTheAppRunning) {
  TempDir root;
  StalledServer server;
  auto key = generate_signing_key();
  ASSERT_TRUE(key.has_value());
  const fs::path config = root / "launcher.toml";
  write_file(config, fmt::format("repository_url = \"{}\"\npublic_keys = [\"{}\"]\n",
                                 server.base_url(), public_key_base64(key->public_key)));
  const fs::path app = testing::write_test_program(
      root / "programs" / "tool" / testing::program_name("tool"), {.sleep = 120s});
  // The system's own variables (Windows programs need some of them), with
  // every folder of the launcher's and the user's in the test's folder.
  std::map<std::string, std::string> env = testing::current_environment();
  for (const auto& [name, value] : std::map<std::string, std::string>{
           {"HOME", path_to_utf8(root / "user")},
           {"KVX_LAUNCHER_HOME", path_to_utf8(root / "base")},
           {"KVX_PLATFORM_ROOT", path_to_utf8(root / "platform")},
           {"KVX_LAUNCHER_CONFIG", path_to_utf8(config)},
           {"XDG_DATA_HOME", path_to_utf8(root / "xdg/data")},
           {"XDG_CONFIG_HOME", path_to_utf8(root / "xdg/config")},
           {"XDG_STATE_HOME", path_to_utf8(root / "xdg/state")},
           {"TMPDIR", path_to_utf8(root.path())},
           {"LANG", "C.UTF-8"},
       })
    env[name] = value;
  const fs::path ready = root / "ready";
  const fs::path go = root / "go";

  auto run = std::async(std::launch::async, [&] {
    return run_program(KVX_EXIT_PROBE_PATH,
                       {"7", path_to_utf8(app), path_to_utf8(ready), path_to_utf8(go)}, env);
  });
  // Everything is under way: the app runs and each of the ten requests (the
  // worker's seven fetches, the job's download, the counter post and the
  // one-shot job's fetch) waits on the server.
  const bool started = wait_until([&] { return fs::exists(ready); }, 30s);
  const bool all_waiting = wait_until([&] { return server.connections() >= 10; }, 30s);
  write_file(go, "");
  const Outcome outcome = run.get();
  const uint32_t app_pid = testing::id_in_file(ready);

  ASSERT_TRUE(started) << outcome.err;
  EXPECT_TRUE(all_waiting) << server.connections() << " requests reached the server";
  EXPECT_EQ(outcome.code, 7) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  const std::string log = read_file(root / "base" / "KVX Launcher" / "logs" / "launcher.log");
  EXPECT_EQ(log.find("still running at exit"), std::string::npos) << log;
  ASSERT_GT(app_pid, 0);
  EXPECT_TRUE(testing::program_tree_runs(app_pid)) << "the app's program ends with the launcher";
  testing::end_program_tree(app_pid);
}

}  // namespace
}  // namespace kvx
