/*
 * Runs the window's slow requests on background threads and turns their results into WorkerEvents.
 * start_worker creates the event, job and picture channels and starts the two threads that loop on
 * the job and picture queues; the other requests start a thread each, working from a FetchContext
 * copied out of the Worker. Results leave through FetchContext::report or, for jobs, through
 * install_job's finish, and both send the event before asking for a repaint. A job goes from
 * submit_job through the queue to install_job and on to run_job, which picks the engine call by
 * the request's kind.
 */
#include "launcher/src/repo/worker.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "base/src/files.hpp"
#include "base/src/threads.hpp"
#include "base/src/utf8.hpp"
#include "core/src/catalog_query.hpp"
#include "core/src/logger.hpp"
#include "core/src/texts.hpp"
#include "launcher/src/foundation/errors.hpp"
#include "launcher/src/net/net.hpp"
#include "launcher/src/net/repo.hpp"
#include "sys/src/threads.hpp"
#include "ui/src/markdown.hpp"

namespace kvx {

namespace {

constexpr std::string_view kTarget = "kvx_launcher::worker";

// An empty request is allowed and does nothing, so callers need not test for one.
void repaint(const RepaintRequest& gui) {
  if (gui) gui();
}

// Starts a thread of the program's background group with that name (at most
// 15 bytes). False when the system cannot start it or the program is ending.
template <class Body>
bool spawn_named(const char* name, Body body) {
  // The closure keeps the bare pointer, so the name must outlive the thread; the callers here pass
  // string literals. It is mutable so that a body can move out of what it captured.
  return sys::start_named_thread(name, [name, body = std::move(body)]() mutable {
    // Errors are values here; anything thrown all the same ends this
    // thread alone, not the program.
    try {
      body();
    } catch (const std::exception& e) {
      log_error(kTarget, "thread {} stopped: {}", name, e.what());
    }
  });
}

// What every fetch thread carries: a sender of its own, the paths and the
// shared handles.
struct FetchContext {
  EventSender events;
  Paths paths;
  std::shared_ptr<const Repo> repo;
  std::shared_ptr<SharedState> state;
  RepaintRequest gui;

