/*
 * Runs a private dbus-daemon and plays both ends of the tray and notification protocols on it. A
 * BusService owns a connection that only its own thread uses: a setup function registers objects
 * and a name there, and other threads hand in work through a queue. The watcher and the
 * notification service record incoming calls under the mutex and wake waiting tests through a
 * condition variable. TrayClient is the other end, a connection used directly on the caller's
 * thread with blocking calls that read an item's properties and menu and send it clicks.
 */
#include "testing/session_bus.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <future>

#include <fmt/format.h>
#include <systemd/sd-bus.h>

extern char** environ;

namespace kvx::testing {
namespace {

// The caller owns the connection returned and must unref it; null means that one of the steps
// failed.
sd_bus* open_bus(const std::string& address) {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return nullptr;
  // Being a bus client makes sd-bus say Hello to the daemon and receive a unique name, without
  // which the daemon would not route messages.
  if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
      sd_bus_start(bus) < 0) {
    sd_bus_unref(bus);
    return nullptr;
  }
  return bus;
}

}  // namespace

// The condition is tested before the deadline, so it runs at least once even with a zero timeout,
// and then about every 20 ms.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// ---- PrivateSessionBus -------------------------------------------------------

PrivateSessionBus::PrivateSessionBus() {
  // The daemon picks a socket name of its own inside the temporary folder, so the address is not
  // known until it prints it. The policy lets each client own names and send to the others.
  const std::filesystem::path config = dir_.path() / "session.conf";
  write_file(config,
             fmt::format(
                 R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)",
                 dir_.path().string()));
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // It complains that it may not raise its file limit, which does not matter.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const std::string config_arg = "--config-file=" + config.string();
  std::vector<std::string> args = {"dbus-daemon", config_arg, "--print-address", "--nofork"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp looks the daemon up in PATH, and the daemon inherits this process's environment.
  const int r = posix_spawnp(&pid, "dbus-daemon", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end closed, a daemon that dies early ends the read loop below instead
  // of leaving it blocked.
  close(out[1]);
  if (r != 0) {
    close(out[0]);
    return;
  }
  pid_ = pid;
  // Reading the line also waits for the daemon: it prints its address once it listens, so clients
  // can connect as soon as the constructor returns. The line break is not kept.
  std::string line;
  char c = 0;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  address_ = line;
}

// The waitpid lets the daemon finish before the members are destroyed, and leaves no zombie.
PrivateSessionBus::~PrivateSessionBus() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

// ---- BusService --------------------------------------------------------------

BusService::BusService(const std::string& address) : address_(address) {}

// Derived classes call stop() in their own destructors as well, because their handlers use members
// that are already gone when this one runs. The second call finds no joinable thread and does
// nothing.
BusService::~BusService() {
  stop();
}

// Opens the connection on the new thread and runs setup there, then blocks the caller until the
// outcome is known. After true, the object and name that setup registered are in place. After
// false, the thread ends by itself but still has to be joined by stop().
bool BusService::start(std::function<bool(sd_bus*)> setup) {
  std::promise<bool> ready;
  auto started = ready.get_future();
  thread_ = std::thread([this, setup = std::move(setup), &ready]() mutable {
    sd_bus* bus = open_bus(address_);
    const bool ok = bus && setup(bus);
    ready.set_value(ok);
    if (!ok) {
      if (bus) sd_bus_flush_close_unref(bus);
      return;
    }
    while (!stop_) {
      std::deque<std::function<void(sd_bus*)>> work;
      {
        std::lock_guard lock(mu_);
        // The queue is taken out under the lock and run without it, so a posted function may
        // itself call post(); what it adds runs in the next round.
        work.swap(posted_);
      }
      for (auto& fn : work) fn(bus);
      // One call handles at most one step. A positive result means there may be more to do, so the
      // loop comes back without waiting; 0 means idle.
      int r = sd_bus_process(bus, nullptr);
      if (r < 0) break;
      if (r > 0) continue;
      // The time is in microseconds, so this waits 20 ms at most. Neither stop_ nor a posted
      // function interrupts the wait, and this limit is what makes the loop notice them soon.
      sd_bus_wait(bus, 20'000);
    }
    sd_bus_flush_close_unref(bus);
  });
  return started.get();
}

void BusService::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

// The function runs later on the service's thread, in the order posted, since an sd_bus connection
// must not be used from two threads at once.
void BusService::post(std::function<void(sd_bus*)> fn) {
  std::lock_guard lock(mu_);
  posted_.push_back(std::move(fn));
}

// ---- TestWatcher -------------------------------------------------------------

namespace {

// One getter serves the three properties. What is left after the two comparisons is
// RegisteredStatusNotifierItems, answered with an array of length 0 whatever items_ holds.
int watcher_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                     void*, sd_bus_error*) {
  if (std::strcmp(property, "ProtocolVersion") == 0) return sd_bus_message_append(reply, "i", 0);
  // An item that asks first whether a tray host exists is told that there is one.
  if (std::strcmp(property, "IsStatusNotifierHostRegistered") == 0)
    return sd_bus_message_append(reply, "b", 1);
  return sd_bus_message_append(reply, "as", 0);
}

int watcher_host(sd_bus_message* m, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(m, "");
}

}  // namespace

// Runs on the service's thread; userdata is the object given when the vtable was added. The item
// is recorded and waiters are woken before the reply goes out, so a test may see the item before
// its sender has the answer.
int TestWatcher::on_register(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* self = static_cast<TestWatcher*>(userdata);
  const char* service = nullptr;
  int r = sd_bus_message_read(m, "s", &service);
  if (r < 0) return r;
  // The sender is the unique bus name of the connection that made the call, kept beside the string
  // it passed.
  const char* sender = sd_bus_message_get_sender(m);
  {
    std::lock_guard lock(self->mu_);
    self->items_.push_back({service, sender ? sender : ""});
  }
  self->cv_.notify_all();
  r = sd_bus_reply_method_return(m, "");
  sd_bus_emit_signal(sd_bus_message_get_bus(m), "/StatusNotifierWatcher",
                     "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered", "s", service);
  return r;
}

namespace {
// sd-bus checks a call against these signatures before it runs the handler, so they must agree
// with what the handlers read and append. The unprivileged flag lets a caller in without a check
// of its rights.
const sd_bus_vtable kWatcherVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", TestWatcher::on_register,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("RegisterStatusNotifierHost", "s", "", watcher_host, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("RegisteredStatusNotifierItems", "as", watcher_property, 0, 0),
    SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", watcher_property, 0, 0),
    SD_BUS_PROPERTY("ProtocolVersion", "i", watcher_property, 0, 0),
    SD_BUS_SIGNAL("StatusNotifierItemRegistered", "s", 0),
    SD_BUS_VTABLE_END};
}  // namespace

