// The end of the program while its threads are still at work: every fetch
// hangs on a server that accepts connections and never answers, a
// download-counter post hangs too, a job runs and an app's program started
// through launch_app is still running. The program must end with its own
// exit code, promptly, without a crash or a sanitizer's report, with every
// background thread stopped, and leave the app's program running.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/src/crypto.hpp"
#include "testing/fake_programs.hpp"
#include "testing/http_server.hpp"
#include "testing/run_program.hpp"
#include "testing/temp_dir.hpp"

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

bool still_running(pid_t pid) {
  // A zombie would still take signals; its state letter tells it apart.
  const std::string stat = read_file(fmt::format("/proc/{}/stat", pid));
  const size_t paren = stat.rfind(')');
  return ::kill(pid, 0) == 0 && paren != std::string::npos && paren + 2 < stat.size() &&
         stat[paren + 2] != 'Z';
}

TEST(ProgramEnd, StopsEveryBackgroundThreadWhileFetchesHangAndLeavesTheAppRunning) {
  TempDir root;
  StalledServer server;
  auto key = generate_signing_key();
  ASSERT_TRUE(key.has_value());
  const fs::path config = root / "launcher.toml";
  write_file(config, fmt::format("repository_url = \"{}\"\npublic_keys = [\"{}\"]\n",
                                 server.base_url(), public_key_base64(key->public_key)));
  const fs::path app = root / "programs" / "tool" / "tool";
  testing::write_program(app, "#!/bin/sh\nexec sleep 120\n");
  const std::map<std::string, std::string> env = {
      {"HOME", (root / "user").string()},
      {"KVX_LAUNCHER_HOME", (root / "base").string()},
      {"KVX_PLATFORM_ROOT", (root / "platform").string()},
      {"KVX_LAUNCHER_CONFIG", config.string()},
      {"XDG_DATA_HOME", (root / "xdg/data").string()},
      {"XDG_CONFIG_HOME", (root / "xdg/config").string()},
      {"XDG_STATE_HOME", (root / "xdg/state").string()},
      {"TMPDIR", root.path().string()},
      {"PATH", "/usr/bin:/bin"},
      {"LANG", "C.UTF-8"},
  };
  const fs::path ready = root / "ready";
  const fs::path go = root / "go";

  auto run = std::async(std::launch::async, [&] {
    return run_program(KVX_EXIT_PROBE_PATH, {"7", app.string(), ready.string(), go.string()}, env);
  });
  // Everything is under way: the app runs and each of the ten requests (the
  // worker's seven fetches, the job's download, the counter post and the
  // one-shot job's fetch) waits on the server.
  const bool started = wait_until([&] { return fs::exists(ready); }, 30s);
  const bool all_waiting = wait_until([&] { return server.connections() >= 10; }, 30s);
  write_file(go, "");
  const Outcome outcome = run.get();
  const std::string pid_text = read_file(ready);
  const pid_t app_pid = pid_text.empty() ? 0 : static_cast<pid_t>(std::stol(pid_text));

  ASSERT_TRUE(started) << outcome.err;
  EXPECT_TRUE(all_waiting) << server.connections() << " requests reached the server";
  EXPECT_EQ(outcome.code, 7) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  const std::string log = read_file(root / "base" / "KVX Launcher" / "logs" / "launcher.log");
  EXPECT_EQ(log.find("still running at exit"), std::string::npos) << log;
  ASSERT_GT(app_pid, 0);
  EXPECT_TRUE(still_running(app_pid)) << "the app's program ends with the launcher";
  ::kill(app_pid, SIGKILL);
}

}  // namespace
}  // namespace kvx
