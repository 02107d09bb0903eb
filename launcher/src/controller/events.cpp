/*
 * Applies the results of background work to the launcher's state on the UI thread.
 * handle_worker_events first reports stored failures, then drains the worker's queue and hands
 * each event to apply_worker_event, which picks the branch for the event's type. The larger
 * reactions have their own functions: a loaded catalog sets off a chain of follow-up steps, a
 * document becomes a dialog or goes to the system's viewer, and a finished job becomes a toast or
 * a restart. They all meet in LauncherApp, which the handlers change in place, so the order of the
 * steps inside a handler matters.
 */
#include "launcher/src/controller/events.hpp"
#include "launcher/src/engine/programs.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>

#include "base/src/files.hpp"
#include "base/src/utf8.hpp"
#include "core/src/catalog_query.hpp"
#include "core/src/crypto.hpp"
#include "core/src/i18n.hpp"
#include "core/src/logger.hpp"
#include "core/src/texts.hpp"
#include "launcher/src/controller/actions.hpp"
#include "launcher/src/controller/app_list.hpp"
#include "launcher/src/controller/derived.hpp"
#include "launcher/src/controller/jobs.hpp"
#include "launcher/src/controller/markdown_pictures.hpp"
#include "launcher/src/controller/saves.hpp"
#include "launcher/src/deploy/python_apps.hpp"
#include "launcher/src/engine/engine_self.hpp"
#include "launcher/src/engine/platform_locks.hpp"
#include "launcher/src/foundation/version.hpp"
#include "launcher/src/repo/pending_jobs.hpp"
#include "launcher/src/repo/refresh.hpp"
#include "sys/src/process.hpp"
#include "ui/src/fonts.hpp"

