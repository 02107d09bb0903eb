/*
 * Shows a notification area icon with a menu and balloons over the session bus. connect opens the
 * bus and exports an item and a menu object, add claims a bus name and registers it with the
 * watcher, modify needs a registration that still holds, and remove undoes add. Panels then read
 * properties and menu through the handlers below. Handlers run while process or Impl::call drives
 * the bus; they queue events, which process hands out. All of them share one Impl without a lock,
 * so a host must not be used from two threads at once.
 */
#include "sys/src/tray_icon.hpp"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <span>

#include <systemd/sd-bus.h>

#include "base/src/utf8.hpp"
#include "sys/src/posix/sd_bus_library.hpp"
#include "sys/src/wait_access.hpp"

namespace kvx::sys {
namespace {

// Panels look for the item at this fixed path below the registered bus name.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
// Panels learn this path from the item's "Menu" property.
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
// Serves as the watcher's bus name and as its interface name.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// Serves as the server's bus name and as its interface name.
constexpr const char* kNotifyName = "org.freedesktop.Notifications";
constexpr const char* kNotifyPath = "/org/freedesktop/Notifications";
// A watcher or notification server that does not answer within this time
// counts as absent; the caller retries later.
constexpr uint64_t kCallTimeoutUsec = 2'000'000;

// Tells several icons of one process apart, since the pid in their bus names is the same.
std::atomic<int> g_item_serial{0};

// sd_bus_get_timeout gives its time on the same monotonic clock, so the two can be compared
// directly.
uint64_t now_usec() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000 + static_cast<uint64_t>(ts.tv_nsec) / 1000;
}

// Notification servers that read the body as markup get these escaped.
std::string escape_markup(const std::string& text) {
  std::string out;
  // One pass over the input, so the '&' of an inserted "&lt;" is not escaped again: "a<b" becomes
  // "a&lt;b".
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// D-Bus strings must be valid UTF-8, so the label is repaired before the underscores are doubled:
// "save_as" becomes "save__as".
std::string menu_label(const std::string& label) {
  // dbusmenu reads '_' as the mark of an access key; a literal one is "__".
  std::string out;
  for (char c : lossy_utf8(label)) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

// r is a negative errno value, as sd-bus returns it. The text of a D-Bus error is preferred when
// one is set.
Error bus_error(const std::string& context, int r, const sd_bus_error* e = nullptr) {
  if (e && sd_bus_error_is_set(e))
    return Error(fmt::format("{}: {}", e->name, e->message ? e->message : "")).context(context);
  return os_error(context, -r);
}

}  // namespace

// State of one icon. The bus holds its address as the userdata of the handlers, so it lives on the
// heap and stays in place when the TrayIconHost is moved.
struct TrayIconHost::Impl {
  sd_bus* bus = nullptr;
  TrayIconOptions options;
  std::string service_name;
  bool name_owned = false;
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
  // Goes up by one with each change of the menu and is sent with every layout, so a panel can tell
  // whether its copy is old.
  uint32_t menu_revision = 1;
  // True from the watcher's answer until the watcher goes away or is replaced, or until remove.
  // modify refuses to work while it is false.
  bool registered = false;
  // The unique bus name of the watcher that accepted the item. It tells a restarted watcher from
  // the one that already knows the item.
  std::string watcher_owner;
  // The unique bus name of the server that showed the last balloon; on_action accepts clicks from
  // no other sender.
  std::string notify_owner;
  // The server's id of the last balloon, or 0 for none. It is passed to the next Notify, so a new
  // balloon replaces the old one.
  uint32_t last_notification = 0;
  // Filled by the handlers, also while a call waits for its answer, and emptied by process.
  std::vector<TrayEvent> events;

  ~Impl() {
    // Messages still queued are sent before the connection closes.
    if (bus) sd_bus_flush_close_unref(bus);
  }

  // Calls a method and waits for its answer while still answering what
  // comes in meanwhile (a watcher may read the item's properties before it
  // replies). The reply, or an error.
  Result<sd_bus_message*> call(sd_bus_message* m) {
    struct Wait {
      bool done = false;
      sd_bus_message* reply = nullptr;
    } wait;
    auto on_reply = [](sd_bus_message* reply, void* userdata, sd_bus_error*) -> int {
      auto* w = static_cast<Wait*>(userdata);
      w->done = true;
      // The message is on loan during the callback. The extra reference keeps it alive for the
      // caller of call, who must release it.
      w->reply = sd_bus_message_ref(reply);
      return 1;
    };
    sd_bus_slot* slot = nullptr;
    int r = sd_bus_call_async(bus, &slot, m, on_reply, &wait, kCallTimeoutUsec);
    // The message is given up here even when sending failed, so callers must not release it after
    // call.
    sd_bus_message_unref(m);
    if (r < 0) return fail(os_error("cannot send the call", -r));
    // Half a second longer than the timeout of the call itself, 2.5 against 2 seconds, so that
    // sd-bus can first deliver its own timeout error as a reply.
    const uint64_t deadline = now_usec() + kCallTimeoutUsec + 500'000;
    while (!wait.done) {
      r = sd_bus_process(bus, nullptr);
      if (r < 0) break;
      // Something was handled and more may already be queued; waiting is right only when nothing
      // is left to do.
      if (r > 0) continue;
      const uint64_t now = now_usec();
      if (now >= deadline) break;
      r = sd_bus_wait(bus, deadline - now);
      if (r < 0) break;
    }
    // Cancels the callback before wait leaves the scope, or a late answer would write into a dead
    // stack frame.
    sd_bus_slot_unref(slot);
    // A negative r means that the connection failed; otherwise the deadline passed.
    if (!wait.done)
      return fail(r < 0 ? os_error("the bus connection failed", -r) : Error("no answer"));
    // A refused or timed-out call also arrives as a reply, one that carries an error.
    const sd_bus_error* e = sd_bus_message_get_error(wait.reply);
    if (e) {
      // The name and message point into the reply, so they are copied before it is released.
      Error err(fmt::format("{}: {}", e->name ? e->name : "error", e->message ? e->message : ""));
      sd_bus_message_unref(wait.reply);
      return fail(err);
    }
    return wait.reply;
  }

  // Gives the unique name, such as ":1.42", behind a well-known one. A name without an owner and a
  // failed call both give nothing.
  std::optional<std::string> name_owner(const char* name) {
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_method_call(bus, &m, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "GetNameOwner") < 0)
      return std::nullopt;
    if (sd_bus_message_append(m, "s", name) < 0) {
      sd_bus_message_unref(m);
      return std::nullopt;
    }
    auto reply = call(m);
    if (!reply) return std::nullopt;
    const char* owner = nullptr;
    std::optional<std::string> out;
    // The string belongs to the reply and is copied before the release.
    if (sd_bus_message_read(*reply, "s", &owner) >= 0 && owner) out = owner;
    sd_bus_message_unref(*reply);
    return out;
  }

  // The name is claimed at the first add, not in connect, and again after remove has given it up.
  // With flags 0 the bus neither queues the request nor takes the name from another owner.
  bool ensure_name() {
    if (name_owned) return true;
    int r = sd_bus_request_name(bus, service_name.c_str(), 0);
    name_owned = r >= 0;
    return name_owned;
  }

  // Announces just what changed, so repeating the same content sends no signals.
  void set_content(const TrayIconContent& content) {
    std::string tip = lossy_utf8(content.tooltip);
    if (tip != tooltip) {
      tooltip = std::move(tip);
      // Before registration no panel shows the item, and add sends this signal itself once it
      // succeeds.
      if (registered) sd_bus_emit_signal(bus, kItemPath, kItemInterface, "NewToolTip", "");
    }
    if (content.menu != menu) {
      menu = content.menu;
      // Raised before the signal, so that the number announced is the one GetLayout then returns.
      ++menu_revision;
      // The last argument is the parent whose children changed; 0 is the root, so panels read the
      // whole menu again.
      sd_bus_emit_signal(bus, kMenuPath, kMenuInterface, "LayoutUpdated", "ui", menu_revision, 0);
    }
  }

  // Returns false when any needed step fails. The stored id and owner then stay as they were, and
  // a click on the previous balloon still counts.
  bool notify(const TrayBalloonText& balloon) {
    auto owner = name_owner(kNotifyName);
    if (!owner) return false;
    // Stays false when the server does not list the capability or does not answer; such a server
    // would show "&lt;" literally, so the text is then sent unescaped.
    bool markup = false;
    {
      sd_bus_message* m = nullptr;
      if (sd_bus_message_new_method_call(bus, &m, kNotifyName, kNotifyPath, kNotifyName,
                                         "GetCapabilities") >= 0) {
        if (auto reply = call(m)) {
          char** caps = nullptr;
          if (sd_bus_message_read_strv(*reply, &caps) >= 0 && caps) {
            // sd-bus hands over the array and each string in it, so the loop runs to the end to
            // free them all, even after a match.
            for (char** c = caps; *c; ++c) {
              if (std::strcmp(*c, "body-markup") == 0) markup = true;
              free(*c);
            }
            free(caps);
          }
          sd_bus_message_unref(*reply);
        }
      }
    }
    const std::string title = lossy_utf8(balloon.title);
    std::string body = lossy_utf8(balloon.text);
    if (markup) body = escape_markup(body);
    const std::string app = lossy_utf8(options.app_name);
    const std::string open = lossy_utf8(options.title);
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_method_call(bus, &m, kNotifyName, kNotifyPath, kNotifyName, "Notify") <
        0)
      return false;
    // In order: application name, id to replace, an empty icon name, title and body.
    int r = sd_bus_message_append(m, "susss", app.c_str(), last_notification, "", title.c_str(),
                                  body.c_str());
    // Actions come as pairs of key and label, and the 2 counts strings, not pairs. "default" is
    // the key of a click on the balloon itself, which on_action looks for.
    if (r >= 0) r = sd_bus_message_append(m, "as", 2, "default", open.c_str());
    if (r >= 0) r = sd_bus_message_append(m, "a{sv}", 0);
    // -1 leaves the time on screen to the server.
    if (r >= 0) r = sd_bus_message_append(m, "i", -1);
    if (r < 0) {
      sd_bus_message_unref(m);
      return false;
    }
    auto reply = call(m);
    if (!reply) return false;
    uint32_t id = 0;
    r = sd_bus_message_read(*reply, "u", &id);
    sd_bus_message_unref(*reply);
    if (r < 0) return false;
    last_notification = id;
    // Remembers the unique name, not the well-known one, because signals carry the unique name as
    // their sender.
    notify_owner = *owner;
    return true;
  }

