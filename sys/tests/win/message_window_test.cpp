// Message windows between processes on Windows, and what only the system's
// windows show: a top-level window that is never shown, found by other
// programs with FindWindowW, and other windows of the same title left out.
#include <gtest/gtest.h>

#include "sys/src/event_wait.hpp"
#include "sys/src/ipc.hpp"
#include "sys/src/win/wide.hpp"
#include "sys/tests/win/child_process.hpp"
#include "testing/temp_dir.hpp"

namespace kvx::sys {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kvx::sys::testing::ChildProcess;
using kvx::testing::TempDir;

constexpr uint32_t kTestMessage = kWmApp + 7;  // what the child roles exchange

TEST(MessageWindowProcesses, AWindowOfAnotherProcessIsFoundAndGetsTheMessage) {
  TempDir dir;
  const fs::path ready = dir / "ready";
  const std::string title = "C:\\Users\\a\\KVX Launcher " + std::to_string(GetCurrentProcessId());
  auto child = ChildProcess::start("window", {"KVXLauncherTray", title, ready.string()});
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(testing::wait_for_file(ready, 30s)) << "exit code " << child.wait(0ms).value_or(0);

  auto found = find_window("KVXLauncherTray", title);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->pid, child.pid());
  // Another program finds it as Windows finds windows: a top-level window
  // of that class and title, never shown.
  HWND plain = FindWindowW(L"KVXLauncherTray", win::wide(title).c_str());
  EXPECT_EQ(reinterpret_cast<uint64_t>(plain), found->handle);
  EXPECT_FALSE(IsWindowVisible(plain));
  EXPECT_EQ(GetAncestor(plain, GA_PARENT), GetDesktopWindow());

  ASSERT_TRUE(post_message(*found, {kTestMessage, 42, 0}).has_value());
  EXPECT_EQ(child.wait(30s), 42u);

  // The system closed the window with its process.
  EXPECT_EQ(find_window("KVXLauncherTray", title), std::nullopt);
  EXPECT_FALSE(post_message(*found, {kTestMessage, 1, 0}).has_value());
}

TEST(MessageWindowProcesses, AMessageOfAnotherProcessEndsTheWait) {
  const std::string title = "wait " + std::to_string(GetCurrentProcessId());
  auto w = MessageWindow::create("KVXLauncherWindow", title);
  ASSERT_TRUE(w) << w.error().chain_text();
  auto child = ChildProcess::start("post", {"KVXLauncherWindow", title, "7"});
  ASSERT_TRUE(child.started());
  auto ready = wait_for_events({&*w, nullptr}, 30s);
  ASSERT_TRUE(ready) << ready.error().chain_text();
  EXPECT_TRUE(ready->window);
  auto got = w->receive(0ms);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, (WindowMessage{kTestMessage, 7, 0}));
  EXPECT_EQ(child.wait(30s), 0u);
}

LRESULT CALLBACK plain_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  return DefWindowProcW(w, m, wp, lp);
}

// The main window has the title the helper looks for; only the message
// window may be taken for the launcher's, and a handle whose window is no
// longer that message window is not posted to.
TEST(MessageWindowProcesses, OnlyMessageWindowsAreFoundAndPostedTo) {
  const std::wstring title = L"KVX Launcher " + std::to_wstring(GetCurrentProcessId());
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = plain_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"KVXTestPlainWindow";
  RegisterClassExW(&wc);
  HWND plain = CreateWindowExW(0, wc.lpszClassName, title.c_str(), 0, 0, 0, 0, 0, nullptr, nullptr,
                               wc.hInstance, nullptr);
  ASSERT_NE(plain, nullptr);
  const std::string title8 = win::utf8(title);
  EXPECT_TRUE(find_windows(title8).empty());

  auto w = MessageWindow::create("KVXLauncherWindow", title8);
  ASSERT_TRUE(w) << w.error().chain_text();
  auto found = find_windows(title8);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].window_class, "KVXLauncherWindow");

  WindowRef other_title = w->ref();
  other_title.title = "KVX Launcher";
  EXPECT_FALSE(post_message(other_title, {kWmClose, 0, 0}).has_value());
  WindowRef not_ours = w->ref();
  not_ours.handle = reinterpret_cast<uint64_t>(plain);
  EXPECT_FALSE(post_message(not_ours, {kWmClose, 0, 0}).has_value());
  auto none = w->receive(50ms);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, std::nullopt);

  // A class name this process already uses for windows of another kind is
  // not taken over.
  EXPECT_FALSE(MessageWindow::create("KVXTestPlainWindow", "x").has_value());
  DestroyWindow(plain);
}

// A close sent (not posted) by another program is a message for the owner,
// not an order to destroy the window.
TEST(MessageWindowProcesses, ASentCloseIsQueuedAndTheWindowStays) {
  auto w = MessageWindow::create("KVXLauncherTray", "sent close");
  ASSERT_TRUE(w) << w.error().chain_text();
  HWND h = reinterpret_cast<HWND>(w->ref().handle);
  SendMessageW(h, WM_CLOSE, 0, 0);
  auto got = w->receive(5s);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->message, kWmClose);
  EXPECT_TRUE(IsWindow(h));
  EXPECT_TRUE(find_window("KVXLauncherTray", "sent close").has_value());
}

}  // namespace
}  // namespace kvx::sys