TestWatcher::TestWatcher(const std::string& address) : BusService(address) {
  // The object is added before the name is requested, so a client that sees the name appear
  // already finds the object behind it.
  start([this](sd_bus* bus) {
    return sd_bus_add_object_vtable(bus, nullptr, "/StatusNotifierWatcher",
                                    "org.kde.StatusNotifierWatcher", kWatcherVtable, this) >= 0 &&
           sd_bus_request_name(bus, "org.kde.StatusNotifierWatcher", 0) >= 0;
  });
}

TestWatcher::~TestWatcher() {
  stop();
}

std::vector<TestWatcher::Item> TestWatcher::items() const {
  std::lock_guard lock(mu_);
  return items_;
}

// The count is a total, not a number of new items: if two are already there, waiting for 2 returns
// at once. The result is the newest item, which may be later than the one that completed the
// count.
std::optional<TestWatcher::Item> TestWatcher::wait_for_items(
    size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // Waiting needs a non-const condition variable, while this method is const and changes nothing
  // in the list.
  auto& cv = const_cast<std::condition_variable&>(cv_);
  if (!cv.wait_for(lock, timeout, [&] { return items_.size() >= count; })) return std::nullopt;
  return items_.back();
}

// ---- TestNotifications -------------------------------------------------------

int TestNotifications::on_notify(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* self = static_cast<TestNotifications*>(userdata);
  Notice n;
  const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
  // Reads the arguments up to the body; the action list follows below. The hints and the timeout
  // at the end of the signature are left unread.
  int r = sd_bus_message_read(m, "susss", &app, &n.replaces_id, &icon, &summary, &body);
  if (r < 0) return r;
  n.app_name = app;
  n.summary = summary;
  n.body = body;
  char** actions = nullptr;
  r = sd_bus_message_read_strv(m, &actions);
  if (r < 0) return r;
  // sd-bus allocates the array and each of its strings for the caller, so both are freed here. The
  // check of a covers a list that stayed null.
  for (char** a = actions; a && *a; ++a) {
    n.actions.emplace_back(*a);
    free(*a);
  }
  free(actions);
  std::function<void()> before;
  {
    std::lock_guard lock(self->mu_);
    // A notice that replaces another keeps the id it names. With next_id_ at 5, a fresh notice
    // gets 5, and one that then replaces 5 gets 5 again, yet each is a separate entry in notices_.
    n.id = n.replaces_id != 0 ? n.replaces_id : self->next_id_++;
    self->notices_.push_back(n);
    // Taking the function out leaves an empty one behind, so it runs for one reply only.
    before = std::exchange(self->before_reply_, {});
  }
  self->cv_.notify_all();
  // Runs with the lock released, so the function may call notices() or before_next_reply(). The
  // sender gets no reply until it returns, while waiting tests can already see the notice.
  if (before) before();
  return sd_bus_reply_method_return(m, "u", n.id);
}