  // Sent without waiting for an answer; remove flushes it out. Clearing the id makes a second call
  // do nothing and makes on_action ignore late clicks.
  void close_notification() {
    if (last_notification == 0) return;
    sd_bus_call_method_async(bus, nullptr, kNotifyName, kNotifyPath, kNotifyName,
                             "CloseNotification", nullptr, nullptr, "u", last_notification);
    last_notification = 0;
  }

  // ---- dbusmenu -------------------------------------------------------------

  const TrayMenuItem* item(int32_t id) const {
    // The pointer leads into menu and is valid until set_content replaces the menu. The root, id
    // 0, is not in the list, so callers handle it themselves.
    for (const auto& i : menu)
      if (i.id == id) return &i;
    return nullptr;
  }

  // The properties a panel asked for: all of them when it named none. Only
  // the names this menu has are kept, each once, so a request that lists
  // many names costs no more per item than one that lists a few.
  struct PropertyNames {
    // Turns false with the first name read, known or not. A request that names nothing but unknown
    // properties therefore gets none, not all.
    bool all = true;
    std::vector<std::string> known;
  };

  static bool wanted(const PropertyNames& names, const char* name) {
    return names.all ||
           std::find(names.known.begin(), names.known.end(), name) != names.known.end();
  }

  // The a{sv} of one item (0: the menu itself).
  int append_properties(sd_bus_message* m, int32_t id, const PropertyNames& names) {
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    if (r < 0) return r;
    // Both helpers share r: after the first failure the later ones do nothing, and the error is
    // returned at the end.
    auto put_s = [&](const char* key, const std::string& value) {
      if (!wanted(names, key) || r < 0) return;
      r = sd_bus_message_append(m, "{sv}", key, "s", value.c_str());
    };
    auto put_b = [&](const char* key, bool value) {
      if (!wanted(names, key) || r < 0) return;
      // A D-Bus boolean is read from the variable arguments as an int, hence the cast.
      r = sd_bus_message_append(m, "{sv}", key, "b", static_cast<int>(value));
    };
    if (id == 0) {
      // Tells the panel that the root has children to show.
      put_s("children-display", "submenu");
    } else if (const TrayMenuItem* i = item(id)) {
      if (i->separator) {
        put_s("type", "separator");
      } else {
        put_s("label", menu_label(i->label));
        put_b("enabled", true);
      }
      put_b("visible", true);
    }
    if (r < 0) return r;
    return sd_bus_message_close_container(m);
  }

