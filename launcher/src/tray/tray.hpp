// The notification-area helper: the face started with "--tray". One helper
// per data folder keeps the program's icon in the notification area, opens
// the launcher on a click, runs the daily automatic update and reports
// updates and stopped services in balloons.
//
// The window thread owns the hidden message window (class KVXLauncherTray),
// the icon and every call to the desktop. Two background threads do the
// work: "kvx-tray-check" (updates, the daily run) and "kvx-tray-services"
// (the service watch). They never touch the icon: they change the window's
// TrayShared and post kTrayApplyMessage to the helper's window, which then
// shows the tooltip and balloon.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "base/src/message_channel.hpp"
#include "launcher/src/foundation/paths.hpp"
#include "launcher/src/foundation/schedule.hpp"
#include "launcher/src/foundation/settings.hpp"
#include "launcher/src/repo/refresh.hpp"
#include "sys/src/ipc.hpp"

namespace kvx {

// ---- Messages of the helper's window ------------------------------------------

// The icon's own callbacks (WM_APP+1) arrive from the desktop's bus here,
// not as window messages; the other messages keep their numbers.
inline constexpr uint32_t kTrayApplyMessage = sys::kWmApp + 2;  // apply tooltip and balloon
// kTrayHintMessage (WM_APP+3) and kTrayCloseMessage (WM_CLOSE) are in
// platform_locks.hpp: the launcher sends them.

// The texts' limits in UTF-16 code units, as the notification area of
// Windows has them.
inline constexpr size_t kTipUnits = 127;
inline constexpr size_t kBalloonTitleUnits = 63;
inline constexpr size_t kBalloonTextUnits = 255;

inline constexpr std::string_view kTrayTarget = "kvx_launcher::tray::imp";

// ---- Shared state -----------------------------------------------------------

struct TrayBalloon {
  std::string title{};
  std::string text{};

  friend bool operator==(const TrayBalloon&, const TrayBalloon&) = default;
};

// The tooltip and the balloon of one helper's icon. The background threads
// write it, the window thread reads it whenever it adds or modifies the icon.
struct TrayShared {
  std::mutex mu;
  std::string tooltip = "KVX Launcher";
  std::optional<TrayBalloon> balloon;  // waiting to be shown once

  // Replaces the tooltip; replaces the pending balloon when one is given and
  // keeps the pending one otherwise.
  void set_state(std::string new_tooltip, std::optional<TrayBalloon> new_balloon);
  // Replaces the pending balloon.
  void set_balloon(std::string title, std::string text);
  // The "still running" balloon, in the active language.
  void show_still_running_hint();
};

// The helper's window as its background threads reach it: the state they
// change, and the window to which they then post kTrayApplyMessage. The
// window owns the state and shares it with the threads, which may still
// write it while the process ends.
struct TrayLink {
  sys::WindowRef window{};
  std::shared_ptr<TrayShared> shared{};
};

// The icon's texts cut to the notification area's limits.
struct TrayIconTexts {
  std::string tip{};
  std::optional<TrayBalloon> balloon{};
};
TrayIconTexts tray_icon_texts(const std::string& tooltip,
                              const std::optional<TrayBalloon>& balloon);

// ---- Command channel ----------------------------------------------------------

// The only command: check for updates now.
enum class TrayCommand { CheckNow };

// The channel from the window thread to the update thread. It is closed when
// the receiving side closes it or every sender is gone.
using TrayChannel = MessageChannel<TrayCommand>;

// ---- The process ----------------------------------------------------------------

// The helper's whole life; the exit code (0 or 1).
int tray_main(const Paths& paths, bool hint);

// Brings the launcher's window to the front, or starts the launcher.
void open_launcher_from_tray();

// The items of the icon's menu in the active language.
inline constexpr int32_t kMenuOpen = 1;
inline constexpr int32_t kMenuCheck = 2;
inline constexpr int32_t kMenuQuit = 3;
inline constexpr int32_t kMenuSeparator = 4;

// ---- The update thread --------------------------------------------------------

// The waits and the clock of the update thread; the defaults are the
// program's, tests make them short.
struct TrayCheckTiming {
  std::chrono::milliseconds first_wait{45'000};
  std::chrono::milliseconds settings_retry{60'000};
  // While the daily run is due but launcher.lock is held, only the lock is
  // tested again after this wait.
  std::chrono::milliseconds lock_retry{5'000};
  // The repository is asked at most this often unless the user asks.
  std::chrono::milliseconds check_interval{1'800'000};
  // The unit in which the waits until the daily time are counted: a second.
  std::chrono::milliseconds second{1000};
  std::function<LocalDateTime()> now = [] { return local_now(); };
  // The program started for the daily run; empty: the running executable.
  std::filesystem::path program{};
};

// The helper's update thread: passes of settings, daily run and update
// check, waiting between them on the channel. Returns when the channel
// closes or after it asked the helper to end.
void tray_check_thread(Paths paths, TrayChannel::Receiver commands, TrayLink window,
                       TrayCheckTiming timing = {});

// Keeps, in order, the names of the pairs (app id, app name) whose id is
// not yet in `announced`, and adds those ids.
std::vector<std::string> unique_by_key(
    const std::vector<std::pair<std::string, std::string>>& pairs,
    std::set<std::string>& announced);

// What one update check shows.
struct CheckOutcome {
  std::string tooltip{};
  std::optional<TrayBalloon> balloon{};
  std::string updates_text{};  // the update list text of this pass
};
// The tooltip and balloon of a successful check. `announced` gains the ids
// of newly available watched apps.
CheckOutcome check_outcome(const HeadlessRefresh& refresh, bool manual,
                           const std::string& last_updates_text, std::set<std::string>& announced);

// The balloon of a daily run's report; none when it has nothing to say.
std::optional<TrayBalloon> report_balloon(const Report& report);

// Seconds until the next pass when no daily run is due now: to the daily
// time (plus 5, at most 1800), or 1800 without a valid daily time. `due`:
// the run is due now (5 s). `to_epoch` gives the instants of a local
// date-time, earliest first (none in a daylight-saving gap).
using LocalToEpoch = std::function<std::vector<int64_t>(const LocalDateTime&)>;
int64_t next_pass_seconds(const Settings& settings, bool due,
                          const std::optional<LocalDate>& schedule, const LocalDateTime& now,
                          const LocalToEpoch& to_epoch);
// The instants of a local date-time in the system's time zone.
std::vector<int64_t> local_to_epoch(const LocalDateTime& local);

// ---- The service watch --------------------------------------------------------

struct ServiceWatchTiming {
  std::chrono::milliseconds interval{60'000};
  // No report within this time after the thread started.
  std::chrono::milliseconds quiet_start{300'000};
};

// Checks the services of installed apps every interval and reports those
// that stopped. Runs until the stop token is set (never, in the helper).
void service_watch_thread(Paths paths, TrayLink window, ServiceWatchTiming timing = {},
                          std::stop_token stop = {});

}  // namespace kvx