void TestNotifications::before_next_reply(std::function<void()> f) {
  std::lock_guard lock(mu_);
  before_reply_ = std::move(f);
}

int TestNotifications::on_capabilities(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* self = static_cast<TestNotifications*>(userdata);
  // The number before the strings is the length of the array. The constructor sets markup_ before
  // it starts the thread that reads it here.
  if (self->markup_) return sd_bus_reply_method_return(m, "as", 2, "actions", "body-markup");
  return sd_bus_reply_method_return(m, "as", 1, "actions");
}

namespace {
int notify_close(sd_bus_message* m, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(m, "");
}
int notify_info(sd_bus_message* m, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(m, "ssss", "test", "kvx", "1", "1.2");
}

const sd_bus_vtable kNotifyVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", TestNotifications::on_notify,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetCapabilities", "", "as", TestNotifications::on_capabilities,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("CloseNotification", "u", "", notify_close, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetServerInformation", "", "ssss", notify_info, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("ActionInvoked", "us", 0),
    SD_BUS_SIGNAL("NotificationClosed", "uu", 0),
    SD_BUS_VTABLE_END};
}  // namespace

TestNotifications::TestNotifications(const std::string& address, bool body_markup)
    : BusService(address), markup_(body_markup) {
  // As with the watcher, the object comes first and the name second.
  start([this](sd_bus* bus) {
    return sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/Notifications",
                                    "org.freedesktop.Notifications", kNotifyVtable, this) >= 0 &&
           sd_bus_request_name(bus, "org.freedesktop.Notifications", 0) >= 0;
  });
}

TestNotifications::~TestNotifications() {
  stop();
}

std::vector<TestNotifications::Notice> TestNotifications::notices() const {
  std::lock_guard lock(mu_);
  return notices_;
}

// Counts each notice received, replacements too, and returns the newest once the total is reached,
// or nullopt when the time runs out.
std::optional<TestNotifications::Notice> TestNotifications::wait_for_notices(
    size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  auto& cv = const_cast<std::condition_variable&>(cv_);
  if (!cv.wait_for(lock, timeout, [&] { return notices_.size() >= count; })) return std::nullopt;
  return notices_.back();
}

// Only queues the signal, so it goes out after this returns, at the service's next round. The id
// is not compared with the recorded notices.
void TestNotifications::click(uint32_t id) {
  post([id](sd_bus* bus) {
    sd_bus_emit_signal(bus, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                       "ActionInvoked", "us", id, "default");
  });
}

// ---- TrayClient --------------------------------------------------------------

TrayClient::TrayClient(const std::string& address) : bus_(open_bus(address)) {}

// What is still queued for sending goes out before the connection closes.
TrayClient::~TrayClient() {
  if (bus_) sd_bus_flush_close_unref(bus_);
}

// Blocks until the item answers. Nullopt covers a connection that was not opened, an error reply
// and a property that is not a string.
std::optional<std::string> TrayClient::string_property(const std::string& service,
                                                       const std::string& name) {
  if (!bus_) return std::nullopt;
  char* value = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int r = sd_bus_get_property_string(bus_, service.c_str(), "/StatusNotifierItem",
                                     "org.kde.StatusNotifierItem", name.c_str(), &error, &value);
  sd_bus_error_free(&error);
  if (r < 0) return std::nullopt;
  // The string was allocated for the caller, so it is copied and then freed.
  std::string out = value;
  free(value);
  return out;
}

