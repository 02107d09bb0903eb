// The notification icon on a private session bus with a test watcher and
// notification server; a panel's calls come from a client connection.
#include "sys/src/tray_icon.hpp"

#include <future>

#include <gtest/gtest.h>

#include "sys/src/event_wait.hpp"
#include "testing/session_bus.hpp"

namespace kvx::sys {
namespace {

using namespace std::chrono_literals;
using testing::PrivateSessionBus;
using testing::TestNotifications;
using testing::TestWatcher;
using testing::TrayClient;

const std::vector<TrayMenuItem> kMenu = {
    {1, "Open_it", false}, {2, "Check", false}, {4, "", true}, {3, "Quit", false}};

class TrayIconTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start";
    TrayIconImage image{2, 1, {10, 20, 30, 255, 1, 2, 3, 0}};
    auto host = TrayIconHost::connect({bus_.address(), "kvx-test", "KVX Test", "KVX", {image}});
    ASSERT_TRUE(host) << host.error().chain_text();
    host_.emplace(std::move(*host));
  }

  // Runs the panel's side on a thread while this thread serves the icon,
  // as the helper's event loop does; the events that came meanwhile.
  template <class F>
  auto serve_while(F f) {
    auto done = std::async(std::launch::async, f);
    while (done.wait_for(0ms) != std::future_status::ready) pump(10ms);
    pump(50ms);
    return done.get();
  }

  void pump(std::chrono::milliseconds wait) {
    auto ready = wait_for_events({nullptr, &*host_}, wait);
    ASSERT_TRUE(ready) << ready.error().chain_text();
    auto got = host_->process();
    ASSERT_TRUE(got) << got.error().chain_text();
    events_.insert(events_.end(), got->begin(), got->end());
  }

  std::vector<TrayEvent> take_events() { return std::exchange(events_, {}); }

  PrivateSessionBus bus_;
  std::optional<TrayIconHost> host_;
  std::vector<TrayEvent> events_;
};

TEST_F(TrayIconTest, RegistersWithTheWatcherAndShowsItsTooltipIconAndMenu) {
  // No watcher yet: the notification area refuses the icon.
  EXPECT_FALSE(host_->add({"Tip", kMenu, {}}).accepted);
  EXPECT_FALSE(host_->modify({"Tip", kMenu, {}}).accepted);

  TestWatcher watcher(bus_.address());
  EXPECT_TRUE(host_->add({"Tip one", kMenu, {}}).accepted);
  auto item = watcher.wait_for_items(1, 2s);
  ASSERT_TRUE(item);
  TrayClient panel(bus_.address());
  auto seen = serve_while([&] {
    return std::make_tuple(panel.tooltip(item->service),
                           panel.string_property(item->service, "Title"), panel.icon(item->service),
                           panel.menu(item->service));
  });
  EXPECT_EQ(std::get<0>(seen), "Tip one");
  EXPECT_EQ(std::get<1>(seen), "KVX Test");
  const auto& icon = std::get<2>(seen);
  ASSERT_EQ(icon.size(), 1u);
  EXPECT_EQ(icon[0].width, 2);
  EXPECT_EQ(icon[0].height, 1);
  // RGBA in, ARGB in network byte order out.
  EXPECT_EQ(icon[0].argb, (std::vector<uint8_t>{255, 10, 20, 30, 0, 1, 2, 3}));
  const auto& menu = std::get<3>(seen);
  ASSERT_EQ(menu.size(), 4u);
  EXPECT_EQ(menu[0].label, "Open__it");  // '_' would mark an access key
  EXPECT_EQ(menu[1].label, "Check");
  EXPECT_TRUE(menu[2].separator);
  EXPECT_EQ(menu[3].id, 3);

  // A modified tooltip is what the panel reads next.
  EXPECT_TRUE(host_->modify({"Tip two", kMenu, {}}).accepted);
  EXPECT_EQ(serve_while([&] { return panel.tooltip(item->service); }), "Tip two");
}

TEST_F(TrayIconTest, ReportsClicksMenuChoicesAndBalloonClicks) {
  TestWatcher watcher(bus_.address());
  TestNotifications notifications(bus_.address(), /*body_markup=*/true);
  ASSERT_TRUE(host_->add({"Tip", kMenu, {}}).accepted);
  auto item = watcher.wait_for_items(1, 2s);
  ASSERT_TRUE(item);
  TrayClient panel(bus_.address());
  // The watcher came after the icon: that alone asks for it again.
  for (int i = 0; i < 50 && events_.empty(); ++i) pump(20ms);
  EXPECT_EQ(take_events(), (std::vector<TrayEvent>{{TrayEventKind::HostCreated, 0}}));

  serve_while([&] {
    return panel.activate(item->service) && panel.click_menu(item->service, 2) &&
           panel.click_menu(item->service, 4) && panel.click_menu(item->service, 3);
  });
  EXPECT_EQ(take_events(), (std::vector<TrayEvent>{{TrayEventKind::Activate, 0},
                                                   {TrayEventKind::MenuItem, 2},
                                                   {TrayEventKind::MenuItem, 3}}));

  auto shown = host_->modify({"Tip", kMenu, TrayBalloonText{"Title", "a < b & c"}});
  EXPECT_TRUE(shown.accepted);
  EXPECT_TRUE(shown.balloon_shown);
  auto notice = notifications.wait_for_notices(1, 2s);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->summary, "Title");
  EXPECT_EQ(notice->body, "a &lt; b &amp; c");  // the server reads markup
  EXPECT_EQ(notice->app_name, "KVX");
  ASSERT_EQ(notice->actions.size(), 2u);
  EXPECT_EQ(notice->actions[0], "default");

  // Only a click on the last balloon counts.
  notifications.click(notice->id + 7);
  notifications.click(notice->id);
  for (int i = 0; i < 20 && events_.empty(); ++i) pump(20ms);
  pump(50ms);
  EXPECT_EQ(take_events(), (std::vector<TrayEvent>{{TrayEventKind::BalloonClicked, 0}}));

  // The next balloon replaces the one on screen.
  ASSERT_TRUE(host_->modify({"Tip", kMenu, TrayBalloonText{"Second", "text"}}).balloon_shown);
  auto second = notifications.wait_for_notices(2, 2s);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->replaces_id, notice->id);
}