namespace kvx {

namespace {

constexpr std::string_view kLog = "kvx_launcher::app";

// The SHA-256 of the running executable, read once per process; none when
// the file cannot be read.
const std::optional<std::string>& running_exe_sha256() {
  // Both statics live as long as the process, so the returned reference stays valid. A first
  // attempt that finds no path or cannot read the file also counts as done: the digest then stays
  // empty and is not tried again.
  static std::once_flag once;
  static std::optional<std::string> digest;
  std::call_once(once, [] {
    const std::filesystem::path exe = sys::current_exe_path();
    if (exe.empty()) return;
    if (auto file = sha256_file(exe)) digest = file->sha256;
  });
  return digest;
}

// Falls back to the id, so that a toast still has a title when no catalog is loaded or the app is
// not in it.
std::string display_name_of(const LauncherApp& app, const std::string& app_id) {
  if (app.catalog)
    if (const AppEntry* entry = find_windows_app(*app.catalog, app_id)) return entry->name;
  return app_id;
}

// The catalog is stored before everything else, because the launcher offer, the watch list, the
// scans, the waiting link and the update-all below read app.catalog. A failed load returns before
// that point and leaves an earlier catalog in use.
void on_catalog_loaded(LauncherApp& app, GuiContext& gui, WorkerEvent::CatalogLoaded event) {
  if (!event.result) {
    // Without a catalog the error becomes the status itself. With one, the Loaded status stays as
    // it is and only a toast tells of the failed check.
    if (!app.catalog)
      app.catalog_status.value = CatalogStatus::Failed{event.result.error()};
    else
      push_toast(app, ToastKind::Error, std::string(tr("Update check failed")),
                 event.result.error());
    return;
  }
  CatalogLoad& load = *event.result;
  // Needed again at the end, where a catalog from the cache must not start the automatic update.
  const bool from_cache = load.from_cache;
  app.catalog = std::move(load.catalog);
  app.catalog_status.value =
      CatalogStatus::Loaded{std::move(load.warning), load.checked_at, from_cache};

  {
    // The new catalog may no longer offer the selected group. The selection then falls back to
    // Programs, so that the window does not stay on a group that is not among those shown.
    const std::shared_ptr<const GroupData> groups = group_data(app);
    const std::vector<AppGroup>& shown = groups->shown;
    if (std::find(shown.begin(), shown.end(), app.group) == shown.end())
      app.group = AppGroup::Programs;
  }

  check_launcher_update(app);

  const auto available = newly_available_apps(app.settings.watch, *app.catalog);
  for (const auto& [id, name] : available) {
    push_toast(app, ToastKind::Success, std::string(tr("Now available")),
               tr_fmt("{} is out – you can install it now.", name));
    // An announced app leaves the watch list, otherwise the next catalog load would announce it
    // again. The loop runs over the separate list `available`, so erasing here does not disturb
    // it, and the settings are saved once after the loop.
    std::erase(app.settings.watch, id);
  }
  if (!available.empty()) save_settings_with_toast(app);

  const RepaintRequest repaint = app.worker ? app.worker->gui : RepaintRequest{};
  // Started only while no scan is held and only for a catalog with a Pypi app, since the scan's
  // result is matched against those apps alone.
  if (!app.python_scan && std::any_of(app.catalog->packages.begin(), app.catalog->packages.end(),
                                      [](const AppEntry& e) { return e.kind == AppKind::Pypi; }))
    app.python_scan = spawn(repaint, [] { return detect_python_apps(); });

  // Checks still held from an earlier load keep this list non-empty, so a reload in the meantime
  // does not ask the same servers twice.
  if (app.version_checks.empty()) {
    for (const AppEntry& entry : app.catalog->packages) {
      // A server is asked only for a Docker app that has saved settings, a version check in the
      // catalog and an address that is not blank after trimming.
      auto saved = app.settings.packages.find(entry.id);
      if (saved == app.settings.packages.end() || entry.kind != AppKind::Docker ||
          !entry.version_check)
        continue;
      std::string server(trim_unicode(saved->second.server_url));
      if (server.empty()) continue;
      // The job captures its own copies of the check, the address and the flag. It may still run
      // when a later catalog replaces `entry` or the saved settings change, so it must not refer
      // to either.
      app.version_checks.emplace_back(
          entry.id, spawn(repaint, [check = *entry.version_check, server = std::move(server),
                                    insecure = saved->second.insecure] {
            return window_server_version_job(check, server, insecure);
          }));
    }
  }

  if (app.waiting_link) {
    // The link is moved out and its slot cleared before the call, so a link stored while
    // open_deep_link runs is not wiped afterwards.
    DeepLink link = std::move(*app.waiting_link);
    app.waiting_link.reset();
    open_deep_link(app, gui, std::move(link));
  }

  // Compares with the revision handled last, so reloading the same catalog does not start the
  // updates again. For example, revision 7 from the cache starts nothing, 7 from the repository
  // starts update_all, and fetching 7 once more does nothing.
  if (!from_cache && app.auto_updated_revision != app.catalog->revision) {
    app.auto_updated_revision = app.catalog->revision;
    update_all(app, false);
  }
}

void on_document_loaded(LauncherApp& app, GuiContext& gui, WorkerEvent::DocumentLoaded event) {
  bool from_details = false;
  // The in-flight entry is taken out before any early return, so no stale entry stays behind when
  // the load failed or the app has left the catalog.
  if (auto it = app.documents_in_flight.find({event.app_id, event.doc_id});
      it != app.documents_in_flight.end()) {
    from_details = it->second;
    app.documents_in_flight.erase(it);
  }
  if (!app.catalog) return;
  // Looked up anew by id, because the catalog may have been replaced while the document was
  // loading. If the app or the document is gone, the result is dropped.
  const AppEntry* entry = find_windows_app(*app.catalog, event.app_id);
  if (!entry) return;
  auto doc = std::find_if(entry->docs.begin(), entry->docs.end(),
                          [&](const AppDoc& d) { return d.id == event.doc_id; });
  if (doc == entry->docs.end()) return;
  const std::string title = doc->title;
  // Toasts are matched by exact title and text, so both must equal those the loading toast was
  // pushed with.
  remove_toast(app, title, std::string(tr("Loading the document…")));
  auto failed = [&](const std::string& why) {
    push_toast(app, ToastKind::Error, tr_fmt("{} could not be opened", title), why);
  };
  if (!event.result) return failed(event.result.error());
  const std::filesystem::path& file = *event.result;
  // Stays empty for a document that has a url, so that one goes to the system's viewer below
  // whatever its file name says.
  std::optional<DocKind> kind;
  if (doc->file && !doc->url) kind = document_kind_of(doc->file->name);
  // Markdown and plain text come read by the worker; any other file opens
  // in the system's viewer.
  if ((kind != DocKind::Markdown && kind != DocKind::Text) || !event.text) {
    (void)gui;
    open_document_file(file, open_failed_toast(app, title));
    return;
  }
  std::string text = std::move(*event.text);
  DocumentDialog dialog{title, std::move(text), kind == DocKind::Markdown, std::nullopt};
  // Only a document requested from an app's details leads back to that app when it closes; any
  // other leaves return_to empty.
  if (from_details) dialog.return_to = event.app_id;
  app.dialog = Dialog{std::move(dialog)};
}

void on_job_finished(LauncherApp& app, GuiContext& gui, WorkerEvent::JobFinished event) {
  // The job is removed whatever its outcome. A window that waits to close can do so only once this
  // map is empty.
  app.jobs.erase(event.app_id);
  const bool self_update = std::holds_alternative<JobKind::SelfUpdate>(event.kind.value);
  const std::string name = display_name_of(app, event.app_id);
  const std::string message = event.message.value_or("");
  switch (event.outcome) {
    case JobOutcome::Done:
      if (!self_update) {
        push_toast(app, ToastKind::Success, name, message);
      } else if (app.self_update_running) {
        if (app.settings.start_with_windows && is_installed_copy(app.paths))
          restart_tray_helper(app.paths.dir);
        const std::filesystem::path exe = sys::current_exe_path();
        if (exe.empty()) {
          push_toast(app, ToastKind::Error, std::string(tr("Restart")),
                     "the path of the running program is unknown");
        } else if (Status started = spawn_detached(exe, {"--updated"}); !started) {
          push_toast(app, ToastKind::Error, std::string(tr("Restart")),
                     started.error().chain_text());
        } else {
          // Makes exit_helper return no helper, so on_exit does not start one while the new
          // launcher process takes over.
          app.quit_for_real = true;
          gui.close_window();
        }
      }
      break;
    case JobOutcome::Cancelled:
      push_toast(app, ToastKind::Info, name, std::string(tr("Cancelled.")));
      break;
    case JobOutcome::AppInUse:
      push_toast(app, ToastKind::Error, std::string(tr("App is running")), message);
      break;
    case JobOutcome::Failed:
      push_toast(app, ToastKind::Error, tr_fmt("{} failed", name), message);
      break;
  }
  // Cleared after the switch, because the Done case still reads it. After a failed or cancelled
  // update, close requests are again held back while other jobs run.
  if (self_update) app.self_update_running = false;
}

std::optional<TextureHandle> texture_of(GuiContext& gui, std::string_view name,
                                        const std::optional<ColorImage>& image) {
  if (!image) return std::nullopt;
  return register_texture(gui.textures(), name, *image, TextureOptions{});
}

}  // namespace

void push_toast(LauncherApp& app, ToastKind kind, std::string title, std::string text) {
  // The first argument selects the overload that takes the toast list, so this call does not
  // recurse.
  kvx::push_toast(app.toasts, kind, std::move(title), std::move(text));
}

void remove_toast(LauncherApp& app, std::string_view title, std::string_view text) {
  remove_toasts_with_text(app.toasts, title, text);
}

void apply_job_progress(JobView& job, double now, const InstallProgress& progress) {
  job.queued = false;
  // Other stages leave the sample and the speed untouched and only replace the progress.
  if (progress.stage == InstallStage::Downloading) {
    if (!job.sample) {
      job.sample = {now, progress.done};
    } else if (now - job.sample->first >= 0.5) {
      // A count below the last sample is taken as 0 bytes, since the unsigned subtraction would
      // otherwise wrap around to an enormous rate.
      const uint64_t bytes =
          progress.done >= job.sample->second ? progress.done - job.sample->second : 0;
      const double rate = static_cast<double>(bytes) / (now - job.sample->first);
      // With a sample of 1,000,000 bytes at 10 s, a report of 3,000,000 at 11 s gives 2,000,000
      // per second, taken as it is. A report of 4,000,000 at 12 s has a rate of 1,000,000 and
      // gives 0.7 * 2,000,000 + 0.3 * 1,000,000 = 1,700,000. A speed of exactly 0 counts as no
      // rate yet.
      job.speed = job.speed == 0.0 ? rate : 0.7 * job.speed + 0.3 * rate;
      job.sample = {now, progress.done};
    }
  }
  job.progress = progress;
}

namespace {

// The characters of the repository's texts join the font atlas, names
// first: within the atlas's bounded count the most visible texts are served.
void update_text_glyphs(const LauncherApp& app) {
  // These are views into the strings of `app`, not copies, so nothing may change the catalog, news
  // or releases until extra_glyphs has read them.
  std::vector<std::string_view> names, texts;
  if (app.catalog) {
    for (const auto* list : {&app.catalog->apps, &app.catalog->packages, &app.catalog->android,
                             &app.catalog->play, &app.catalog->upcoming})
      for (const AppEntry& a : *list) {
        names.push_back(a.name);
        for (std::string_view t :
             {std::string_view(a.summary), std::string_view(a.summary_de),
              std::string_view(a.description), std::string_view(a.description_de)})
          texts.push_back(t);
        for (const AppDoc& d : a.docs) texts.push_back(d.title);
        for (const std::string& tag : a.tags) texts.push_back(tag);
      }
    for (const Category& c : app.catalog->categories) {
      names.push_back(c.name);
      names.push_back(c.name_de);
    }
    for (const AppSet& set : app.catalog->sets) {
      names.push_back(set.name);
      names.push_back(set.name_de);
      texts.push_back(set.description);
      texts.push_back(set.description_de);
    }
  }
  if (app.news)
    for (const NewsPost& post : app.news->posts)
      for (std::string_view t : {std::string_view(post.title), std::string_view(post.title_de),
                                 std::string_view(post.body), std::string_view(post.body_de),
                                 std::string_view(post.author)})
        texts.push_back(t);
  for (const auto& [id, list] : app.releases)
    if (list)
      for (const ReleaseInfo& r : list->releases) {
        texts.push_back(r.notes);
        texts.push_back(r.notes_de);
      }
  // The order carries the priority: with names in front, a full atlas drops characters that occur
  // only in the longer texts.
  names.insert(names.end(), texts.begin(), texts.end());
  set_extra_glyphs(extra_glyphs(names, kMaxExtraGlyphs));
}

}  // namespace

void apply_worker_event(LauncherApp& app, GuiContext& gui, double now, WorkerEvent event) {
  app.ui_thread.check();
  // Determined before the event's value is handed on as an rvalue below.
  const bool texts_change = std::holds_alternative<WorkerEvent::CatalogLoaded>(event.value) ||
                            std::holds_alternative<WorkerEvent::NewsLoaded>(event.value) ||
                            std::holds_alternative<WorkerEvent::ReleasesLoaded>(event.value);
  // The event types have different members, so `if constexpr` is needed to compile only the
  // matching branch for each. There is no final else: a type without a branch is ignored.
  std::visit(
      [&](auto&& ev) {
        using E = std::decay_t<decltype(ev)>;
        if constexpr (std::is_same_v<E, WorkerEvent::CatalogLoaded>) {
          on_catalog_loaded(app, gui, std::forward<decltype(ev)>(ev));
        } else if constexpr (std::is_same_v<E, WorkerEvent::IconLoaded>) {
          // An icon without an image is stored as an empty entry, which keeps a failed load
          // distinct from a path that was never loaded.
          app.view_cache.icon_textures.insert_or_assign(ev.path,
                                                        texture_of(gui, ev.path, ev.image));
        } else if constexpr (std::is_same_v<E, WorkerEvent::MediaLoaded>) {
          auto texture = texture_of(gui, fill_placeholders("shot-{}", ev.sha256), ev.image);
          const auto state =
              texture ? ScreenshotSlot::State::Loaded : ScreenshotSlot::State::Failed;
          app.view_cache.screenshot_textures.insert_or_assign(
              ev.sha256, ScreenshotSlot{state, std::move(texture)});
        } else if constexpr (std::is_same_v<E, WorkerEvent::PictureLoaded>) {
          deliver_markdown_picture(app.view_cache.markdown_cache, ev.address, std::move(ev.image));
        } else if constexpr (std::is_same_v<E, WorkerEvent::ReleasesLoaded>) {
          // Stored even when it holds an error, so readers must test the entry before using its
          // list, as update_text_glyphs does.
          app.releases.insert_or_assign(ev.app_id, std::move(ev.result));
        } else if constexpr (std::is_same_v<E, WorkerEvent::NewsLoaded>) {
          // A failed fetch is only logged, and the news already held stay.
          if (!ev.result)
            log_warn(kLog, "news: {}", ev.result.error());
          else
            app.news = std::move(*ev.result);
        } else if constexpr (std::is_same_v<E, WorkerEvent::StatsLoaded>) {
          // A failed fetch keeps the counts shown; a repository without
          // statistics clears them.
          if (ev.stats) app.stats = std::move(*ev.stats);
        } else if constexpr (std::is_same_v<E, WorkerEvent::DocumentLoaded>) {
          on_document_loaded(app, gui, std::forward<decltype(ev)>(ev));
        } else if constexpr (std::is_same_v<E, WorkerEvent::JobStarted>) {
          // A job that has ended is no longer in the map, so a start or progress event without an
          // entry is dropped instead of creating one.
          if (auto it = app.jobs.find(ev.app_id); it != app.jobs.end()) it->second.queued = false;
        } else if constexpr (std::is_same_v<E, WorkerEvent::JobProgress>) {
          if (auto it = app.jobs.find(ev.app_id); it != app.jobs.end())
            apply_job_progress(it->second, now, ev.progress);
        } else if constexpr (std::is_same_v<E, WorkerEvent::JobFinished>) {
          on_job_finished(app, gui, std::forward<decltype(ev)>(ev));
        }
      },
      std::move(event.value));
  // Runs after the visit so that it sees the texts just stored.
  if (texts_change) update_text_glyphs(app);
}

void handle_worker_events(LauncherApp& app, GuiContext& gui) {
  app.ui_thread.check();
  show_open_failures(app);
  if (app.saver)
    for (std::string& failure : app.saver->take_failures())
      push_toast(app, ToastKind::Error, std::string(tr("Settings")),
                 tr_fmt("Could not save settings: {}", failure));
  // Placed after the failure reports, so those appear even when there is no worker.
  if (!app.worker) return;
  const double now = gui.input_time();
  for (WorkerEvent& event : drain_events(*app.worker))
    apply_worker_event(app, gui, now, std::move(event));
}

std::optional<LauncherOffer> launcher_offer_for(const Catalog& catalog, const Settings& settings,
                                                const Version& running,
                                                const std::optional<std::string>& running_sha256) {
  auto launcher = std::find_if(catalog.apps.begin(), catalog.apps.end(),
                               [](const AppEntry& e) { return e.kind == AppKind::Launcher; });
  if (launcher == catalog.apps.end()) return std::nullopt;
  auto chosen = newest_channel_pointer(*launcher, wants_beta(settings, launcher->id));
  if (!chosen) return std::nullopt;
  const ChannelPointer& pointer = *chosen->pointer;
  // Equal precedence is refused as well as lower: running 1.4.0 is offered 1.5.0, but neither
  // 1.4.0 nor 1.3.9.
  if (!(compare_precedence(pointer.version, running) > 0)) return std::nullopt;
  if (!pointer.installer) return std::nullopt;
  // Covers an installer whose stated version is higher although its bytes are those already
  // running; without this test it would be offered again after every update. An unknown digest
  // skips the test.
  if (running_sha256 && ascii_lower(*running_sha256) == ascii_lower(pointer.installer->sha256))
    return std::nullopt;
  return LauncherOffer{*launcher, pointer};
}

void check_launcher_update(LauncherApp& app) {
  // Cleared first, so that no offer from an earlier catalog or setting survives when there is
  // nothing to offer now.
  app.launcher_offer.reset();
  if (!app.catalog) return;
  // Parsed once, as the running version cannot change within a process. The result is dereferenced
  // directly, so launcher_version() has to return text that parse_version accepts.
  static const Version running = *parse_version(launcher_version());
  app.launcher_offer =
      launcher_offer_for(*app.catalog, app.settings, running, running_exe_sha256());
}

}  // namespace kvx
