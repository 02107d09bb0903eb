#include "launcher/src/tray/tray.hpp"

#include <optional>
#include <thread>

#include "base/src/threads.hpp"
#include "core/src/i18n.hpp"
#include "core/src/logger.hpp"
#include "core/src/texts.hpp"
#include "launcher/src/engine/platform.hpp"
#include "launcher/src/engine/platform_locks.hpp"
#include "launcher/src/engine/programs.hpp"
#include "sys/src/event_wait.hpp"
#include "sys/src/process.hpp"
#include "sys/src/termination.hpp"
#include "sys/src/threads.hpp"
#include "sys/src/tray_icon.hpp"
#include "ui/src/images.hpp"

namespace kvx {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kRetryPeriod{2000};
constexpr int kRetrySeconds = 2;

// ---- Icon pictures ----------------------------------------------------------------

// The icon at the sizes panels ask for; empty when the logo cannot be read
// (the panel then shows its standard application icon).
std::vector<sys::TrayIconImage> tray_icon_images() {
  std::vector<sys::TrayIconImage> images;
  auto logo = decode_image_rgba(builtin_logo_png());
  if (!logo || logo->width == 0 || logo->height == 0) return images;
  for (uint32_t size : {16u, 22u, 24u, 32u, 48u, 64u})
    images.push_back({size, size, scale_image(*logo, size).pixels});
  return images;
}

std::vector<sys::TrayMenuItem> tray_menu() {
  return {{kMenuOpen, std::string(tr("Open KVX Launcher")), false},
          {kMenuCheck, std::string(tr("Check for updates")), false},
          {kMenuSeparator, "", true},
          {kMenuQuit, std::string(tr("Quit")), false}};
}

// ---- The window ---------------------------------------------------------------------

class TrayWindow {
 public:
  explicit TrayWindow(sys::MessageWindow window) : window_(std::move(window)) {}

  enum class Op { Add, Modify };

  // The icon's texts, which the background threads change.
  TrayShared& shared() { return *shared_; }

  // The window as the background threads reach it.
  TrayLink link() const { return {window_.ref(), shared_}; }

  // Where "Check for updates" sends its command, from when the update
  // thread listens until the loop has ended.
  void connect_commands(TrayChannel::Sender sender) { commands_.emplace(std::move(sender)); }
  // The update thread ends at its next wait.
  void drop_commands() { commands_.reset(); }

  // Builds the icon data from the shared texts and hands it to the
  // notification area; whether it was accepted.
  bool tray_icon(Op op) {
    std::optional<TrayBalloon> sent;
    sys::TrayIconContent content;
    {
      TrayShared& shared = *shared_;
      std::lock_guard lock(shared.mu);
      TrayIconTexts texts = tray_icon_texts(shared.tooltip, shared.balloon);
      content.tooltip = texts.tip;
      if (texts.balloon)
        content.balloon = sys::TrayBalloonText{texts.balloon->title, texts.balloon->text};
      sent = shared.balloon;
    }
    content.menu = tray_menu();
    if (!connect()) return false;
    sys::TrayIconResult result = op == Op::Add ? host_->add(content) : host_->modify(content);
    if (result.accepted && result.balloon_shown && sent) {
      TrayShared& shared = *shared_;
      std::lock_guard lock(shared.mu);
      if (shared.balloon == sent) shared.balloon.reset();
    }
    return result.accepted;
  }

  void start_timer() { timer_ = Clock::now() + kRetryPeriod; }

  void reapply() {
    if (tray_icon(Op::Modify) || tray_icon(Op::Add)) return;
    if (!timer_) start_timer();
  }

  void on_timer() {
    if (tray_icon(Op::Modify) || tray_icon(Op::Add)) {
      timer_.reset();
      log_info(kTrayTarget, "notification-area icon added");
      return;
    }
    start_timer();
  }

