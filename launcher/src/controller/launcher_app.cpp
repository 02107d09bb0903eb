/*
 * Builds the window's object in a fixed order and starts repository checks. Settings and state are
 * loaded first, because the worker shares the state; the worker exists only if both the build
 * configuration and the repository open, and otherwise the error text is kept. The picture cache
 * and the install offer depend on that outcome, so they come after it, and the first check is
 * started last, on the finished object.
 */
#include "launcher/src/controller/launcher_app.hpp"

#include <atomic>
#include <utility>

#include "core/src/logger.hpp"
#include "core/src/texts.hpp"
#include "launcher/src/controller/markdown_pictures.hpp"
#include "launcher/src/engine/platform.hpp"
#include "launcher/src/foundation/version.hpp"
#include "launcher/src/net/repo.hpp"
#include "ui/src/images.hpp"

namespace kvx {

namespace {

constexpr std::string_view kTarget = "kvx_launcher::app";

}  // namespace

void start_update_check(LauncherApp& app) {
  if (!app.worker) return;
  // With a catalog in place the status stays as it is, so a repeated check does not replace the
  // shown result with a checking notice.
  if (!app.catalog) app.catalog_status = CatalogStatus{CatalogStatus::Checking{}};
  check_for_updates(*app.worker);
}

std::unique_ptr<LauncherApp> build_app(const AppGui& gui, Paths paths, const WindowOptions& options,
                                       LockFile lock, AppStart start) {
  auto app = std::make_unique<LauncherApp>(std::move(lock));
  app->settings = load_settings(paths);
  app->state = std::make_shared<SharedState>(load_state(paths));

  if (auto config = load_build_config()) {
    app->config = std::move(*config);
    if (auto repo = open_repo(*app->config)) {
      app->worker.emplace(start_worker(gui.repaint, std::make_shared<const Repo>(std::move(*repo)),
                                       paths, app->state));
    } else {
      app->config_error = repo.error().chain_text();
    }
  } else {
    app->config_error = config.error().chain_text();
  }

  app->view_cache.textures = gui.textures;
  connect_markdown_cache(app->view_cache.markdown_cache, app->worker ? &*app->worker : nullptr,
                         gui.textures);
  if (gui.textures) {
    if (auto logo = load_color_image(builtin_logo_png())) {
      app->logo = register_texture(*gui.textures, "kvx-logo", *logo, TextureOptions{});
    }
  }
  if (options.url) app->waiting_link = parse_deep_link(*options.url);
  // Moved only now, after loading and the worker have used it; the steps below must read
  // app->paths, not the parameter.
  app->paths = std::move(paths);

  // First-run notices.
  if (options.updated) {
    push_toast(app->toasts, ToastKind::Success, std::string(tr("Launcher updated")),
               tr_fmt("KVX Launcher {} is ready.", launcher_version()));
  }
  // The install offer is left out after an installation, in portable mode, once dismissed, without
  // a worker and when this already is the installed copy.
  if (options.installed) {
    push_toast(app->toasts, ToastKind::Success, std::string(tr("Installed")),
               std::string(tr("KVX Launcher was added to the Start menu and the desktop.")));
  } else if (!options.portable && !app->settings.install_prompt_dismissed && app->worker &&
             !start.installed_copy) {
    app->dialog = Dialog{InstallLauncherDialog{}};
  }

  // Failures here are only logged, so a refused registration does not keep the window from
  // opening.
  if (start.installed_copy) {
    if (auto linked = register_links(app->paths.dir); !linked) {
      log_warn(kTarget, "cannot register the kvx:// links: {}", linked.error().chain_text());
    }
    if (app->settings.start_with_windows) {
      if (auto autostart = set_autostart(true, app->paths.dir); !autostart) {
        log_warn(kTarget, "cannot register the autostart entry: {}",
                 autostart.error().chain_text());
      }
      if (auto helper = ensure_tray_helper(app->paths.dir, false); !helper) {
        log_warn(kTarget, "cannot start the notification-area helper: {}",
                 helper.error().chain_text());
      }
    }
  }

  start_update_check(*app);
  return app;
}

}  // namespace kvx