  // Writes one node as its id, its properties and its children. The menu is flat, so the recursion
  // ends after one step: the root calls this for its items with children set to false, and they
  // get an empty list.
  int append_layout(sd_bus_message* m, int32_t id, bool children, const PropertyNames& names) {
    int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
    if (r >= 0) r = sd_bus_message_append(m, "i", id);
    if (r >= 0) r = append_properties(m, id, names);
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "v");
    if (id == 0 && children) {
      for (const auto& i : menu) {
        // The children are an array of variants, so each node is wrapped in one.
        if (r >= 0) r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)");
        if (r >= 0) r = append_layout(m, i.id, false, names);
        if (r >= 0) r = sd_bus_message_close_container(m);
      }
    }
    // Closes the array of children; the next line closes the node's structure.
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
  }

  // If the list cannot be opened, the result stands for all properties. At most five names are
  // kept, however long the list is.
  static PropertyNames read_property_names(sd_bus_message* m) {
    static constexpr const char* kKnown[] = {"children-display", "type", "label", "enabled",
                                             "visible"};
    PropertyNames out;
    if (sd_bus_message_enter_container(m, 'a', "s") < 0) return out;
    const char* name = nullptr;
    while (sd_bus_message_read_basic(m, 's', &name) > 0) {
      out.all = false;
      for (const char* known : kKnown)
        if (std::strcmp(name, known) == 0 &&
            std::find(out.known.begin(), out.known.end(), known) == out.known.end())
          out.known.emplace_back(known);
    }
    sd_bus_message_exit_container(m);
    return out;
  }

  // Other kinds of event, separators and unknown ids are dropped without an error, so the panel
  // still gets a normal reply.
  void menu_event(int32_t id, const char* event_id) {
    const TrayMenuItem* i = item(id);
    if (i && !i->separator && std::strcmp(event_id, "clicked") == 0)
      events.push_back({TrayEventKind::MenuItem, id});
  }
};

