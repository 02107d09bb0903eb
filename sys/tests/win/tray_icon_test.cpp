// The notification-area icon on Windows, with Wine's notification area:
// the shell takes, changes and removes the icon; the shell's callbacks and
// the taskbar's "TaskbarCreated" become the icon's events; the right click
// shows the program's menu and reports the chosen item.
#include "sys/src/tray_icon.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include "sys/src/event_wait.hpp"

namespace kvx::sys {
namespace {

using namespace std::chrono_literals;

constexpr UINT kCallback = WM_APP + 1;

TrayIconContent content(std::string tip) {
  TrayIconContent c;
  c.tooltip = std::move(tip);
  c.menu = {{1, "Open KVX Launcher", false},
            {2, "Check & update", false},
            {0, "", true},
            {3, "Quit", false}};
  return c;
}

// A red square at two sizes, as the helper hands over its logo.
TrayIconOptions options() {
  TrayIconOptions o;
  o.id = "kvx-test";
  o.title = "KVX Test";
  for (uint32_t size : {16u, 32u}) {
    TrayIconImage image{size, size, {}};
    for (uint32_t i = 0; i < size * size; ++i)
      image.rgba.insert(image.rgba.end(), {255, 0, 0, 255});
    o.images.push_back(std::move(image));
  }
  return o;
}

// The icon's window: the one window of this thread with the icon's class.
HWND host_window() {
  HWND found = nullptr;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND w, LPARAM out) -> BOOL {
        wchar_t cls[64] = {};
        GetClassNameW(w, cls, 64);
        if (std::wstring(cls) != L"KVXTrayIconHost") return TRUE;
        *reinterpret_cast<HWND*>(out) = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// The events that the waits of the owning thread collect within `limit`.
std::vector<TrayEvent> events_within(TrayIconHost& host, std::chrono::milliseconds limit) {
  auto ready = wait_for_events({nullptr, &host}, limit);
  EXPECT_TRUE(ready) << ready.error().chain_text();
  if (!ready || !ready->tray) return {};
  auto events = host.process();
  EXPECT_TRUE(events) << events.error().chain_text();
  return events ? *events : std::vector<TrayEvent>{};
}

class TrayIconWin : public ::testing::Test {
 protected:
  void SetUp() override {
    auto h = TrayIconHost::connect(options());
    ASSERT_TRUE(h) << h.error().chain_text();
    host_.emplace(std::move(*h));
    window_ = host_window();
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    if (host_) host_->remove();
  }

  std::optional<TrayIconHost> host_;
  HWND window_ = nullptr;
};

TEST_F(TrayIconWin, TheShellTakesChangesAndRemovesTheIcon) {
  EXPECT_FALSE(host_->modify(content("before")).accepted) << "not added yet";
  TrayIconContent with_balloon = content(std::string(200, 'x'));
  with_balloon.balloon = TrayBalloonText{std::string(100, 't'), std::string(400, 'b')};
  TrayIconResult added = host_->add(with_balloon);
  ASSERT_TRUE(added.accepted) << "Wine's notification area refused the icon";
  EXPECT_TRUE(added.balloon_shown);

  // The shell knows the icon now: a second add of the same id is refused.
  EXPECT_FALSE(host_->add(content("again")).accepted);
  TrayIconResult changed = host_->modify(content("after"));
  EXPECT_TRUE(changed.accepted);
  EXPECT_FALSE(changed.balloon_shown);

  host_->remove();
  EXPECT_FALSE(host_->modify(content("gone")).accepted);
  EXPECT_TRUE(host_->add(content("back")).accepted);
}

TEST_F(TrayIconWin, TheShellsCallbacksBecomeEvents) {
  ASSERT_TRUE(host_->add(content("KVX Launcher")).accepted);
  // What the shell posts to the icon's window, as its clicks do.
  struct Case {
    UINT event;
    std::vector<TrayEvent> want;
  };
  const Case cases[] = {
      {WM_LBUTTONUP, {{TrayEventKind::Activate, 0}}},
      {WM_LBUTTONDBLCLK, {{TrayEventKind::Activate, 0}}},
      {NIN_BALLOONUSERCLICK, {{TrayEventKind::BalloonClicked, 0}}},
      {WM_MOUSEMOVE, {}},
      {WM_LBUTTONDOWN, {}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(PostMessageW(window_, kCallback, 1, MAKELPARAM(c.event, 1)));
    EXPECT_EQ(events_within(*host_, c.want.empty() ? 100ms : 5s), c.want) << c.event;
  }

  // A new taskbar: the icon is to be added again, and until then it cannot
  // be changed.
  const UINT taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  ASSERT_TRUE(PostMessageW(window_, taskbar_created, 0, 0));
  EXPECT_EQ(events_within(*host_, 5s), (std::vector<TrayEvent>{{TrayEventKind::HostCreated, 0}}));
  EXPECT_FALSE(host_->modify(content("KVX Launcher")).accepted);
}

// The icons of Wine's notification area, each a window of its own in the
// tray's window on the display.
std::vector<HWND> wine_tray_icons() {
  std::vector<HWND> icons;
  HWND tray = FindWindowW(L"__winex11_standalone_tray", nullptr);
  if (!tray) return icons;
  EnumChildWindows(
      tray,
      [](HWND w, LPARAM out) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(out)->push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&icons));
  return icons;
}

// A click on the icon as Wine's notification area shows it on the display
// reaches the program as the icon's event.
TEST_F(TrayIconWin, AClickOnTheIconInWinesNotificationAreaActivates) {
  const std::vector<HWND> before = wine_tray_icons();
  ASSERT_TRUE(host_->add(content("KVX Launcher")).accepted);
  HWND icon = nullptr;
  for (int i = 0; i < 200 && !icon; ++i) {
    for (HWND w : wine_tray_icons())
      if (std::find(before.begin(), before.end(), w) == before.end() && IsWindowVisible(w))
        icon = w;
    if (!icon) std::this_thread::sleep_for(10ms);
  }
  ASSERT_NE(icon, nullptr) << "the icon is not in Wine's notification area";

  // The button as the display hands it to the icon's window (a click of
  // the pointer itself would hit whatever the tests beside this one show
  // over the tray at that moment).
  ASSERT_TRUE(PostMessageW(icon, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5)));
  ASSERT_TRUE(PostMessageW(icon, WM_LBUTTONUP, 0, MAKELPARAM(5, 5)));

  std::vector<TrayEvent> events;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (events.empty() && std::chrono::steady_clock::now() < until)
    events = events_within(*host_, 1s);
  EXPECT_EQ(events, (std::vector<TrayEvent>{{TrayEventKind::Activate, 0}}));

  host_->remove();
  for (int i = 0; i < 200 && IsWindowVisible(icon); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(IsWindow(icon) && IsWindowVisible(icon)) << "the removed icon is still shown";
}

// The right click opens the menu on the owning thread; here another thread
// plays the user, who picks the second item with the keyboard.
TEST_F(TrayIconWin, TheRightClickShowsTheMenuAndReportsTheChosenItem) {
  ASSERT_TRUE(host_->add(content("KVX Launcher")).accepted);
  std::atomic<bool> done{false};
  std::thread user([&] {
    HWND menu = nullptr;
    for (int i = 0; i < 500 && !menu && !done; ++i) {
      std::this_thread::sleep_for(10ms);
      menu = FindWindowW(L"#32768", nullptr);
    }
    if (!menu) return;
    for (WPARAM key : {VK_DOWN, VK_DOWN, VK_RETURN}) {
      PostMessageW(menu, WM_KEYDOWN, key, 0);
      std::this_thread::sleep_for(50ms);
    }
  });
  ASSERT_TRUE(PostMessageW(window_, kCallback, 1, MAKELPARAM(WM_RBUTTONUP, 1)));
  auto events = events_within(*host_, 10s);
  done = true;
  user.join();
  EXPECT_EQ(events, (std::vector<TrayEvent>{{TrayEventKind::MenuItem, 2}}));
}

}  // namespace
}  // namespace kvx::sys
