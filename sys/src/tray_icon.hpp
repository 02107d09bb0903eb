// The notification area: one icon with a tooltip and a menu, and balloons.
//
// Linux desktops keep such icons through the StatusNotifierItem protocol on
// the D-Bus session bus: the program exports an org.kde.StatusNotifierItem
// object (icon pixmaps, title, tooltip) and its menu as a
// com.canonical.dbusmenu object, and registers them with the desktop's
// org.kde.StatusNotifierWatcher, whose panel (the "host") shows them.
// Balloons are desktop notifications (org.freedesktop.Notifications) with a
// default action, so a click on one is reported like a click on a balloon.
//
// How the Windows notification area's events appear here:
// - the taskbar accepts the icon = a watcher exists and takes the
//   registration; until one does, adding is refused;
// - "TaskbarCreated" = the watcher's bus name gets a new owner (a panel that
//   restarted): the icon has to be registered again;
// - a left click = the host calls Activate; a right click = the host shows
//   the exported menu itself and reports the chosen item;
// - a click on a balloon = the notification's default action.
//
// Not thread-safe: one thread owns the host and calls everything on it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/src/error.hpp"

namespace kvx::sys {

namespace detail {
struct WaitAccess;
}  // namespace detail

// One picture of the icon: 8-bit red, green, blue, alpha per pixel, rows from
// the top, not premultiplied (width × height × 4 bytes).
struct TrayIconImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba{};
};

// One entry of the icon's menu; `id` is what a click on it reports (not 0,
// which is the menu itself). A separator has no label and reports nothing.
struct TrayMenuItem {
  int32_t id = 0;
  std::string label{};
  bool separator = false;

  friend bool operator==(const TrayMenuItem&, const TrayMenuItem&) = default;
};

struct TrayBalloonText {
  std::string title{};
  std::string text{};
};

// What the icon shows now.
struct TrayIconContent {
  std::string tooltip{};
  std::vector<TrayMenuItem> menu{};
  std::optional<TrayBalloonText> balloon{};  // shown once with this call
};

struct TrayIconResult {
  bool accepted = false;       // the icon is in the notification area
  bool balloon_shown = false;  // the balloon went to the notification server
};

enum class TrayEventKind {
  Activate,        // left click (or the host's "open" action)
  ContextMenu,     // the host asks the program for its own menu
  MenuItem,        // an item of the exported menu was chosen
  BalloonClicked,  // the default action of the last balloon
  HostCreated,     // a watcher came up: register again
};

struct TrayEvent {
  TrayEventKind kind = TrayEventKind::Activate;
  int32_t menu_id = 0;  // MenuItem only

  friend bool operator==(const TrayEvent&, const TrayEvent&) = default;
};

struct TrayIconOptions {
  std::string bus_address{};  // empty: the user's session bus
  std::string id{};           // the item's id, e.g. "kvx-launcher"
  std::string title{};        // the item's title
  std::string app_name{};     // the program name on balloons
  std::vector<TrayIconImage> images{};
};

class TrayIconHost {
 public:
  // Connects to the session bus, exports the item and its menu and owns a
  // name of its own. An error when there is no session bus or the objects
  // cannot be exported; the icon is not registered yet.
  static Result<TrayIconHost> connect(TrayIconOptions options);

  TrayIconHost(TrayIconHost&&) noexcept;
  TrayIconHost& operator=(TrayIconHost&&) noexcept;
  ~TrayIconHost();

  // Reads and answers what the bus sent; the program's events in order. An
  // error when the connection broke: the host is then of no further use.
  // The owning thread waits for work with wait_for_events (event_wait.hpp);
  // events read while add or modify waited for an answer are taken here
  // too, and that wait reports them at once.
  Result<std::vector<TrayEvent>> process();

  // Registers the icon with the watcher (Windows' NIM_ADD).
  TrayIconResult add(const TrayIconContent& content);
  // Updates a registered icon (NIM_MODIFY); refused when it is not
  // registered with the current watcher.
  TrayIconResult modify(const TrayIconContent& content);
  // Takes the icon out of the notification area.
  void remove();

  struct Impl;

 private:
  friend struct detail::WaitAccess;
  explicit TrayIconHost(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A text cut to at most `units` UTF-16 code units, never inside a
// character; each byte that is not valid UTF-8 becomes U+FFFD (one unit).
std::string cut_utf16_units(const std::string& text, size_t units);

}  // namespace kvx::sys
