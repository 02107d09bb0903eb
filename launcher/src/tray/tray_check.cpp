// The helper's update thread "kvx-tray-check".
#include <time.h>

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "base/src/files.hpp"
#include "base/src/path_text.hpp"
#include "core/src/datetime.hpp"
#include "core/src/i18n.hpp"
#include "core/src/logger.hpp"
#include "core/src/texts.hpp"
#include "launcher/src/engine/platform_locks.hpp"
#include "launcher/src/tray/tray.hpp"
#include "sys/src/process.hpp"
#include "sys/src/spawn.hpp"

namespace kvx {
namespace {

using Clock = std::chrono::steady_clock;

// The exit code of a command that found launcher.lock held.
constexpr uint32_t kChildLockHeld = 2;
constexpr int64_t kLongestPassSeconds = 1800;

std::string click_line() {
  return std::string(tr("Click to open KVX Launcher."));
}

LocalDate next_day(const LocalDate& date) {
  int64_t y = 0;
  unsigned m = 0, d = 0;
  civil_from_days(days_from_civil(date.year, date.month, date.day) + 1, y, m, d);
  return {static_cast<int32_t>(y), m, d};
}

void post_apply(const TrayLink& window) {
  (void)sys::post_message(window.window, {kTrayApplyMessage, 0, 0});
}

// The daily run's child process. Whether the day is done (false: the child
// found the launcher running and the run stays due).
bool run_scheduled_update(const Paths& paths, const TrayCheckTiming& timing) {
  std::error_code ec;
  std::filesystem::remove(report_path(paths), ec);
  const std::filesystem::path program =
      timing.program.empty() ? sys::current_exe_path() : timing.program;
  if (program.empty()) return true;
  log_info(kTrayTarget, "running the scheduled update");
  auto child =
      sys::start_program(path_to_utf8(program), {"--update-all", "--quiet", "--unattended"}, false);
  if (!child) {
    log_error(kTrayTarget, "cannot start the scheduled update: {}", child.error().chain_text());
    return true;
  }
  auto code = child->wait();
  if (!code) {
    log_error(kTrayTarget, "cannot start the scheduled update: {}", code.error().chain_text());
    return true;
  }
  log_info(kTrayTarget, "scheduled update finished (exit code: {})", *code);
  // The launcher's window opened in the moment between the lock test and
  // the child's start: the child did nothing, so the run stays due.
  return *code != kChildLockHeld;
}

// The balloon of the daily run's report, when there is a readable one.
void show_report(const Paths& paths, const TrayLink& window) {
  auto bytes = read_file(report_path(paths));
  if (!bytes) return;
  auto report = parse_report(*bytes);
  if (!report) return;
  if (auto balloon = report_balloon(*report)) {
    window.shared->set_balloon(balloon->title, balloon->text);
    post_apply(window);
  }
}

}  // namespace

std::vector<std::string> unique_by_key(
    const std::vector<std::pair<std::string, std::string>>& pairs,
    std::set<std::string>& announced) {
  std::vector<std::string> names;
  for (const auto& [id, name] : pairs)
    if (announced.insert(id).second) names.push_back(name);
  return names;
}

CheckOutcome check_outcome(const HeadlessRefresh& refresh, bool manual,
                           const std::string& last_updates_text, std::set<std::string>& announced) {
  CheckOutcome out;
  std::vector<std::string> entries;
  for (const auto& u : refresh.updates) entries.push_back(u.name + " " + u.version.to_string());
  out.updates_text = fmt::to_string(fmt::join(entries, ", "));
  std::string summary;
  if (entries.empty()) {
    summary = std::string(tr("Everything is up to date."));
    if (manual) out.balloon = TrayBalloon{"KVX Launcher", summary};
  } else {
    summary = entries.size() == 1 ? std::string(tr("1 update available"))
                                  : tr_fmt("{} updates available", entries.size());
    if (manual || out.updates_text != last_updates_text)
      out.balloon = TrayBalloon{summary, out.updates_text + "\n" + click_line()};
  }
  const auto names = unique_by_key(refresh.now_available, announced);
  if (!names.empty() && !out.balloon)
    out.balloon = TrayBalloon{std::string(tr("Now available")),
                              fmt::to_string(fmt::join(names, ", ")) + "\n" + click_line()};
  out.tooltip = "KVX Launcher \u2013 " + summary;
  return out;
}

std::optional<TrayBalloon> report_balloon(const Report& report) {
  std::vector<std::string> lines;
  if (!report.updated.empty())
    lines.push_back(tr_fmt("Updated: {}", fmt::to_string(fmt::join(report.updated, ", "))));
  if (!report.needs_user.empty())
    lines.push_back(
        tr_fmt("Needs your permission: {}", fmt::to_string(fmt::join(report.needs_user, ", "))));
  if (!report.failed.empty())
    lines.push_back(tr_fmt("Failed: {}", fmt::to_string(fmt::join(report.failed, ", "))));
  if (lines.empty()) return std::nullopt;
  const bool needs_you = !report.needs_user.empty() || !report.failed.empty();
  lines.push_back(click_line());
  return TrayBalloon{std::string(tr(needs_you ? "Some updates need you" : "Updates installed")),
                     fmt::to_string(fmt::join(lines, "\n"))};
}

std::vector<int64_t> local_to_epoch(const LocalDateTime& local) {
  std::vector<int64_t> out;
  for (int dst : {0, 1}) {
    tm t{};
    t.tm_year = local.date.year - 1900;
    t.tm_mon = static_cast<int>(local.date.month) - 1;
    t.tm_mday = static_cast<int>(local.date.day);
    t.tm_hour = static_cast<int>(local.hour);
    t.tm_min = static_cast<int>(local.minute);
    t.tm_sec = static_cast<int>(local.second);
    t.tm_isdst = dst;
    const time_t e = mktime(&t);
    tm back{};
    if (!localtime_r(&e, &back)) continue;
    // mktime moves a time that does not exist; only an exact round trip is
    // this local time.
    if (back.tm_year == local.date.year - 1900 &&
        back.tm_mon == static_cast<int>(local.date.month) - 1 &&
        back.tm_mday == static_cast<int>(local.date.day) &&
        back.tm_hour == static_cast<int>(local.hour) &&
        back.tm_min == static_cast<int>(local.minute) &&
        back.tm_sec == static_cast<int>(local.second))
      out.push_back(static_cast<int64_t>(e));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

int64_t next_pass_seconds(const Settings& settings, bool due,
                          const std::optional<LocalDate>& schedule, const LocalDateTime& now,
                          const LocalToEpoch& to_epoch) {
  const auto time = settings.auto_update ? daily_update_time(settings) : std::nullopt;
  if (!time) return kLongestPassSeconds;
  if (due) return 5;
  const bool after =
      now.hour > time->hour || (now.hour == time->hour && now.minute >= time->minute);
  const LocalDate day = (schedule == now.date || after) ? next_day(now.date) : now.date;
  const auto target = to_epoch({day, time->hour, time->minute, 0});
  if (target.empty()) return kLongestPassSeconds;  // a daylight-saving gap
  const auto current = to_epoch(now);
  const int64_t now_epoch =
      current.empty() ? static_cast<int64_t>(::time(nullptr)) : current.front();
  const int64_t until = std::clamp<int64_t>(target.front() - now_epoch, 0, kLongestPassSeconds - 5);
  return until + 5;
}

void tray_check_thread(Paths paths, TrayChannel::Receiver commands, TrayLink window,
                       TrayCheckTiming timing) {
  bool manual = false;
  std::string last_updates_text;
  std::set<std::string> announced;
  std::optional<Clock::time_point> last_check;
  // The day whose run this thread finished, in case schedule.txt could not
  // be written: the run is then not started again that day.
  std::optional<LocalDate> done_on;
  std::chrono::milliseconds wait = timing.first_wait;

  auto due_now = [&](const Settings& settings) {
    const LocalDateTime now = timing.now();
    return schedule_due(settings, paths, now) && done_on != now.date;
  };

  for (;;) {
    // Wait for the next pass or a command; a command makes the check manual.
    switch (commands.receive_for(wait).outcome) {
      case TrayChannel::Outcome::Item:
        manual = true;
        break;
      case TrayChannel::Outcome::TimedOut:
        manual = false;
        break;
      case TrayChannel::Outcome::Closed:
        return;
    }

    // The settings, read again every pass. No settings file, or no start with
    // the system, ends the helper; an unreadable file is read again later.
    Settings settings;
    for (;;) {
      auto read = load_settings_strict(paths);
      if (read) {
        if (!*read || !(*read)->start_with_windows) {
          (void)sys::post_message(window.window, {kTrayCloseMessage, 0, 0});
          return;
        }
        settings = **read;
        break;
      }
      log_warn(kTrayTarget, "{}; checking again in a minute", read.error().chain_text());
      switch (commands.receive_for(timing.settings_retry).outcome) {
        case TrayChannel::Outcome::Item:
          manual = true;
          break;
        case TrayChannel::Outcome::TimedOut:
          break;
        case TrayChannel::Outcome::Closed:
          return;
      }
    }

    // Balloons in the language of the settings.
    set_language(settings.language);

    // The daily run, when launcher.lock is free.
    bool waiting_for_lock = false;
    if (due_now(settings)) {
      auto lock = try_launcher_lock(paths.dir);
      if (!lock || !*lock) {
        waiting_for_lock = true;
      } else {
        lock->reset();
        const LocalDate today = timing.now().date;
        if (run_scheduled_update(paths, timing)) {
          mark_schedule_done(paths, today);
          done_on = today;
          show_report(paths, window);
        }
      }
    }

    // The update check, at its usual pace while the daily run waits.
    const auto since = last_check ? Clock::now() - *last_check : Clock::duration::max();
    if (manual || !waiting_for_lock || since >= timing.check_interval) {
      last_check = Clock::now();
      auto refresh = refresh_catalog_headless(paths, settings);
      if (!refresh) {
        const std::string text = refresh.error().chain_text();
        log_warn(kTrayTarget, "update check failed: {}", text);
        if (manual) {
          window.shared->set_state("KVX Launcher",
                                   TrayBalloon{std::string(tr("Update check failed")), text});
          post_apply(window);
        }
      } else {
        CheckOutcome outcome = check_outcome(*refresh, manual, last_updates_text, announced);
        if (!refresh->updates.empty())
          log_info(kTrayTarget, "updates available: {}", outcome.updates_text);
        window.shared->set_state(outcome.tooltip, outcome.balloon);
        post_apply(window);
        last_updates_text = outcome.updates_text;
      }
    }

    // The wait until the next pass: a short one while the daily run waits for
    // launcher.lock, else until the daily time (at most half an hour).
    if (due_now(settings)) {
      wait = timing.lock_retry;
    } else {
      const int64_t seconds =
          next_pass_seconds(settings, false, read_schedule(paths), timing.now(), local_to_epoch);
      wait = timing.second * seconds;
    }
  }
}

}  // namespace kvx