  void on_message(const sys::WindowMessage& m) {
    if (m.message == kTrayApplyMessage) {
      reapply();
    } else if (m.message == kTrayHintMessage) {
      shared_->show_still_running_hint();
      reapply();
    } else if (m.message == kTrayCloseMessage) {
      destroy();
    }
  }

  void on_event(const sys::TrayEvent& e) {
    switch (e.kind) {
      case sys::TrayEventKind::Activate:
      case sys::TrayEventKind::BalloonClicked:
        open_launcher_from_tray();
        break;
      case sys::TrayEventKind::MenuItem:
        if (e.menu_id == kMenuOpen) open_launcher_from_tray();
        if (e.menu_id == kMenuCheck && commands_) (void)commands_->send(TrayCommand::CheckNow);
        if (e.menu_id == kMenuQuit) destroy();
        break;
      case sys::TrayEventKind::HostCreated:
        reapply();
        break;
      case sys::TrayEventKind::ContextMenu:
        // Panels that draw the exported menu themselves never ask; one that
        // asks gets nothing, since this program draws no menus of its own.
        break;
    }
  }

  void destroy() {
    if (host_) host_->remove();
    running_ = false;
  }

  // The message loop: window messages, the desktop's calls and the retry
  // timer, until the window is destroyed. False when waiting failed.
  bool run() {
    while (running_) {
      std::optional<std::chrono::milliseconds> timeout;
      if (timer_) timeout = std::chrono::ceil<std::chrono::milliseconds>(*timer_ - Clock::now());
      auto ready = sys::wait_for_events({&window_, host_ ? &*host_ : nullptr}, timeout);
      if (!ready) {
        log_error(kTrayTarget, "{}", ready.error().chain_text());
        return false;
      }

      if (ready->window) {
        for (;;) {
          auto m = window_.receive(0ms);
          if (!m) return false;
          if (!*m) break;
          on_message(**m);
          if (!running_) return true;
        }
      }
      if (host_ && ready->tray) {
        auto events = host_->process();
        if (!events) {
          // The bus went away: the icon is gone with it; retry until a bus
          // and a notification area are there again.
          log_warn(kTrayTarget, "{}", events.error().chain_text());
          host_.reset();
          if (!timer_) start_timer();
        } else {
          for (const auto& e : *events) {
            on_event(e);
            if (!running_) return true;
          }
        }
      }
      if (timer_ && Clock::now() >= *timer_) on_timer();
    }
    return true;
  }

  const sys::MessageWindow& window() const { return window_; }

 private:
  bool connect() {
    if (host_) return true;
    auto host = sys::TrayIconHost::connect(
        {"", "kvx-launcher", "KVX Launcher", "KVX Launcher", tray_icon_images()});
    if (!host) {
      if (!told_no_area_) {
        log_warn(kTrayTarget, "no notification area is available: {}", host.error().chain_text());
        told_no_area_ = true;
      }
      return false;
    }
    host_.emplace(std::move(*host));
    return true;
  }

  sys::MessageWindow window_;
  std::shared_ptr<TrayShared> shared_ = std::make_shared<TrayShared>();
  std::optional<TrayChannel::Sender> commands_;
  std::optional<sys::TrayIconHost> host_;
  std::optional<Clock::time_point> timer_;
  bool running_ = true;
  bool told_no_area_ = false;
};

}  // namespace

// ---- Shared state -------------------------------------------------------------

void TrayShared::set_state(std::string new_tooltip, std::optional<TrayBalloon> new_balloon) {
  std::lock_guard lock(mu);
  tooltip = std::move(new_tooltip);
  if (new_balloon) balloon = std::move(new_balloon);
}

void TrayShared::set_balloon(std::string title, std::string text) {
  std::lock_guard lock(mu);
  balloon = TrayBalloon{std::move(title), std::move(text)};
}

void TrayShared::show_still_running_hint() {
  set_balloon(std::string(tr("KVX Launcher is still running")),
              std::string(tr("Click the icon in the notification area to open it. It may be "
                             "hidden behind the ^ arrow of the taskbar.")));
}