namespace {

using Impl = TrayIconHost::Impl;

// userdata is the Impl pointer that connect gave to the bus.
Impl* self(void* userdata) {
  return static_cast<Impl*>(userdata);
}

// Answers for every property of kItemVtable. The type written must match the signature in that
// table, or the read fails.
int item_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                  void* userdata, sd_bus_error*) {
  Impl* s = self(userdata);
  const std::string p = property;
  if (p == "Category") return sd_bus_message_append(reply, "s", "ApplicationStatus");
  if (p == "Id") return sd_bus_message_append(reply, "s", s->options.id.c_str());
  if (p == "Title") return sd_bus_message_append(reply, "s", s->options.title.c_str());
  if (p == "Status") return sd_bus_message_append(reply, "s", "Active");
  if (p == "WindowId") return sd_bus_message_append(reply, "i", 0);
  // False, so a panel sends Activate on a click instead of treating the item as a mere menu.
  if (p == "ItemIsMenu") return sd_bus_message_append(reply, "b", 0);
  if (p == "Menu") return sd_bus_message_append(reply, "o", kMenuPath);
  if (p == "IconPixmap") {
    int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
    for (const auto& image : s->options.images) {
      if (r < 0) break;
      // Widened before the multiplication, so that large sizes do not overflow 32 bits.
      const size_t n = static_cast<size_t>(image.width) * image.height;
      // An image whose data does not fit its size is left out, since the loop below would read
      // past its end.
      if (image.rgba.size() != n * 4) continue;
      // ARGB32 in network byte order.
      std::vector<uint8_t> argb(n * 4);
      // Moves alpha to the front: the bytes 10 20 30 ff become ff 10 20 30.
      for (size_t k = 0; k < n; ++k) {
        argb[k * 4] = image.rgba[k * 4 + 3];
        argb[k * 4 + 1] = image.rgba[k * 4];
        argb[k * 4 + 2] = image.rgba[k * 4 + 1];
        argb[k * 4 + 3] = image.rgba[k * 4 + 2];
      }
      r = sd_bus_message_open_container(reply, 'r', "iiay");
      if (r >= 0)
        r = sd_bus_message_append(reply, "ii", static_cast<int32_t>(image.width),
                                  static_cast<int32_t>(image.height));
      if (r >= 0) r = sd_bus_message_append_array(reply, 'y', argb.data(), argb.size());
      if (r >= 0) r = sd_bus_message_close_container(reply);
    }
    if (r < 0) return r;
    return sd_bus_message_close_container(reply);
  }
  if (p == "ToolTip") {
    // The fields are icon name, icon pictures, title and text. The tooltip goes into the title,
    // and the others stay empty.
    int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
    if (r >= 0) r = sd_bus_message_append(reply, "s", "");
    if (r >= 0) r = sd_bus_message_append(reply, "a(iiay)", 0);
    if (r >= 0) r = sd_bus_message_append(reply, "ss", s->tooltip.c_str(), "");
    if (r >= 0) r = sd_bus_message_close_container(reply);
    return r;
  }
  // Without a picture of its own the icon is the desktop's standard
  // application icon.
  if (p == "IconName")
    return sd_bus_message_append(reply, "s",
                                 s->options.images.empty() ? "application-x-executable" : "");
  // OverlayIconName, AttentionIconName, AttentionMovieName: the
  // pixmaps stand for themselves.
  if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap")
    return sd_bus_message_append(reply, "a(iiay)", 0);
  return sd_bus_message_append(reply, "s", "");
}