// A click that comes while the icon waits for the balloon's answer is read
// inside that wait; the event loop must not then sleep as if nothing came.
TEST_F(TrayIconTest, AClickDuringABalloonsCallIsNotLeftWaiting) {
  TestWatcher watcher(bus_.address());
  TestNotifications notifications(bus_.address());
  ASSERT_TRUE(host_->add({"Tip", kMenu, {}}).accepted);
  auto item = watcher.wait_for_items(1, 2s);
  ASSERT_TRUE(item);
  for (int i = 0; i < 50 && events_.empty(); ++i) pump(20ms);
  take_events();

  TrayClient panel(bus_.address());
  bool clicked = false;
  notifications.before_next_reply([&] { clicked = panel.activate(item->service); });
  ASSERT_TRUE(host_->modify({"Tip", kMenu, TrayBalloonText{"Title", "text"}}).balloon_shown);
  ASSERT_TRUE(clicked);
  // Nothing more comes on the bus: only the queued click can end the wait.
  auto ready = wait_for_events({nullptr, &*host_}, 10s);
  ASSERT_TRUE(ready) << ready.error().chain_text();
  EXPECT_TRUE(ready->tray);
  auto got = host_->process();
  ASSERT_TRUE(got) << got.error().chain_text();
  EXPECT_EQ(*got, (std::vector<TrayEvent>{{TrayEventKind::Activate, 0}}));
}

TEST_F(TrayIconTest, GroupPropertiesAnswersEachKnownItemOnce) {
  TestWatcher watcher(bus_.address());
  ASSERT_TRUE(host_->add({"Tip", kMenu, {}}).accepted);
  auto item = watcher.wait_for_items(1, 2s);
  ASSERT_TRUE(item);
  TrayClient panel(bus_.address());
  using Group = std::vector<TrayClient::GroupItem>;

  // A flood of four million ids, most of them repeats or unknown, and as
  // many property names: the reply holds the menu's items once each, in
  // the order first asked for, with only the properties asked for.
  std::vector<int32_t> flood(4'000'000);
  for (size_t i = 0; i < flood.size(); ++i) {
    static constexpr int32_t kPattern[] = {3, 99, 3, -1, 0, 1, 2, 4, 1 << 30};
    flood[i] = kPattern[i % std::size(kPattern)];
  }
  std::vector<std::string> names(100'000, "no-such-property");
  names[500] = "label";
  names[70'000] = "label";
  const auto flooded =
      serve_while([&] { return panel.group_properties(item->service, flood, names); });
  ASSERT_TRUE(flooded);
  EXPECT_EQ(*flooded, (Group{{3, {"label"}}, {0, {}}, {1, {"label"}}, {2, {"label"}}, {4, {}}}));

  // No ids asks for the whole menu; no names for every property.
  const auto whole = serve_while([&] { return panel.group_properties(item->service, {}, {}); });
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, (Group{{0, {"children-display"}},
                           {1, {"label", "enabled", "visible"}},
                           {2, {"label", "enabled", "visible"}},
                           {4, {"type", "visible"}},
                           {3, {"label", "enabled", "visible"}}}));
  // Names the menu does not have ask for nothing, not for everything.
  const auto unknown = serve_while([&] {
    return panel.group_properties(item->service, {2, 2}, {"icon-name"});
  });
  EXPECT_EQ(unknown, (Group{{2, {}}}));
}

TEST_F(TrayIconTest, ARestartedWatcherAsksForTheIconAgain) {
  auto first = std::make_unique<TestWatcher>(bus_.address());
  ASSERT_TRUE(host_->add({"Tip", kMenu, {}}).accepted);
  ASSERT_TRUE(first->wait_for_items(1, 2s));
  for (int i = 0; i < 10; ++i) pump(20ms);
  take_events();
  // Without a notification server the icon still stands; the balloon waits.
  auto result = host_->modify({"Tip", kMenu, TrayBalloonText{"T", "x"}});
  EXPECT_TRUE(result.accepted);
  EXPECT_FALSE(result.balloon_shown);

  first.reset();
  for (int i = 0; i < 10; ++i) pump(20ms);
  EXPECT_TRUE(take_events().empty());
  EXPECT_FALSE(host_->modify({"Tip", kMenu, {}}).accepted);

  TestWatcher second(bus_.address());
  for (int i = 0; i < 50 && events_.empty(); ++i) pump(20ms);
  EXPECT_EQ(take_events(), (std::vector<TrayEvent>{{TrayEventKind::HostCreated, 0}}));
  EXPECT_FALSE(host_->modify({"Tip", kMenu, {}}).accepted);
  EXPECT_TRUE(host_->add({"Tip", kMenu, {}}).accepted);
  EXPECT_TRUE(second.wait_for_items(1, 2s));
}

TEST(TrayIconConnect, NoSessionBusIsAnError) {
  auto host = TrayIconHost::connect({"unix:path=/nonexistent/kvx-bus", "id", "t", "a", {}});
  ASSERT_FALSE(host);
  EXPECT_NE(host.error().chain_text().find("cannot connect to the session bus"), std::string::npos);
}

}  // namespace
}  // namespace kvx::sys