  // Sends first, then asks for a repaint, so the frame finds the event.
  void report(WorkerEvent::Value event) const;
};

// Copies every handle, so the thread that gets the context holds no reference to the Worker.
FetchContext fetch_context(const Worker& worker) {
  return {worker.event_sender, worker.paths, worker.repo, worker.state, worker.gui};
}

// Flushes the log before aborting, because abort runs no destructors or exit handlers that could
// still write it.
[[noreturn]] void stop_program(std::string_view message) {
  log_error(kTarget, "{}", message);
  log_flush();
  // A string_view need not end in a zero byte, so the length is passed as the precision.
  std::fprintf(stderr, "%.*s\n", int(message.size()), message.data());
  std::abort();
}

}  // namespace

void FetchContext::report(WorkerEvent::Value event) const {
  (void)events.send(WorkerEvent{std::move(event)});
  repaint(gui);
}

// ---- Channels -------------------------------------------------------------

std::pair<EventSender, EventReceiver> make_event_channel() {
  return MessageChannel<WorkerEvent>::make();
}

// ---- The worker -----------------------------------------------------------

Worker start_worker(RepaintRequest gui, std::shared_ptr<const Repo> repo, Paths paths,
                    std::shared_ptr<SharedState> state, JobOptions options) {
  auto [sender, receiver] = make_event_channel();
  auto [job_sender, jobs] = MessageChannel<JobRequest>::make();
  // The receiving end moves into the thread, while the shared handles are copied because the
  // picture thread and the Worker below need them too. The loop ends on the group's stop request,
  // or once the JobSender has closed the channel and the queue is empty.
  const bool started =
      spawn_named("kvx-jobs", [jobs = std::move(jobs), repo, paths, state, sender = sender, gui,
                               options = std::move(options)]() mutable {
        // At the program's end the jobs still queued are left, as a
        // running one is stopped: the process is going away.
        while (auto request = jobs.receive(background_threads().stop_token()))
          install_job(repo, paths, state, sender, gui, std::move(*request), options);
      });
  // Without this thread submitted jobs would wait forever, so a failed start is fatal, unlike that
  // of the picture thread below, which costs only pictures.
  if (!started && !background_threads().stop_requested()) stop_program("cannot spawn job thread");
  // The pictures of Markdown texts come one after another from one thread,
  // however many a text shows: each is decoded at most as large as one
  // text may hold.
  auto [picture_sender, pictures] = MessageChannel<std::string>::make();
  // Shared between the picture thread and the Worker, so bounds that the window sets later reach
  // the thread.
  auto bounds = std::make_shared<PictureBounds>(kDefaultPictureBounds);
  FetchContext context{sender, paths, repo, state, gui};
  if (!spawn_named("kvx-pictures",
                   [pictures = std::move(pictures), bounds, c = std::move(context)]() mutable {
                     while (auto address = pictures.receive(background_threads().stop_token())) {
                       // The bounds are read anew for each picture, so those still queued follow a
                       // change.
                       auto image = fetch_markdown_picture_job(
                           *c.repo, *address, kMarkdownPictureBytesPerText, bounds->get());
                       // Logged before the report, which moves the address away.
                       if (!image)
                         log_warn(kTarget, "picture {}: {}", *address, image.error().chain_text());
                       c.report(WorkerEvent::PictureLoaded{
                           std::move(*address),
                           image ? std::optional<ColorImage>(std::move(*image)) : std::nullopt});
                     }
                   }))
    log_warn(kTarget, "cannot start the picture thread: Markdown pictures stay unloaded");
  // The handles are moved only now, after both threads have taken their copies. The values must
  // stay in the order of Worker's fields.
  return Worker{std::move(sender),
                std::move(receiver),
                std::move(job_sender),
                std::move(paths),
                std::move(repo),
                std::move(state),
                std::move(gui),
                std::make_shared<IconsInFlight>(),
                std::move(picture_sender),
                std::move(bounds)};
}

PictureRequester picture_requester(const Worker& worker) {
  // The requester holds the queue weakly and so does not keep it alive. After the Worker is gone,
  // either the lock gives null or, while the thread still holds the closed channel, send refuses
  // the address.
  return [channel = worker.pictures.channel()](const std::string& address) {
    if (auto queue = channel.lock()) (void)queue->send(address);
  };
}

tl::expected<std::optional<Stats>, std::string> fetch_stats(const Repo& repo) {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // The time makes the address change from one request to the next, so a cache that goes by
  // address does not answer with old counts: a clock at 5000 ms gives "?t=5000".
  const std::string url = join_url(repo.base, "stats.json") + "?t=" + std::to_string(now.count());
  auto body = fetch_with_retries(repo.agent, url, kStatsLimit, repo.timings);
  if (!body) {
    // Tested before the log call, since a missing file is a regular answer: a success with nothing
    // inside.
    if (is_not_found_error(body.error())) return std::optional<Stats>();
    std::string why = body.error().chain_text();
    log_info(kTarget, "download counter: {}", why);
    return tl::unexpected(std::move(why));
  }
  return parse_stats(*body);
}

// The three fetches are independent, so their events may arrive in any order, and a slow or
// failing one does not hold up the others.
void check_for_updates(const Worker& worker) {
  spawn_named("kvx-catalog", [c = fetch_context(worker)] {
    c.report(WorkerEvent::CatalogLoaded{as_text(fetch_catalog_job(*c.repo, c.paths, *c.state))});
  });
  spawn_named("kvx-news", [c = fetch_context(worker)] {
    c.report(WorkerEvent::NewsLoaded{as_text(fetch_news_job(*c.repo, c.paths, *c.state))});
  });
  spawn_named("kvx-stats", [c = fetch_context(worker)] {
    c.report(WorkerEvent::StatsLoaded{fetch_stats(*c.repo)});
  });
}

void request_releases(const Worker& worker, std::string_view app_id) {
  // The id is copied into a string because the caller's view may be gone by the time the thread
  // reads it.
  spawn_named("kvx-releases", [c = fetch_context(worker), id = std::string(app_id)] {
    c.report(WorkerEvent::ReleasesLoaded{id, as_text(fetch_releases(*c.repo, id))});
  });
}

void request_media(const Worker& worker, std::string_view app_id, const MediaFile& shot) {
  // Here the bounds are read on the calling thread when the screenshot is asked for; a later
  // change does not affect this fetch.
  spawn_named("kvx-media", [c = fetch_context(worker), id = std::string(app_id), shot,
                            bounds = worker.picture_bounds->get()] {
    auto image = fetch_screenshot_job(*c.repo, c.paths.dir, id, shot, bounds);
    if (!image) log_warn(kTarget, "screenshot {}: {}", shot.file, image.error().chain_text());
    // A failure is reported too, with no image, so the window learns that this fetch has ended.
    c.report(WorkerEvent::MediaLoaded{
        shot.sha256, image ? std::optional<ColorImage>(std::move(*image)) : std::nullopt});
  });
}

void request_document(const Worker& worker, std::string_view app_id, const AppDoc& doc) {
  spawn_named("kvx-doc", [c = fetch_context(worker), id = std::string(app_id), doc] {
    auto path = fetch_document_job(*c.repo, c.paths.dir, id, doc);
    std::optional<std::string> text;
    if (path && doc.file && !doc.url) {
      const std::optional<DocKind> kind = document_kind_of(doc.file->name);
      if (kind == DocKind::Markdown || kind == DocKind::Text) {
        // A read error replaces the path, so the window gets the error and not a path whose text
        // is absent.
        if (Result<std::string> bytes = read_file(*path))
          text = document_text(*bytes);
        else
          path = tl::unexpected(std::move(bytes.error()));
      }
    }
    if (!path) log_warn(kTarget, "document {} of {}: {}", doc.id, id, path.error().chain_text());
    c.report(WorkerEvent::DocumentLoaded{id, doc.id, as_text(std::move(path)), std::move(text)});
  });
}

std::string document_text(std::string_view bytes) {
  std::string text = lossy_utf8(bytes);
  // Erasing each CR where it stands would move the rest of the text once
  // per line: seconds for a long document.
  size_t kept = 0;
  // Drops a CR only when an LF follows; a lone CR or one at the very end stays. `kept` never
  // passes i, so writing in place does not overwrite unread text: the five characters a, CR, LF,
  // b, CR become the four a, LF, b, CR.
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] != '\r' || i + 1 >= text.size() || text[i + 1] != '\n') text[kept++] = text[i];
  text.resize(kept);
  return text;
}