// The click position in the message is not read. The event is queued and the panel answered at
// once, so it does not wait for the program's reaction.
int item_activate(sd_bus_message* m, void* userdata, sd_bus_error*) {
  self(userdata)->events.push_back({TrayEventKind::Activate, 0});
  return sd_bus_reply_method_return(m, "");
}

// Works like item_activate; showing a menu is left to whoever takes the event from process.
int item_context_menu(sd_bus_message* m, void* userdata, sd_bus_error*) {
  self(userdata)->events.push_back({TrayEventKind::ContextMenu, 0});
  return sd_bus_reply_method_return(m, "");
}

// Answers methods that have no effect here, so that the panel gets a reply and not an
// unknown-method error.
int item_ignored(sd_bus_message* m, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(m, "");
}

// ToolTip is the one property not marked constant, because set_content can change it; panels may
// cache the others. Methods are marked unprivileged so that sd-bus does not demand special rights
// of the calling panel.
const sd_bus_vtable kItemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("WindowId", "i", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconName", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconName", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", item_property, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionMovieName", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", item_property, 0, 0),
    SD_BUS_PROPERTY("ItemIsMenu", "b", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("Activate", "ii", "", item_activate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ContextMenu", "ii", "", item_context_menu, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", item_ignored, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", item_ignored, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END};

// Everything here is fixed, so the handler needs no Impl. Any name not tested falls to the last
// line, which must fit the "as" signature of IconThemePath.
int menu_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                  void*, sd_bus_error*) {
  const std::string p = property;
  if (p == "Version") return sd_bus_message_append(reply, "u", 3u);
  if (p == "TextDirection") return sd_bus_message_append(reply, "s", "ltr");
  if (p == "Status") return sd_bus_message_append(reply, "s", "normal");
  return sd_bus_message_append(reply, "as", 0);  // IconThemePath
}

// Answers with the revision and the node asked for. With a flat menu any depth other than 0,
// including -1 for no limit, gives the same children.
int menu_get_layout(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  Impl* s = self(userdata);
  int32_t parent = 0, depth = 0;
  int r = sd_bus_message_read(m, "ii", &parent, &depth);
  if (r < 0) return r;
  const auto names = Impl::read_property_names(m);
  // The root has no entry in the menu, so 0 is let through before the lookup.
  if (parent != 0 && !s->item(parent))
    return sd_bus_error_setf(error, "com.canonical.dbusmenu.UnknownId", "unknown item %d", parent);
  sd_bus_message* reply = nullptr;
  r = sd_bus_message_new_method_return(m, &reply);
  if (r < 0) return r;
  r = sd_bus_message_append(reply, "u", s->menu_revision);
  if (r >= 0) r = s->append_layout(reply, parent, depth != 0, names);
  // A null bus means the one the message belongs to. The handler sends its reply itself and
  // returns a negative value only on failure.
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int menu_group_properties(sd_bus_message* m, void* userdata, sd_bus_error*) {
  Impl* s = self(userdata);
  const int32_t* ids = nullptr;
  size_t size = 0;
  // ids points into the request and stays valid as long as m does. size counts bytes, so 12 bytes
  // are three ids.
  int r = sd_bus_message_read_array(m, 'i', reinterpret_cast<const void**>(&ids), &size);
  if (r < 0) return r;
  const std::span<const int32_t> asked(ids, size / sizeof(int32_t));
  const auto names = Impl::read_property_names(m);
  // Each item of the menu is answered once, in the order first asked for;
  // ids the menu does not have are left out. However long the request, the
  // reply stays as small as the menu.
  std::vector<int32_t> answered;
  const size_t item_count = s->menu.size() + 1;  // with the menu itself, id 0
  // An empty request means the whole menu, and the loop that follows then has nothing to do.
  if (asked.empty()) {
    answered.push_back(0);
    for (const auto& i : s->menu) answered.push_back(i.id);
  }
  for (int32_t id : asked) {
    // Every possible id has been found, so the rest of a long request need not be searched.
    if (answered.size() == item_count) break;
    if (id != 0 && !s->item(id)) continue;
    if (std::find(answered.begin(), answered.end(), id) == answered.end()) answered.push_back(id);
  }
  sd_bus_message* reply = nullptr;
  r = sd_bus_message_new_method_return(m, &reply);
  if (r < 0) return r;
  r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
  for (int32_t id : answered) {
    if (r < 0) break;
    r = sd_bus_message_open_container(reply, 'r', "ia{sv}");
    if (r >= 0) r = sd_bus_message_append(reply, "i", id);
    if (r >= 0) r = s->append_properties(reply, id, names);
    if (r >= 0) r = sd_bus_message_close_container(reply);
  }
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

// Serves the label of an ordinary item, with the same doubled underscores as in the layout. The
// root is not found by item, so it gets the error as separators do.
int menu_get_property(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  Impl* s = self(userdata);
  int32_t id = 0;
  const char* name = nullptr;
  int r = sd_bus_message_read(m, "is", &id, &name);
  if (r < 0) return r;
  const TrayMenuItem* i = s->item(id);
  if (!i || i->separator || std::strcmp(name, "label") != 0)
    return sd_bus_error_setf(error, "com.canonical.dbusmenu.UnknownProperty", "no property %s",
                             name);
  return sd_bus_reply_method_return(m, "v", "s", menu_label(i->label).c_str());
}

// The event's data and timestamp follow in the message but are not needed and stay unread.
int menu_event(sd_bus_message* m, void* userdata, sd_bus_error*) {
  int32_t id = 0;
  const char* event_id = nullptr;
  int r = sd_bus_message_read(m, "is", &id, &event_id);
  if (r < 0) return r;
  self(userdata)->menu_event(id, event_id);
  return sd_bus_reply_method_return(m, "");
}

// Handles several events in one call and returns the ids the menu does not have. With items 5 and
// 6, events for 0, 5 and 99 give the reply [99].
int menu_event_group(sd_bus_message* m, void* userdata, sd_bus_error*) {
  Impl* s = self(userdata);
  std::vector<int32_t> unknown;
  int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'r', "isvu")) > 0) {
    int32_t id = 0;
    const char* event_id = nullptr;
    r = sd_bus_message_read(m, "is", &id, &event_id);
    if (r < 0) return r;
    std::string event = event_id;
    // Each entry has to be read to its end, or leaving the container fails.
    r = sd_bus_message_skip(m, "vu");
    if (r < 0) return r;
    r = sd_bus_message_exit_container(m);
    if (r < 0) return r;
    // The root counts as known and is not reported, though menu_event then ignores it.
    if (id != 0 && !s->item(id))
      unknown.push_back(id);
    else
      s->menu_event(id, event.c_str());
  }
  // The loop ends with 0 at the end of the array and with a negative value on a malformed message.
  if (r < 0) return r;
  sd_bus_message* reply = nullptr;
  r = sd_bus_message_new_method_return(m, &reply);
  if (r < 0) return r;
  r = sd_bus_message_append_array(reply, 'i', unknown.data(), unknown.size() * sizeof(int32_t));
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

// False says that the layout need not be read again before showing: changes are announced by
// LayoutUpdated as they happen.
int menu_about_to_show(sd_bus_message* m, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(m, "b", 0);
}

// Two empty lists: no item needs an update, and no id is reported as unknown.
int menu_about_to_show_group(sd_bus_message* m, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(m, "aiai", 0, 0);
}

// sd-bus checks incoming arguments against these signatures before it calls a handler, so a
// signature and its handler's reads must be changed together.
const sd_bus_vtable kMenuVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", menu_get_layout, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", menu_group_properties,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetProperty", "is", "v", menu_get_property, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Event", "isvu", "", menu_event, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", menu_event_group, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShow", "i", "b", menu_about_to_show, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", menu_about_to_show_group,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END};

// The new owner is empty when the watcher leaves. When one appears, HostCreated tells the caller
// to add the icon again.
int on_watcher_owner(sd_bus_message* m, void* userdata, sd_bus_error*) {
  Impl* s = self(userdata);
  const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0) return 0;
  if (std::strcmp(name, kWatcherName) != 0) return 0;
  const std::string owner = new_owner ? new_owner : "";
  // The signal for a new watcher can be handled after add has already registered with it. The
  // owner then equals watcher_owner, and the registration is kept.
  if (owner != s->watcher_owner || owner.empty()) s->registered = false;
  if (owner.empty()) s->watcher_owner.clear();
  if (!owner.empty()) s->events.push_back({TrayEventKind::HostCreated, 0});
  return 0;
}

// Takes the signal of a clicked balloon and returns 0, so that other handlers may see the message
// as well.
int on_action(sd_bus_message* m, void* userdata, sd_bus_error*) {
  Impl* s = self(userdata);
  uint32_t id = 0;
  const char* key = nullptr;
  if (sd_bus_message_read(m, "us", &id, &key) < 0) return 0;
  const char* sender = sd_bus_message_get_sender(m);
  // Only the server that showed the balloon may report a click on it.
  if (!sender || s->notify_owner != sender) return 0;
  // Compares the id too, since the server also reports clicks on balloons of other programs and on
  // ones already replaced.
  if (id != 0 && id == s->last_notification && std::strcmp(key, "default") == 0)
    s->events.push_back({TrayEventKind::BalloonClicked, 0});
  return 0;
}

}  // namespace