std::optional<std::string> TrayClient::tooltip(const std::string& service) {
  if (!bus_) return std::nullopt;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int r =
      sd_bus_get_property(bus_, service.c_str(), "/StatusNotifierItem",
                          "org.kde.StatusNotifierItem", "ToolTip", &error, &reply, "(sa(iiay)ss)");
  sd_bus_error_free(&error);
  if (r < 0) return std::nullopt;
  std::optional<std::string> out;
  const char *icon = nullptr, *title = nullptr, *text = nullptr;
  // The structure holds an icon name, a list of pixmaps, a title and a text. The pixmaps must be
  // skipped to reach the title, and a failure at any step leaves out empty.
  if (sd_bus_message_enter_container(reply, 'r', "sa(iiay)ss") >= 0 &&
      sd_bus_message_read(reply, "s", &icon) >= 0 && sd_bus_message_skip(reply, "a(iiay)") >= 0 &&
      sd_bus_message_read(reply, "ss", &title, &text) >= 0)
    out = title;
  // title points into the reply, so the copy into out has to come before this.
  sd_bus_message_unref(reply);
  return out;
}

std::vector<TrayClient::Pixmap> TrayClient::icon(const std::string& service) {
  std::vector<Pixmap> out;
  if (!bus_) return out;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int r =
      sd_bus_get_property(bus_, service.c_str(), "/StatusNotifierItem",
                          "org.kde.StatusNotifierItem", "IconPixmap", &error, &reply, "a(iiay)");
  sd_bus_error_free(&error);
  if (r < 0) return out;
  if (sd_bus_message_enter_container(reply, 'a', "(iiay)") >= 0) {
    // Gives 0 after the last element and a negative value on an error; both end the loop.
    while (sd_bus_message_enter_container(reply, 'r', "iiay") > 0) {
      Pixmap p;
      const void* data = nullptr;
      size_t size = 0;
      // A broken element ends the reading, and the pixmaps read before it are still returned.
      if (sd_bus_message_read(reply, "ii", &p.width, &p.height) < 0 ||
          sd_bus_message_read_array(reply, 'y', &data, &size) < 0)
        break;
      // data points into the reply, so the bytes are copied before it is released.
      p.argb.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
      out.push_back(std::move(p));
      // Without leaving this structure the next one could not be entered.
      sd_bus_message_exit_container(reply);
    }
  }
  sd_bus_message_unref(reply);
  return out;
}

// Lists the entries directly below the menu's root; those of submenus are passed over. A failed
// call gives an empty list, the same as a menu without entries.
std::vector<TrayClient::MenuEntry> TrayClient::menu(const std::string& service) {
  std::vector<MenuEntry> out;
  if (!bus_) return out;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  // The arguments ask for the layout from the root (0), to any depth (-1), with all properties:
  // the last 0 is the length of an empty list of names.
  int r = sd_bus_call_method(bus_, service.c_str(), "/MenuBar", "com.canonical.dbusmenu",
                             "GetLayout", &error, &reply, "iias", 0, -1, 0);
  sd_bus_error_free(&error);
  if (r < 0) return out;
  uint32_t revision = 0;
  int32_t root = 0;
  // Steps down to the children: the revision, then the root's structure, whose id is read and
  // whose properties are skipped, then the array.
  if (sd_bus_message_read(reply, "u", &revision) >= 0 &&
      sd_bus_message_enter_container(reply, 'r', "ia{sv}av") >= 0 &&
      sd_bus_message_read(reply, "i", &root) >= 0 && sd_bus_message_skip(reply, "a{sv}") >= 0 &&
      sd_bus_message_enter_container(reply, 'a', "v") >= 0) {
    // Each child is wrapped in a variant, so two containers are entered for one entry, the variant
    // and the structure inside it.
    while (sd_bus_message_enter_container(reply, 'v', "(ia{sv}av)") > 0) {
      MenuEntry e;
      sd_bus_message_enter_container(reply, 'r', "ia{sv}av");
      sd_bus_message_read(reply, "i", &e.id);
      sd_bus_message_enter_container(reply, 'a', "{sv}");
      while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
        const char* key = nullptr;
        sd_bus_message_read(reply, "s", &key);
        const std::string k = key;
        if (k == "label" || k == "type") {
          const char* value = nullptr;
          // Reading "v" with "s" opens the variant and takes its string in one step.
          sd_bus_message_read(reply, "v", "s", &value);
          if (k == "label") e.label = value;
          if (k == "type" && std::strcmp(value, "separator") == 0) e.separator = true;
        } else {
          // sd-bus refuses to leave a container with unread content, so values of no interest must
          // be skipped.
          sd_bus_message_skip(reply, "v");
        }
        sd_bus_message_exit_container(reply);
      }
      sd_bus_message_exit_container(reply);
      // The entry's own children have to be passed over before its structure and then its variant
      // can be left.
      sd_bus_message_skip(reply, "av");
      sd_bus_message_exit_container(reply);
      sd_bus_message_exit_container(reply);
      out.push_back(std::move(e));
    }
  }
  sd_bus_message_unref(reply);
  return out;
}

