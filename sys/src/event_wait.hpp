// Waiting for the event sources of one thread: its message window and its
// notification-area icon, as a window thread's message loop waits for its
// queue (GetMessage / MsgWaitForMultipleObjects).
//
// The wait only says which sources have work; the thread then takes it
// with their own calls: MessageWindow::receive with a timeout of 0 until it
// gives none, TrayIconHost::process for the icon's events. A source may be
// reported without work left when the thing that woke the wait was dropped
// (a message of another user, a bus message with nothing for the program).
#pragma once

#include <chrono>
#include <optional>

#include "base/src/error.hpp"
#include "sys/src/ipc.hpp"
#include "sys/src/tray_icon.hpp"

namespace kvx::sys {

// What one thread waits for; either may be missing.
struct EventSources {
  MessageWindow* window = nullptr;
  TrayIconHost* tray = nullptr;
};

// Which sources have work.
struct EventsReady {
  bool window = false;  // messages may wait in the window
  bool tray = false;    // the icon has events or calls to answer, or a timer of its own ran out

  friend bool operator==(const EventsReady&, const EventsReady&) = default;
};

// Waits until a source has work or `timeout` has passed (none: no limit;
// a negative time counts as 0); nothing is ready after the time is up. The
// icon's events that were read during one of its own calls and not yet
// taken count as work at once. An error when waiting itself fails.
Result<EventsReady> wait_for_events(EventSources sources,
                                    std::optional<std::chrono::milliseconds> timeout);

}  // namespace kvx::sys
