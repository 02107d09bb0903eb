// The wait of a window thread's message loop: MsgWaitForMultipleObjects
// over the message window's queue and this thread's own message queue, whose
// messages (those of the icon's window among them) are dispatched here.
#include "sys/src/event_wait.hpp"

#include <algorithm>

#include <windows.h>

#include "base/src/waits.hpp"
#include "sys/src/win/wait_access.hpp"
#include "sys/src/win/wide.hpp"

namespace kvx::sys {
namespace {

// Dispatches every message waiting for this thread; the icon's window
// procedure collects its events on the way.
void dispatch_waiting() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

}  // namespace

Result<EventsReady> wait_for_events(EventSources sources,
                                    std::optional<std::chrono::milliseconds> timeout) {
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> deadline;
  if (timeout) deadline = deadline_after(Clock::now(), *timeout);
  HANDLE window_ready = sources.window ? detail::WaitAccess::ready_event(*sources.window) : nullptr;
  bool caught_up = false;
  for (;;) {
    dispatch_waiting();
    EventsReady ready;
    ready.window = window_ready && WaitForSingleObject(window_ready, 0) == WAIT_OBJECT_0;
    ready.tray = sources.tray && detail::WaitAccess::has_events(*sources.tray);
    if (ready.window || ready.tray) return ready;

    DWORD wait_ms = INFINITE;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) {
        // Before "nothing": the window takes in what was posted up to now.
        if (caught_up || !sources.window) return ready;
        detail::WaitAccess::catch_up(*sources.window);
        caught_up = true;
        continue;
      }
      wait_ms = static_cast<DWORD>(std::min<int64_t>(left.count(), INFINITE - 1));
    }
    // MWMO_INPUTAVAILABLE: messages that were already in the queue (seen
    // but not taken by someone's PeekMessage) wake the wait too.
    const DWORD n = window_ready ? 1 : 0;
    const DWORD r = MsgWaitForMultipleObjectsEx(n, window_ready ? &window_ready : nullptr, wait_ms,
                                                QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (r == WAIT_FAILED) return fail(win::last_error().context("cannot wait for events"));
  }
}

}  // namespace kvx::sys
