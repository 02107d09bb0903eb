// What the background work changes in the window. Once per frame, before any
// timer, the frame drains the worker's event channel and applies every event
// in arrival order: the catalog (with its status, the launcher's own offer,
// watched apps that became available, the Python scan, the server version
// checks, a link that waited and the automatic update-all), news, statistics,
// release lists, icons, screenshots, documents and the life of each job,
// whose end becomes a toast.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/catalog.hpp"
#include "launcher/src/controller/gui_context.hpp"
#include "launcher/src/controller/launcher_app.hpp"
#include "launcher/src/repo/worker.hpp"
#include "ui/src/toast.hpp"

namespace kvx {

// Applies every waiting worker event; nothing without a worker. The input
// time is read once for all progress events of the call. Also shows the
// failures of settings writes that finished since the last frame.
void handle_worker_events(LauncherApp& app, GuiContext& gui);
// Applies one event; `now` is the input time of the frame.
void apply_worker_event(LauncherApp& app, GuiContext& gui, double now, WorkerEvent event);

// Recomputes the launcher's own newer release from the catalog and settings.
void check_launcher_update(LauncherApp& app);
// Offers a launcher release: newer than the running version, with a
// Windows installer, and not the very file already running (`running_sha256`
// when known, compared without regard to case).
std::optional<LauncherOffer> launcher_offer_for(const Catalog& catalog, const Settings& settings,
                                                const Version& running,
                                                const std::optional<std::string>& running_sha256);

// The smoothed download speed: a Downloading report at least 0.5 s after the
// last sample blends its rate into `speed` (0.7 old, 0.3 new; the first rate
// is taken as it is); the first report only records a sample. Every report
// replaces `progress`, and any report ends the queued state.
void apply_job_progress(JobView& job, double now, const InstallProgress& progress);

// The one way the controller shows a message. Titles and texts are given
// already translated and filled.
void push_toast(LauncherApp& app, ToastKind kind, std::string title, std::string text);
// Takes back the toasts with exactly this title and text.
void remove_toast(LauncherApp& app, std::string_view title, std::string_view text);

}  // namespace kvx
