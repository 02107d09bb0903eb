// What the event wait reads of its sources on Windows: the event that a
// message window's queue sets while it holds messages, and the icon's
// events that its window procedure collected. Only the OS layer's own
// files include this.
#pragma once

#include <windows.h>

namespace kvx::sys {

class MessageWindow;
class TrayIconHost;

namespace detail {

struct WaitAccess {
  // Signalled while messages wait in the window's queue; null when closed.
  static HANDLE ready_event(const MessageWindow& window);  // ipc.cpp
  // Waits until the window has queued what was posted to it so far.
  static void catch_up(const MessageWindow& window);  // ipc.cpp
  // Whether the icon has events that process() has not handed out yet.
  static bool has_events(const TrayIconHost& host);  // tray_icon.cpp
};

}  // namespace detail
}  // namespace kvx::sys
