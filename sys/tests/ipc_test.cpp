/*
 * Checks the message windows through which processes find and signal each other. A window is
 * created under a class and a title, find_window or find_windows gives a WindowRef to it, and
 * post_message queues a message that the window's receive takes out in the order of posting. Each
 * test sets KVX_PLATFORM_ROOT to a temporary folder of its own before it opens a window.
 */
#include "sys/src/ipc.hpp"

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace kvx::sys {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;

class MessageWindows : public ::testing::Test {
 protected:
  TempDir dir_;
  // The path is built from dir_, so dir_ has to be declared first; destruction runs the other way
  // round and ends root_ before the folder.
  ScopedEnv root_{"KVX_PLATFORM_ROOT", (dir_ / "platform").string()};

  // Throws because the ASSERT macros work only in functions returning void; gtest reports the
  // exception as a failure of the test.
  MessageWindow open(const std::string& cls, const std::string& title) {
    auto w = MessageWindow::create(cls, title);
    if (!w) throw std::runtime_error(w.error().chain_text());
    return std::move(*w);
  }
};

TEST_F(MessageWindows, AMessageReachesTheWindowOfItsClassAndTitle) {
  MessageWindow tray = open("KVXLauncherTray", "/home/a/KVX Launcher");
  MessageWindow other = open("KVXLauncherTray", "/home/b/KVX Launcher");
  MessageWindow main = open("KVXLauncherWindow", "/home/a/KVX Launcher");

  // The title alone matches the tray and the main window of /home/a, hence two; the class narrows
  // it to one.
  auto found = find_windows("/home/a/KVX Launcher");
  ASSERT_EQ(found.size(), 2u);
  auto target = find_window("KVXLauncherTray", "/home/a/KVX Launcher");
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(target->pid, tray.ref().pid);
  EXPECT_EQ(find_window("KVXLauncherTray", "/home/c/KVX Launcher"), std::nullopt);

  WindowMessage hint{kWmApp + 3, 0, 0};
  WindowMessage close{kWmClose, 1, 2};
  ASSERT_TRUE(post_message(*target, hint).has_value());
  ASSERT_TRUE(post_message(*target, close).has_value());
  auto first = tray.receive(1s);
  auto second = tray.receive(1s);
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(*first, hint);
  EXPECT_EQ(*second, close);
  // An empty queue is a success that holds nullopt, not an error, so the result has two layers to
  // check.
  auto none = tray.receive(0ms);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, std::nullopt);
  EXPECT_EQ(*other.receive(50ms), std::nullopt);
  EXPECT_EQ(*main.receive(50ms), std::nullopt);
}

TEST_F(MessageWindows, OneWindowPerClassTitleAndProcessAndItGoesWhenClosed) {
  WindowRef gone;
  {
    MessageWindow w = open("KVXLauncherTray", "A");
    gone = w.ref();
    EXPECT_FALSE(MessageWindow::create("KVXLauncherTray", "A").has_value());
    EXPECT_TRUE(MessageWindow::create("KVXLauncherTray", "B").has_value());
    // The window goes with the move; the emptied w must not close it.
    MessageWindow moved = std::move(w);
    EXPECT_TRUE(find_window("KVXLauncherTray", "A").has_value());
  }
  EXPECT_TRUE(find_windows("A").empty());
  EXPECT_FALSE(post_message(gone, {kWmClose, 0, 0}).has_value());
  // Closed, the same class and title can be opened again.
  EXPECT_TRUE(MessageWindow::create("KVXLauncherTray", "A").has_value());
  // Refused are a class with a dot, an empty class and a title of 5000 characters.
  EXPECT_FALSE(MessageWindow::create("bad.class", "A").has_value());
  EXPECT_FALSE(MessageWindow::create("", "A").has_value());
  EXPECT_FALSE(MessageWindow::create("KVXLauncherTray", std::string(5000, 'x')).has_value());
}

// The window may be read by another thread than the one that opened it
// (the main window opens it at start and reads it on a thread of its own).
TEST_F(MessageWindows, AnotherThreadReceivesWhatCameBeforeAndWhileItWaits) {
  MessageWindow w = open("KVXLauncherWindow", "KVX Launcher");
  ASSERT_TRUE(post_message(w.ref(), {kWmBringToFront, 1, 0}).has_value());
  std::vector<WindowMessage> got;
  std::thread reader([&] {
    // A receive that fails or times out adds nothing, so a lost message shows as a shorter vector.
    // Reading got without a lock is right only after join.
    for (int i = 0; i < 2; ++i)
      if (auto m = w.receive(10s); m && *m) got.push_back(**m);
  });
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(post_message(w.ref(), {kWmBringToFront, 2, 0}).has_value());
  reader.join();
  EXPECT_EQ(got, (std::vector<WindowMessage>{{kWmBringToFront, 1, 0}, {kWmBringToFront, 2, 0}}));
}

}  // namespace
}  // namespace kvx::sys
