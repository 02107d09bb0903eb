// What the event wait reads of its sources on this system: the descriptors
// behind a message window and behind the icon's bus connection. Only the OS
// layer's own files include this.
#pragma once

namespace kvx::sys {

class MessageWindow;
class TrayIconHost;

namespace detail {

// One descriptor for poll(): what to wait for on it, and how long at most
// (milliseconds; -1 for no limit, 0 when there is work already).
struct PollWant {
  int fd = -1;
  short events = 0;
  int timeout_ms = -1;
};

struct WaitAccess {
  static PollWant poll_want(const MessageWindow& window);  // ipc.cpp
  static PollWant poll_want(const TrayIconHost& host);     // tray_icon.cpp
};

}  // namespace detail
}  // namespace kvx::sys
