// The probe against a lock of another program on Linux (flock(1)).
#include "sys/src/lock_probe.hpp"

#include <chrono>
#include <csignal>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "sys/src/spawn.hpp"
#include "testing/temp_dir.hpp"

namespace kvx::sys {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

TEST(LockIsHeld, SeesALockHeldByAnotherProcess) {
  TempDir dir;
  fs::path file = dir / "tray.lock";
  fs::path ready = dir / "ready";
  // With -o, flock closes the lock's descriptor before it runs the command, so flock alone holds
  // the lock, not sh or sleep. It runs the command only once it has the lock, so the ready file
  // proves the lock is taken.
  auto holder = start_program(
      "flock", {"-o", file.string(), "sh", "-c", "touch " + ready.string() + "; sleep 30"}, false);
  ASSERT_TRUE(holder.has_value()) << holder.error().chain_text();
  // Waits 5 seconds at most (500 times 10 ms).
  for (int i = 0; i < 500 && !fs::exists(ready); ++i) std::this_thread::sleep_for(10ms);
  bool held = lock_is_held(file);
  ::kill(-static_cast<pid_t>(holder->pid()), SIGKILL);
  // The lock goes when flock ends; probing before that could still find it held.
  ASSERT_TRUE(holder->wait().has_value());
  EXPECT_TRUE(held);
  EXPECT_FALSE(lock_is_held(file));
}

}  // namespace
}  // namespace kvx::sys