// Opens the bus and installs all handlers but does not show the icon yet; that takes add. On an
// early return the destructor of Impl closes the connection.
Result<TrayIconHost> TrayIconHost::connect(TrayIconOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  // Both are served as D-Bus strings, which must be valid UTF-8.
  impl->options.title = lossy_utf8(impl->options.title);
  impl->options.id = lossy_utf8(impl->options.id);
  int r = 0;
  if (impl->options.bus_address.empty()) {
    r = sd_bus_open_user(&impl->bus);
  } else {
    r = sd_bus_new(&impl->bus);
    if (r >= 0) r = sd_bus_set_address(impl->bus, impl->options.bus_address.c_str());
    // Makes the connection introduce itself to the bus, which gives it a unique name; without this
    // it would be a direct link between two peers.
    if (r >= 0) r = sd_bus_set_bus_client(impl->bus, 1);
    if (r >= 0) r = sd_bus_start(impl->bus);
  }
  // Tells a library that could not be loaded from a bus that could not be reached, because the
  // load error says more than an error number.
  if (r == -ELIBACC && !session_bus_library_error().empty())
    return fail(Error("cannot connect to the session bus: " + session_bus_library_error()));
  if (r < 0) return fail(os_error("cannot connect to the session bus", -r));
  // The null slots here and in the matches below tie the handlers to the connection, so they last
  // until the bus closes.
  r = sd_bus_add_object_vtable(impl->bus, nullptr, kItemPath, kItemInterface, kItemVtable,
                               impl.get());
  if (r >= 0)
    r = sd_bus_add_object_vtable(impl->bus, nullptr, kMenuPath, kMenuInterface, kMenuVtable,
                                 impl.get());
  if (r < 0) return fail(bus_error("cannot export the notification icon", r));
  // arg0 makes the bus send owner changes of the watcher's name alone, not those of every client.
  const std::string owner_rule = fmt::format(
      "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
      "member='NameOwnerChanged',arg0='{}'",
      kWatcherName);
  r = sd_bus_add_match(impl->bus, nullptr, owner_rule.c_str(), on_watcher_owner, impl.get());
  if (r >= 0)
    r = sd_bus_add_match(impl->bus, nullptr,
                         "type='signal',interface='org.freedesktop.Notifications',"
                         "member='ActionInvoked',path='/org/freedesktop/Notifications'",
                         on_action, impl.get());
  if (r < 0) return fail(bus_error("cannot watch the notification area", r));
  // The first icon of process 4242 gets "org.kde.StatusNotifierItem-4242-1". The name is only
  // composed here and claimed by ensure_name.
  impl->service_name = fmt::format("org.kde.StatusNotifierItem-{}-{}", getpid(), ++g_item_serial);
  return TrayIconHost(std::move(impl));
}

