// Waiting on a message window: a message of another process ends the wait.
#include "sys/src/event_wait.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace kvx::sys {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;

class MessageWindowProcessWait : public ::testing::Test {
 protected:
  void SetUp() override {
    auto w = MessageWindow::create("KVXLauncherTray", "wait-test");
    ASSERT_TRUE(w) << w.error().chain_text();
    window_.emplace(std::move(*w));
  }

  // The window has work within the (long) time limit, and it is `message`.
  void expect_woken_by(const WindowMessage& message) {
    auto ready = wait_for_events({&*window_, nullptr}, 30s);
    ASSERT_TRUE(ready) << ready.error().chain_text();
    EXPECT_EQ(*ready, (EventsReady{true, false}));
    auto got = window_->receive(0ms);
    ASSERT_TRUE(got) << got.error().chain_text();
    EXPECT_EQ(*got, message);
  }

  TempDir dir_;
  ScopedEnv root_{"KVX_PLATFORM_ROOT", (dir_ / "platform").string()};
  std::optional<MessageWindow> window_;
};

TEST_F(MessageWindowProcessWait, AMessageFromAnotherProcessEndsTheWait) {
  // Another process finds the window by its class and title.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::usleep(50'000);
    auto found = find_window("KVXLauncherTray", "wait-test");
    _exit(found && post_message(*found, {kWmClose, 2, 0}) ? 0 : 1);
  }
  expect_woken_by({kWmClose, 2, 0});
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace kvx::sys
