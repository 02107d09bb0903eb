#include "sys/src/event_wait.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "base/src/waits.hpp"
#include "sys/src/wait_access.hpp"

namespace kvx::sys {

// One poll() over the window's listening socket and the icon's bus
// connection. The icon's own wait (a call's time limit, events already read)
// shortens the poll; it counts as work only once it has run out.
Result<EventsReady> wait_for_events(EventSources sources,
                                    std::optional<std::chrono::milliseconds> timeout) {
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> deadline;
  if (timeout) deadline = deadline_after(Clock::now(), *timeout);
  for (;;) {
    int wait_ms = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      wait_ms = static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT_MAX));
    }
    pollfd fds[2] = {{-1, 0, 0}, {-1, 0, 0}};
    if (sources.window) {
      const detail::PollWant want = detail::WaitAccess::poll_want(*sources.window);
      fds[0] = {want.fd, want.events, 0};
    }
    if (sources.tray) {
      const detail::PollWant want = detail::WaitAccess::poll_want(*sources.tray);
      fds[1] = {want.fd, want.events, 0};
      if (want.timeout_ms >= 0 && (wait_ms < 0 || want.timeout_ms < wait_ms))
        wait_ms = want.timeout_ms;
    }
    if (::poll(fds, 2, wait_ms) < 0) {
      if (errno == EINTR) continue;
      return fail(os_error("cannot wait for events", errno));
    }
    EventsReady ready;
    ready.window = fds[0].fd >= 0 && fds[0].revents != 0;
    ready.tray = sources.tray && (fds[1].revents != 0 ||
                                  detail::WaitAccess::poll_want(*sources.tray).timeout_ms == 0);
    if (ready.window || ready.tray) return ready;
    if (deadline && Clock::now() >= *deadline) return ready;
  }
}

}  // namespace kvx::sys
