// Waiting on a message window: woken by messages of other threads, and
// nothing when the time is up. The icon's side is in tray_icon_test.cpp
// (the session bus) and win/tray_icon_test.cpp; other processes' messages
// in posix/event_wait_process_test.cpp and win/message_window_test.cpp.
#include "sys/src/event_wait.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace kvx::sys {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;

class MessageWindowWait : public ::testing::Test {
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

TEST_F(MessageWindowWait, AMessageFromAnotherThreadEndsTheWait) {
  const WindowRef self = window_->ref();
  std::thread poster([&] {
    std::this_thread::sleep_for(50ms);
    (void)post_message(self, {kWmApp + 2, 1, 0});
  });
  expect_woken_by({kWmApp + 2, 1, 0});
  poster.join();
}

TEST_F(MessageWindowWait, NothingIsReadyWhenTheTimeIsUp) {
  for (auto timeout : {20ms, 0ms, -5ms}) {
    auto ready = wait_for_events({&*window_, nullptr}, timeout);
    ASSERT_TRUE(ready) << ready.error().chain_text();
    EXPECT_EQ(*ready, EventsReady{}) << timeout.count();
  }
  // A message already there is work even without waiting.
  ASSERT_TRUE(post_message(window_->ref(), {kWmApp, 0, 0}));
  auto ready = wait_for_events({&*window_, nullptr}, 0ms);
  ASSERT_TRUE(ready) << ready.error().chain_text();
  EXPECT_TRUE(ready->window);
}

}  // namespace
}  // namespace kvx::sys