TrayIconTexts tray_icon_texts(const std::string& tooltip,
                              const std::optional<TrayBalloon>& balloon) {
  TrayIconTexts out;
  out.tip = sys::cut_utf16_units(tooltip, kTipUnits);
  if (balloon)
    out.balloon = TrayBalloon{sys::cut_utf16_units(balloon->title, kBalloonTitleUnits),
                              sys::cut_utf16_units(balloon->text, kBalloonTextUnits)};
  return out;
}

// ---- The process ------------------------------------------------------------------

void open_launcher_from_tray() {
  if (focus_launcher_window()) return;
  const std::filesystem::path program = sys::current_exe_path();
  if (program.empty()) {
    log_error(kTrayTarget, "cannot open the launcher: {}", "the program's path is unknown");
    return;
  }
  if (auto started = spawn_detached(program, {}); !started)
    log_error(kTrayTarget, "cannot open the launcher: {}", started.error().chain_text());
}

int tray_main(const Paths& paths, bool hint) {
  // One helper per data folder.
  auto taken = try_lock_file(paths.dir, paths.dir / kTrayLockFile);
  if (!taken) {
    log_error(kTrayTarget, "tray lock: {}", taken.error().chain_text());
    return 1;
  }
  if (!*taken) return 0;
  std::optional<LockFile> lock = std::move(*taken);

  // The settings; without "Start with Windows" the helper has no job.
  Settings settings;
  bool check_autostart = true;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    auto read = load_settings_strict(paths);
    if (read) {
      if (*read) settings = **read;
      break;
    }
    log_warn(kTrayTarget, "{} (attempt {})", read.error().chain_text(), attempt);
    std::this_thread::sleep_for(300ms);
    if (attempt == 3) check_autostart = false;
  }
  if (check_autostart && !settings.start_with_windows) {
    (void)set_autostart(false, paths.dir);
    return 0;
  }

  // The texts in the language of the settings, and the start in the log.
  set_language(settings.language);
  log_info(kTrayTarget, "notification-area helper {} started", KVX_VERSION);

  // The hidden window.
  auto created = create_tray_window(paths.dir);
  if (!created) {
    log_error(kTrayTarget, "cannot create the notification-area window: {}",
              created.error().chain_text());
    return 1;
  }
  TrayWindow window(std::move(*created));
  const TrayLink link = window.link();
  const sys::WindowRef self = link.window;
  // From here Ctrl+C and SIGTERM end the helper as its Quit does: the close
  // message waits in the window's queue until the loop below takes it.
  std::optional<sys::TerminationHandler> on_signal;
  on_signal.emplace([self] { (void)sys::post_message(self, {kTrayCloseMessage, 0, 0}); });

  // The icon.
  window.shared().set_state("KVX Launcher", std::nullopt);
  if (hint) window.shared().show_still_running_hint();
  if (window.tray_icon(TrayWindow::Op::Add)) {
    log_info(kTrayTarget, "notification-area icon added");
  } else {
    log_warn(kTrayTarget, "the taskbar does not accept the icon yet; retrying every {} s",
             kRetrySeconds);
    window.start_timer();
  }

  // The command channel and the two threads.
  auto [sender, receiver] = TrayChannel::make();
  window.connect_commands(sender);
  // Both belong to the program's background threads, which the end of the
  // process stops and waits for.
  (void)sys::start_named_thread("kvx-tray-check",
                                [paths, receiver = std::move(receiver), link]() mutable {
                                  tray_check_thread(paths, std::move(receiver), link);
                                });
  (void)sys::start_named_thread("kvx-tray-services", [paths, link] {
    service_watch_thread(paths, link, {}, background_threads().stop_token());
  });

  // The message loop until Quit, a close message or a signal; then the
  // update thread is let go and the lock given up.
  window.run();
  on_signal.reset();
  window.drop_commands();
  lock.reset();
  log_info(kTrayTarget, "notification-area helper stopped");
  return 0;
}

}  // namespace kvx