void request_icon(const Worker& worker, std::string_view path) {
  const std::shared_ptr<IconsInFlight>& in_flight = worker.icons_in_flight;
  {
    std::lock_guard lock(in_flight->mutex);
    // The path is entered before the thread starts; entered afterwards, it could miss the thread's
    // erase and block every later request for this icon.
    if (!in_flight->paths.emplace(path).second) return;
  }
  const bool started =
      spawn_named("kvx-icon", [c = fetch_context(worker), in_flight, path = std::string(path)] {
        auto image = fetch_icon_job(*c.repo, c.paths.dir, path);
        if (!image) log_warn(kTarget, "icon {}: {}", path, image.error().chain_text());
        {
          // Erased before the event goes out, so a window that asks again on receiving it is not
          // turned away.
          std::lock_guard lock(in_flight->mutex);
          in_flight->paths.erase(path);
        }
        c.report(WorkerEvent::IconLoaded{
            path, image ? std::optional<ColorImage>(std::move(*image)) : std::nullopt});
      });
  // No fetch is under way after all; a later request may try again.
  if (!started) {
    std::lock_guard lock(in_flight->mutex);
    in_flight->paths.erase(std::string(path));
  }
}

void submit_job(const Worker& worker, JobRequest request) {
  (void)worker.job_sender.send(std::move(request));
}

std::vector<WorkerEvent> drain_events(Worker& worker) {
  return worker.event_receiver.drain();
}

// ---- Install job ----------------------------------------------------------

void send_job_progress(JobProgressSender& sink, const InstallProgress& progress) {
  {
    std::lock_guard lock(sink.mutex);
    (void)sink.sender.send(WorkerEvent{WorkerEvent::JobProgress{sink.app_id, progress}});
  }
  // Called after the lock is released, so a slow repaint request does not hold up other threads
  // that report progress.
  repaint(sink.gui);
}