TrayIconHost::TrayIconHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TrayIconHost::TrayIconHost(TrayIconHost&&) noexcept = default;
TrayIconHost& TrayIconHost::operator=(TrayIconHost&&) noexcept = default;
TrayIconHost::~TrayIconHost() {
  // A host that was moved from has no Impl and nothing to remove.
  if (impl_) remove();
}

detail::PollWant detail::WaitAccess::poll_want(const TrayIconHost& host) {
  const TrayIconHost::Impl& s = *host.impl_;
  // Starts with no time limit; the descriptor alone wakes the loop unless a limit is set below.
  PollWant want{sd_bus_get_fd(s.bus), POLLIN, -1};
  if (int e = sd_bus_get_events(s.bus); e >= 0) want.events = static_cast<short>(e);
  // Events read while a call waited for its answer are already here: the
  // descriptor will not wake the loop for them.
  if (!s.events.empty()) {
    want.timeout_ms = 0;
    return want;
  }
  uint64_t until = 0;
  // The value is a point in time, not a duration, and UINT64_MAX means that nothing is due.
  if (sd_bus_get_timeout(s.bus, &until) < 0 || until == UINT64_MAX) return want;
  const uint64_t now = now_usec();
  // Rounded up, since waking early would find nothing due and poll again at once: 1500
  // microseconds become 2 ms. The cap of one minute keeps the value within an int.
  want.timeout_ms =
      until <= now ? 0 : static_cast<int>(std::min<uint64_t>((until - now + 999) / 1000, 60'000));
  return want;
}

// Handles messages until none is left, then hands over the queued events and leaves the queue
// empty. It does not wait for new messages.
Result<std::vector<TrayEvent>> TrayIconHost::process() {
  for (;;) {
    int r = sd_bus_process(impl_->bus, nullptr);
    if (r < 0) return fail(os_error("the session bus connection failed", -r));
    if (r == 0) break;
  }
  return std::exchange(impl_->events, {});
}

// Can be called again after a failure, after HostCreated or after remove. An empty result means
// that the icon is not registered.
TrayIconResult TrayIconHost::add(const TrayIconContent& content) {
  Impl& s = *impl_;
  // Comes before the registration, because a panel may read the tooltip and the menu while the
  // call below still waits for its answer.
  s.set_content(content);
  if (!s.ensure_name()) return {};
  sd_bus_message* m = nullptr;
  if (sd_bus_message_new_method_call(s.bus, &m, kWatcherName, kWatcherPath, kWatcherName,
                                     "RegisterStatusNotifierItem") < 0)
    return {};
  if (sd_bus_message_append(m, "s", s.service_name.c_str()) < 0) {
    sd_bus_message_unref(m);
    return {};
  }
  auto reply = s.call(m);
  if (!reply) return {};
  const char* sender = sd_bus_message_get_sender(*reply);
  // Stored for on_watcher_owner, which compares later owners with it.
  s.watcher_owner = sender ? sender : "";
  sd_bus_message_unref(*reply);
  s.registered = true;
  // Hosts read everything again after a registration; tell those that keep
  // an old copy.
  sd_bus_emit_signal(s.bus, kItemPath, kItemInterface, "NewIcon", "");
  sd_bus_emit_signal(s.bus, kItemPath, kItemInterface, "NewToolTip", "");
  TrayIconResult result{true, false};
  // A balloon that fails leaves the icon registered; just balloon_shown stays false.
  if (content.balloon) result.balloon_shown = s.notify(*content.balloon);
  return result;
}

TrayIconResult TrayIconHost::modify(const TrayIconContent& content) {
  Impl& s = *impl_;
  // The watcher has gone or never accepted the item. The new content is not stored either, so the
  // caller has to pass it to add.
  if (!s.registered) return {};
  s.set_content(content);
  TrayIconResult result{true, false};
  if (content.balloon) result.balloon_shown = s.notify(*content.balloon);
  return result;
}

// Takes away the balloon and the icon but keeps the connection open, so add can show the icon
// again.
void TrayIconHost::remove() {
  Impl& s = *impl_;
  s.close_notification();
  // The watcher drops an item whose bus name goes away.
  if (s.name_owned) sd_bus_release_name(s.bus, s.service_name.c_str());
  s.name_owned = false;
  s.registered = false;
  // Sends what is queued now, as the caller may not drive the bus again.
  sd_bus_flush(s.bus);
}

}  // namespace kvx::sys
