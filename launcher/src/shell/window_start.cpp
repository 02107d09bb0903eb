#include "launcher/src/shell/window_start.hpp"

#include "launcher/src/shell/controller_hooks.hpp"

#include <atomic>
#include <cstdlib>
#include <optional>
#include <thread>
#include <utility>

#include "core/src/logger.hpp"
#include "core/src/texts.hpp"
#include "launcher/src/foundation/deeplink.hpp"
#include "launcher/src/shell/frame_window.hpp"
#include "sys/src/dialogs.hpp"
#include "sys/src/ipc.hpp"
#include "sys/src/threads.hpp"
#include "ui/src/images.hpp"
#include "ui/src/theme.hpp"

namespace kvx {
namespace {

constexpr std::string_view kAppTarget = "kvx_launcher::app";

// Set by the start-up benchmark: the shell notes there when the first frame
// is on screen.
constexpr const char* kFirstFrameFileVariable = "KVX_FIRST_FRAME_FILE";

// The main window's message window: another launcher process finds it by
// title and asks the window to come to the front. The requests are taken on
// a thread of their own and handed to the UI thread.
class FrontRequests {
 public:
  FrontRequests(sys::MessageWindow window, std::function<void()> focus)
      : window_(std::move(window)), focus_(std::move(focus)) {
    thread_ = std::thread([this] { listen(); });
  }
  FrontRequests(const FrontRequests&) = delete;
  FrontRequests& operator=(const FrontRequests&) = delete;
  ~FrontRequests() {
    stop_.store(true);
    // A message to itself ends the wait at once.
    (void)sys::post_message(window_.ref(), {sys::kWmClose, 0, 0});
    thread_.join();
  }

 private:
  void listen() {
    sys::name_this_thread("kvx-front");
    while (!stop_.load()) {
      // Bounded, so that the thread also ends if the message to itself
      // is lost.
      auto got = window_.receive(std::chrono::seconds(2));
      if (!got) {
        log_warn(kAppTarget, "the window no longer takes messages: {}", got.error().chain_text());
        return;
      }
      if (stop_.load()) return;
      if (*got && (*got)->message == sys::kWmBringToFront) focus_();
    }
  }

  sys::MessageWindow window_;
  std::function<void()> focus_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The window's own program together with its message window; the message
// window goes first when the window closes.
class MainWindowApp final : public ShellApp {
 public:
  explicit MainWindowApp(std::unique_ptr<ShellApp> app) : app_(std::move(app)) {}
  void listen(std::unique_ptr<FrontRequests> requests) { requests_ = std::move(requests); }
  void update(Shell& shell) override { app_->update(shell); }
  void on_exit(Shell& shell) override {
    requests_.reset();
    app_->on_exit(shell);
  }

 private:
  std::unique_ptr<ShellApp> app_;
  std::unique_ptr<FrontRequests> requests_;
};

std::unique_ptr<ShellApp> create_window_app(Shell& shell, const Paths& paths,
                                            const WindowOptions& options, LockFile lock) {
  return create_app(shell, paths, options, std::move(lock), controller_hooks());
}

}  // namespace

ShellOptions launcher_viewport() {
  ShellOptions o;
  o.title = "KVX Launcher";
  o.app_id = "kvx-launcher";
  o.width = 1180;
  o.height = 720;
  o.min_width = 860;
  o.min_height = 540;
  o.decorated = false;
  o.centered = true;
  if (auto icon = decode_image_rgba(builtin_logo_png())) o.icon = std::move(*icon);
  return o;
}

Status run_gui(const Paths& paths, const WindowOptions& options) {
  return run_gui(paths, options, create_window_app);
}

Status run_gui(const Paths& paths, const WindowOptions& options, const AppCreator& create,
               WindowStartWaits waits) {
  // 1. One main window per user and data folder.
  Result<std::optional<LockFile>> lock =
      (options.updated || options.installed)
          ? acquire_launcher_lock(paths.dir, waits.handover, waits.step)
          : try_launcher_lock(paths.dir);
  if (!lock) return fail(std::move(lock).error());

  // 2. Another window runs: it gets the link, and comes to the front.
  if (!*lock) {
    if (options.url) hand_over_link(paths.dir, *options.url);
    const bool found = focus_launcher_window();
    if (options.url || found) return {};
    sys::show_message_box("KVX Launcher", tr("KVX Launcher is already running."),
                          sys::MessageKind::Info);
    return {};
  }

  // 3. This process opens the window. The lock moves into the app creator;
  // when the window cannot open, it is released with the creator.
  ShellOptions viewport = launcher_viewport();
  if (const char* marker = std::getenv(kFirstFrameFileVariable); marker && *marker)
    viewport.first_frame_file = marker;
  std::optional<LockFile> held = std::move(**lock);
  auto creator = [&](Shell& shell) -> std::unique_ptr<ShellApp> {
    std::unique_ptr<ShellApp> inner = create(shell, paths, options, std::move(*held));
    held.reset();
    if (!inner) return nullptr;
    auto app = std::make_unique<MainWindowApp>(std::move(inner));
    if (auto window = create_launcher_window())
      app->listen(std::make_unique<FrontRequests>(std::move(*window), shell.focus_handle()));
    else
      log_warn(kAppTarget, "another start cannot bring this window to the front: {}",
               window.error().chain_text());
    return app;
  };
  Status shown = run_shell(viewport, creator);
  if (!shown) return with_context(std::move(shown), "cannot open the launcher window");
  return {};
}

}  // namespace kvx