namespace {

// The release to install: the request's installer, or the one that the
// app's release list gives for the version.
Result<InstallerFile> installer_for(const Repo& repo, const AppEntry& app,
                                    const JobKind::Install& install) {
  if (install.installer) return *install.installer;
  const ReleaseIndex index = KVX_TRY(fetch_releases(repo, app.id));
  const ReleaseInfo* release = find_release(index, install.version);
  // A version that is not in the list and one listed without an installer give the same error.
  if (!release || !release->installer)
    return failf("version {} of {} is not available any more", install.version.to_string(), app.id);
  return *release->installer;
}

Result<std::string> run_job(const EngineContext& context, const AppEntry& app, const JobKind& kind,
                            const JobOptions& options) {
  if (std::holds_alternative<JobKind::Uninstall>(kind.value)) {
    KVX_TRY(uninstall_app(context, app, app.install.silent));
    return tr_fmt("{} was uninstalled.", app.name);
  }
  if (const auto* update = std::get_if<JobKind::SelfUpdate>(&kind.value)) {
    if (options.self_update_target)
      KVX_TRY(self_update(context, app, update->version, update->installer,
                          *options.self_update_target));
    else
      KVX_TRY(self_update(context, app, update->version, update->installer));
    return tr_fmt("KVX Launcher {} installed.", update->version.to_string());
  }
  // Uninstall and SelfUpdate have returned above, so Install is what remains; a new alternative in
  // JobKind needs its own branch before this line, or std::get throws.
  const auto& install = std::get<JobKind::Install>(kind.value);
  InstallerFile installer = KVX_TRY(installer_for(context.repo, app, install));
  const InstallRequest request{.installer = std::move(installer),
                               .app = app,
                               .version = install.version,
                               .channel = install.is_beta ? Channel::Beta : Channel::Stable,
                               .pinned = install.pin,
                               .silent = false};
  const InstallResult result = KVX_TRY(install_app(context, request));
  std::string text = tr_fmt("{} {} is installed.", app.name, install.version.to_string());
  // Both notes can follow the same success text, so each brings its own leading space.
  if (result.restart_required) text += tr(" Restart Windows to finish the installation.");
  if (!result.found_in_installed_apps)
    text += tr(" (Not found in Windows \"Installed apps\" – check the name in KVX Control.)");
  return text;
}

}  // namespace

void install_job(const std::shared_ptr<const Repo>& repo, const Paths& paths,
                 const std::shared_ptr<SharedState>& state, const EventSender& events,
                 const RepaintRequest& gui, JobRequest request, const JobOptions& options) {
  const std::string app_id = request.app.id;
  // Moves request.kind into the event, so it may run only once per job, and nothing may read the
  // kind afterwards. Each path through install_job calls it exactly once.
  auto finish = [&](JobOutcome outcome, std::optional<std::string> message) {
    (void)events.send(WorkerEvent{
        WorkerEvent::JobFinished{outcome, std::move(message), app_id, std::move(request.kind)}});
    repaint(gui);
  };
  // Catches a job cancelled while it was queued, before JobStarted is sent and the engine is
  // touched.
  if (request.cancel->load()) {
    finish(JobOutcome::Cancelled, std::nullopt);
    return;
  }
  (void)events.send(WorkerEvent{WorkerEvent::JobStarted{app_id}});
  repaint(gui);

  // run_job reads request.kind by reference, so the engine call has to be over before finish moves
  // the kind away.
  Result<std::string> result = [&] {
    // The sink lives for the engine call only.
    auto sink = std::make_shared<JobProgressSender>(app_id, gui, events);
    // The progress callback shares ownership of the sink, so copies of it all report through the
    // same sender and mutex.
    const EngineContext context{
        .repo = *repo,
        .paths = paths,
        .state = *state,
        .cancel = *request.cancel,
        .progress = [sink](const InstallProgress& progress) { send_job_progress(*sink, progress); },
        .timings = options.timings,
        .starter = options.starter};
    try {
      return run_job(context, request.app, request.kind, options);
    } catch (const std::exception& e) {
      // Nothing may escape the job thread: the next job must still run.
      return Result<std::string>(tl::unexpected<Error>(Error(e.what())));
    }
  }();

  // Cancellation and an app in use also arrive as errors, so they are told apart before the last
  // branch, which alone writes to the error log.
  if (result) {
    finish(JobOutcome::Done, std::move(*result));
  } else if (is_cancelled(result.error())) {
    finish(JobOutcome::Cancelled, std::nullopt);
  } else if (is_app_in_use(result.error())) {
    finish(JobOutcome::AppInUse, result.error().message());
  } else {
    const std::string text = result.error().chain_text();
    log_error(kTarget, "job for {} failed: {}", app_id, text);
    finish(JobOutcome::Failed, text);
  }
}

}  // namespace kvx
