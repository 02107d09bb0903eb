// A private D-Bus session bus for the notification-area tests, and the two
// desktop services the helper talks to on it: a StatusNotifierWatcher that
// records the icons registered with it, and a notification server that
// records the balloons and can report a click on one. A small client reads
// an icon's properties and menu and clicks them, as a panel does.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <systemd/sd-bus.h>

#include "testing/temp_dir.hpp"

namespace kvx::testing {

// dbus-daemon with a configuration of its own in a temporary folder; ended
// when the object goes.
class PrivateSessionBus {
 public:
  PrivateSessionBus();
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  // The address for DBUS_SESSION_BUS_ADDRESS; empty when the daemon did not
  // start.
  const std::string& address() const { return address_; }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::string address_;
};

// One connection served by a thread of its own.
class BusService {
 public:
  BusService(const BusService&) = delete;
  BusService& operator=(const BusService&) = delete;
  virtual ~BusService();

 protected:
  explicit BusService(const std::string& address);
  // Runs `setup` on the service thread before it serves; whether it worked.
  bool start(std::function<bool(sd_bus*)> setup);
  void stop();
  // Runs a function on the service thread at its next turn.
  void post(std::function<void(sd_bus*)> fn);

  mutable std::mutex mu_;
  std::condition_variable cv_;

 private:
  std::string address_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::deque<std::function<void(sd_bus*)>> posted_;
};

// org.kde.StatusNotifierWatcher: takes every registration.
class TestWatcher : public BusService {
 public:
  explicit TestWatcher(const std::string& address);
  ~TestWatcher() override;

  struct Item {
    std::string service;  // as registered
    std::string sender;   // the unique name of the registering connection
  };
  // The registrations so far.
  std::vector<Item> items() const;
  // Waits until there are at least `count` registrations; the last one.
  std::optional<Item> wait_for_items(size_t count, std::chrono::milliseconds timeout) const;

 public:  // the bus's callbacks
  static int on_register(sd_bus_message* m, void* userdata, sd_bus_error* error);

 private:
  std::vector<Item> items_;
};

// org.freedesktop.Notifications: records Notify calls, answers with
// increasing ids, says it reads body markup when asked to.
class TestNotifications : public BusService {
 public:
  explicit TestNotifications(const std::string& address, bool body_markup = false);
  ~TestNotifications() override;

  struct Notice {
    uint32_t id = 0;
    std::string app_name;
    uint32_t replaces_id = 0;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
  };
  std::vector<Notice> notices() const;
  std::optional<Notice> wait_for_notices(size_t count, std::chrono::milliseconds timeout) const;
  // Emits ActionInvoked(id, "default"), as a click on the balloon does.
  void click(uint32_t id);
  // Runs `f` on the server's thread before the next Notify is answered: the
  // desktop acting while the program still waits for the answer.
  void before_next_reply(std::function<void()> f);

 public:  // the bus's callbacks
  static int on_notify(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int on_capabilities(sd_bus_message* m, void* userdata, sd_bus_error* error);

 private:
  bool markup_;
  uint32_t next_id_ = 1;
  std::vector<Notice> notices_;
  std::function<void()> before_reply_;
};

// A panel's view of one registered icon, through calls on a connection of
// its own.
class TrayClient {
 public:
  explicit TrayClient(const std::string& address);
  ~TrayClient();
  TrayClient(const TrayClient&) = delete;
  TrayClient& operator=(const TrayClient&) = delete;

  struct Pixmap {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> argb;
  };
  struct MenuEntry {
    int32_t id = 0;
    std::string label;  // empty for a separator
    bool separator = false;
  };

  std::optional<std::string> string_property(const std::string& service, const std::string& name);
  // The tooltip's title.
  std::optional<std::string> tooltip(const std::string& service);
  std::vector<Pixmap> icon(const std::string& service);
  std::vector<MenuEntry> menu(const std::string& service);
  bool activate(const std::string& service);
  bool click_menu(const std::string& service, int32_t id);
  // The id of the menu entry with that label.
  std::optional<int32_t> menu_id(const std::string& service, const std::string& label);
  // GetGroupProperties of the menu: each answered id with the names of the
  // properties it came with, in reply order; none when the call failed.
  struct GroupItem {
    int32_t id = 0;
    std::vector<std::string> properties;
    friend bool operator==(const GroupItem&, const GroupItem&) = default;
  };
  std::optional<std::vector<GroupItem>> group_properties(const std::string& service,
                                                         const std::vector<int32_t>& ids,
                                                         const std::vector<std::string>& names);

 private:
  sd_bus* bus_ = nullptr;
};

// Polls `done` every 20 ms until it holds or the time is up.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

}  // namespace kvx::testing