// Asks for the named properties of several menu entries in one call and returns which property
// names came back for each id. Unlike menu(), a reply that breaks off midway gives nullopt instead
// of a partial list. From here on r carries the first failure along, and each later step runs only
// while it is not negative.
std::optional<std::vector<TrayClient::GroupItem>> TrayClient::group_properties(
    const std::string& service, const std::vector<int32_t>& ids,
    const std::vector<std::string>& names) {
  if (!bus_) return std::nullopt;
  sd_bus_message* call = nullptr;
  int r = sd_bus_message_new_method_call(bus_, &call, service.c_str(), "/MenuBar",
                                         "com.canonical.dbusmenu", "GetGroupProperties");
  // The size is in bytes, not elements: three ids make 12.
  if (r >= 0) r = sd_bus_message_append_array(call, 'i', ids.data(), ids.size() * sizeof(int32_t));
  if (r >= 0) r = sd_bus_message_open_container(call, 'a', "s");
  for (const std::string& name : names)
    if (r >= 0) r = sd_bus_message_append_basic(call, 's', name.c_str());
  if (r >= 0) r = sd_bus_message_close_container(call);
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  // A timeout of 0 means sd-bus's default.
  if (r >= 0) r = sd_bus_call(bus_, call, 0, &error, &reply);
  sd_bus_error_free(&error);
  // Released on success and failure alike; r still tells which it was.
  sd_bus_message_unref(call);
  if (r < 0) return std::nullopt;
  std::vector<GroupItem> out;
  r = sd_bus_message_enter_container(reply, 'a', "(ia{sv})");
  // r is positive for an entered element, 0 at the end of the array and negative on an error, so
  // the loop leaves behind whether the reply was read to its end.
  while (r >= 0 && (r = sd_bus_message_enter_container(reply, 'r', "ia{sv}")) > 0) {
    GroupItem item;
    r = sd_bus_message_read(reply, "i", &item.id);
    if (r >= 0) r = sd_bus_message_enter_container(reply, 'a', "{sv}");
    while (r >= 0 && (r = sd_bus_message_enter_container(reply, 'e', "sv")) > 0) {
      const char* key = nullptr;
      r = sd_bus_message_read(reply, "s", &key);
      // Only the name is kept; the value is skipped so that the pair can be left.
      if (r >= 0) item.properties.emplace_back(key);
      if (r >= 0) r = sd_bus_message_skip(reply, "v");
      if (r >= 0) r = sd_bus_message_exit_container(reply);
    }
    // The inner loop ended with 0 here, unless an error is being carried along.
    if (r >= 0) r = sd_bus_message_exit_container(reply);  // a{sv}
    if (r >= 0) r = sd_bus_message_exit_container(reply);  // the item
    out.push_back(std::move(item));
  }
  sd_bus_message_unref(reply);
  if (r < 0) return std::nullopt;
  return out;
}

// True says that the item answered without an error, not what it did. The two zeros are the screen
// position of the click.
bool TrayClient::activate(const std::string& service) {
  if (!bus_) return false;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int r = sd_bus_call_method(bus_, service.c_str(), "/StatusNotifierItem",
                             "org.kde.StatusNotifierItem", "Activate", &error, nullptr, "ii", 0, 0);
  sd_bus_error_free(&error);
  return r >= 0;
}

bool TrayClient::click_menu(const std::string& service, int32_t id) {
  if (!bus_) return false;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  // The "v" argument takes two values here, the type "s" and an empty string, as the event's data;
  // the last one is its timestamp.
  int r = sd_bus_call_method(bus_, service.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                             &error, nullptr, "isvu", id, "clicked", "s", "", 0u);
  sd_bus_error_free(&error);
  return r >= 0;
}

// Fetches the menu anew on each call, so the id fits the current layout. The first entry with the
// label wins, and separators are left out even when an empty label is asked for.
std::optional<int32_t> TrayClient::menu_id(const std::string& service, const std::string& label) {
  for (const auto& e : menu(service))
    if (!e.separator && e.label == label) return e.id;
  return std::nullopt;
}

}  // namespace kvx::testing
