/*
 * Turns one UiAction at a time into changes of LauncherApp, queued jobs, worker requests or
 * toasts. apply_action visits the action's variant and acts on the spot or passes it to a helper;
 * many helpers return early when the catalog, worker or installed record they need is absent.
 * Settings are changed in memory first and then handed to a background saver, so a failed write
 * does not undo them. Failures to open links and folders take a detour: reporters collect them,
 * and show_open_failures later turns them into toasts.
 */
#include "launcher/src/controller/actions.hpp"
#include "launcher/src/engine/programs.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <type_traits>

#include "base/src/path_text.hpp"
#include "base/src/strings.hpp"
#include "core/src/catalog_query.hpp"
#include "core/src/i18n.hpp"
#include "core/src/stats.hpp"
#include "core/src/texts.hpp"
#include "core/src/validate.hpp"
#include "launcher/src/controller/app_list.hpp"
#include "launcher/src/controller/derived.hpp"
#include "launcher/src/controller/diagnostics.hpp"
#include "launcher/src/controller/dialog_state.hpp"
#include "launcher/src/controller/events.hpp"
#include "launcher/src/controller/jobs.hpp"
#include "launcher/src/controller/open_failures.hpp"
#include "launcher/src/controller/package_state.hpp"
#include "launcher/src/controller/saves.hpp"
#include "launcher/src/engine/engine.hpp"
#include "launcher/src/engine/engine_self.hpp"
#include "launcher/src/engine/platform.hpp"
#include "launcher/src/engine/platform_locks.hpp"
#include "launcher/src/foundation/schedule.hpp"
#include "launcher/src/net/repo.hpp"
#include "launcher/src/repo/repo_jobs.hpp"

namespace kvx {

namespace {

// The app's name in any catalog list; the id when it is not there.
std::string catalog_name(const LauncherApp& app, const std::string& app_id) {
  if (app.catalog)
    if (const AppEntry* entry = find_app(*app.catalog, app_id)) return entry->name;
  return app_id;
}

// Replaces whichever dialog is open and destroys its state, so a caller that wants to return to
// the old one must move it out first, as open_gallery does.
void open_dialog(LauncherApp& app, Dialog::Kind kind) {
  app.dialog = Dialog{std::move(kind)};
}

// Without a worker nothing changes, so the status is not set to Checking with no check under way.
// With a catalog already loaded the status is left as it was, since there is still a list to show.
void start_check(LauncherApp& app) {
  if (!app.worker) return;
  if (!app.catalog) app.catalog_status.value = CatalogStatus::Checking{};
  check_for_updates(*app.worker);
}

void launch(LauncherApp& app, GuiContext& gui, const std::string& app_id) {
  auto record = installed_record(app, app_id);
  if (!record) return;
  auto process = launch_app(*record);
  if (!process) {
    push_toast(app, ToastKind::Error, std::string(tr("Cannot start")),
               process.error().chain_text());
    return;
  }
  app.launched.insert_or_assign(app_id, std::move(*process));
  app.running[app_id].main_running = true;  // shows as running before the next refresh
  // The window stays open while any job is listed, even when the user chose to close it after a
  // launch.
  if (app.settings.close_after_launch && app.jobs.empty()) gui.close_window();
}

// Prefers the recorded install folder and falls back on the folder of the program file: an exe of
// C:\Tools\Demo\demo.exe opens C:\Tools\Demo. A record with neither opens nothing and shows no
// toast.
void open_app_folder(LauncherApp& app, const std::string& app_id) {
  auto record = installed_record(app, app_id);
  if (!record) return;
  std::filesystem::path folder;
  if (record->install_dir)
    folder = path_from_utf8(*record->install_dir);
  else if (record->exe)
    folder = path_from_utf8(*record->exe).parent_path();
  else
    return;
  open_folder(folder, open_failed_toast(app, path_to_utf8(folder)));
}

// Queues the installed version again rather than the newest, and carries over the record's beta
// channel and pin so that the job keeps the user's earlier choices. Needs both a catalog entry and
// an installed record.
void reinstall(LauncherApp& app, const std::string& app_id) {
  if (!app.catalog) return;
  const AppEntry* entry = find_windows_app(*app.catalog, app_id);
  auto record = installed_record(app, app_id);
  if (!entry || !record) return;
  std::optional<InstallerFile> installer;
  // Uses the installer of a channel that still points at the installed version. With 1.4 installed
  // and the channels at 1.5 and 1.6 nothing matches, so the job gets an empty installer and
  // version 1.4 to look it up by.
  for (const auto& [channel, pointer] : entry->channels)
    if (pointer.version == record->version) {
      installer = pointer.installer;
      break;
    }
  queue_job(app, *entry,
            JobKind{JobKind::Install{std::move(installer), record->version,
                                     record->channel == Channel::Beta, record->pinned}});
}

void uninstall(LauncherApp& app, const std::string& app_id) {
  app.dialog.reset();
  std::optional<AppEntry> entry;
  if (app.catalog)
    if (const AppEntry* found = find_windows_app(*app.catalog, app_id)) entry = *found;
  // An installed app that the catalog does not list, or one removed before any catalog has loaded,
  // gets a placeholder entry made from its record, so it can still be uninstalled. With no record
  // either, nothing is queued.
  if (!entry)
    if (auto record = installed_record(app, app_id))
      entry = placeholder_app_entry(record->id, record->name);
  if (!entry) return;
  queue_job(app, *entry, JobKind{JobKind::Uninstall{}});
}

void resume_updates(LauncherApp& app, const std::string& app_id) {
  bool changed = false;
  try {
    // The guard lives only to the end of the try block, so it is gone before the state goes to the
    // saver below.
    auto state = app.state->lock();
    if (auto it = state->apps.find(app_id); it != state->apps.end()) {
      it->second.pinned = false;
      changed = true;
    }
  } catch (const std::system_error&) {
    // A lock that cannot be taken is left alone.
  }
  // Written by the background writer: the UI thread never waits for the disk.
  if (changed) saver(app).save_state(app.state);
  // Makes the same call as the UpdateAll action, and does so even when no record was found or the
  // lock could not be taken.
  update_all(app, true);
}

void hide_app(LauncherApp& app, const std::string& app_id) {
  if (contains(app.settings.hidden_apps, app_id)) return;
  app.settings.hidden_apps.push_back(app_id);
  save_settings_with_toast(app);
  push_toast(app, ToastKind::Info, std::string(tr("App hidden")),
             std::string(tr("Show it again under Settings → Hidden apps.")));
}

// Opens a web document through the desktop and asks the worker for any other. Validation comes
// before both paths, so an entry that fails it shows its error and is neither opened nor
// requested.
void open_document(LauncherApp& app, UiAction::OpenDocument& action) {
  if (!app.catalog) return;
  const AppEntry* entry = find_windows_app(*app.catalog, action.app_id);
  if (!entry) return;
  std::optional<AppDoc> doc = take_by_id(entry->docs, action.doc_id);
  if (!doc) return;
  if (Status valid = validate_document(*doc); !valid) {
    push_toast(app, ToastKind::Error, doc->title, valid.error().chain_text());
    return;
  }
  if (doc->url) {
    open_link(*doc->url, open_failed_toast(app, doc->title));
    return;
  }
  if (!app.worker) return;
  std::pair<std::string, std::string> key{action.app_id, action.doc_id};
  if (app.documents_in_flight.contains(key)) return;
  auto cached = document_cache_path(app.paths.dir, action.app_id, *doc);
  std::error_code ec;
  // The error code overload keeps a failed lookup from throwing; it counts as not cached and only
  // brings up the loading toast. The request below is made either way.
  if (!cached || !std::filesystem::exists(*cached, ec))
    push_toast(app, ToastKind::Info, doc->title, std::string(tr("Loading the document…")));
  // Entered before the request goes out, so a second click on the same document returns above. The
  // value remembers whether the details dialog is to come back. The key is moved here and must not
  // be read after this line.
  app.documents_in_flight.emplace(std::move(key), action.from_details);
  request_document(*app.worker, action.app_id, *doc);
}

void update_launcher(LauncherApp& app) {
  if (!app.launcher_offer || !app.launcher_offer->pointer.installer) return;
  app.self_update_running = true;
  const LauncherOffer& offer = *app.launcher_offer;
  queue_job(app, offer.app,
            JobKind{JobKind::SelfUpdate{*offer.pointer.installer, offer.pointer.version}});
}

// Installs first, then starts the installed program, and closes this one only after both have
// succeeded. A failure at either step leaves the present window running with an Error toast,
// though the dialog is already gone.
void install_launcher(LauncherApp& app, GuiContext& gui) {
  app.dialog.reset();
  auto installed = self_install(app.paths.dir);
  if (!installed) {
    push_toast(app, ToastKind::Error, std::string(tr("Install failed")),
               installed.error().chain_text());
    return;
  }
  if (Status started = spawn_detached(*installed, {"--installed"}); !started) {
    push_toast(app, ToastKind::Error, std::string(tr("Install")), started.error().chain_text());
    return;
  }
  // Set before the window is asked to close, because closing alone can leave the launcher running
  // in the notification area beside the copy just started.
  app.quit_for_real = true;
  gui.close_window();
}

}  // namespace

void apply_startup_switches(LauncherApp& app) {
  if (Status set = set_autostart(app.settings.start_with_windows, app.paths.dir); !set) {
    push_toast(app, ToastKind::Error, std::string(tr("Autostart")), set.error().chain_text());
    return;
  }
  // Turning the switch off ends here, so the notice below appears only with autostart on and the
  // helper ensured.
  if (!app.settings.start_with_windows) {
    stop_tray_helper(app.paths.dir);
    return;
  }
  if (Status started = ensure_tray_helper(app.paths.dir, false); !started) {
    push_toast(app, ToastKind::Error, std::string(tr("Autostart")), started.error().chain_text());
    return;
  }
  push_toast(app, ToastKind::Info, std::string(tr("Notification area")),
             std::string(tr("When you close the window, KVX Launcher keeps running in the "
                            "notification area. The icon may be hidden behind the ^ arrow of the "
                            "taskbar.")));
}

void decline_install_offer(LauncherApp& app) {
  app.settings.install_prompt_dismissed = true;
  save_settings_with_toast(app);
}

namespace {

void apply_settings(LauncherApp& app, GuiContext& gui, Settings next) {
  // An alias, not a copy: the comparisons with the old values must come before app.settings is
  // overwritten below, and was_auto is copied out because it is needed afterwards.
  const Settings& old = app.settings;
  const bool schedule_changed =
      old.auto_update_time != next.auto_update_time || old.auto_update != next.auto_update;
  const bool autostart_changed = old.start_with_windows != next.start_with_windows;
  const bool beta_changed = old.include_beta != next.include_beta;
  const bool was_auto = old.auto_update;
  set_language(next.language);
  statistics_allowed.store(next.count_downloads);
  app.settings = std::move(next);
  save_settings_with_toast(app);
  app.dialog.reset();
  gui.apply_theme_and_scale();
  if (autostart_changed) apply_startup_switches(app);
  if (beta_changed) check_launcher_update(app);
  // Changing the settings never starts the daily run at once.
  if (schedule_changed && schedule_due(app.settings, app.paths)) mark_schedule_done(app.paths);
  // Only the step from off to on starts this update pass; applying the dialog with auto-update
  // already on does not.
  if (!was_auto && app.settings.auto_update) update_all(app, false);
}

void dismiss_news(LauncherApp& app, const std::string& post_id) {
  std::vector<std::string>& dismissed = app.settings.news_dismissed;
  if (contains(dismissed, post_id)) return;
  dismissed.push_back(post_id);
  // Only posts of the current feed are kept, so the list never grows past it.
  std::erase_if(dismissed, [&](const std::string& id) {
    return !app.news || std::none_of(app.news->posts.begin(), app.news->posts.end(),
                                     [&](const NewsPost& post) { return post.id == id; });
  });
  save_settings_with_toast(app);
}

void install_set(LauncherApp& app, const std::string& set_id) {
  if (!app.catalog) return;
  const Catalog& catalog = *app.catalog;
  auto set = std::find_if(catalog.sets.begin(), catalog.sets.end(),
                          [&](const AppSet& s) { return s.id == set_id; });
  if (set == catalog.sets.end()) return;
  const std::vector<std::string> members = set->apps;
  // The shared pointer keeps one snapshot alive for the whole loop, so every member is judged
  // against the apps recorded as installed before the first one was requested.
  const std::shared_ptr<const InstalledSnapshot> held = installed_apps(app);
  const InstalledSnapshot& installed = *held;
  for (const std::string& id : members) {
    if (installed.contains(id)) continue;
    const AppEntry* entry = find_windows_app(catalog, id);
    if (!entry || entry->kind == AppKind::Launcher) continue;
    // Passes true for the beta choice whatever the user's settings say, so a member is skipped
    // here only when nothing is offered even with betas counted in.
    if (!offered_channel_pointer(*entry, true)) continue;
    install_app_by_id(app, id);
  }
}

void open_gallery(LauncherApp& app, UiAction::OpenGallery& action) {
  std::unique_ptr<Dialog> previous;
  // The open dialog moves into the gallery before open_dialog overwrites app.dialog, so the
  // gallery owns it and it can be brought back. With no dialog open the pointer stays null.
  if (app.dialog) previous = std::make_unique<Dialog>(std::move(*app.dialog));
  open_dialog(app, GalleryDialog{std::move(action.app_id), action.index, std::move(previous)});
}

// Another tab of the navigation row: a category filter that the new group
// does not offer is dropped.
void select_group(LauncherApp& app, AppGroup group) {
  if (app.group == group) return;
  app.group = group;
  std::vector<std::string> ids;
  // The new group must already be set at this point, because category_choices gets it from `app`.
  for (const CategoryChoice& choice : category_choices(app)) ids.push_back(choice.first);
  app.category = category_after_group_switch(app.category, ids);
}

void toggle_watch(LauncherApp& app, const std::string& app_id) {
  std::vector<std::string>& watch = app.settings.watch;
  if (contains(watch, app_id)) {
    std::erase(watch, app_id);
  } else {
    watch.push_back(app_id);
    push_toast(app, ToastKind::Info, catalog_name(app, app_id),
               std::string(tr("You get a message when it comes out.")));
  }
  save_settings_with_toast(app);
}

void toggle_beta(LauncherApp& app, const std::string& app_id) {
  std::vector<std::string>& beta_apps = app.settings.beta_apps;
  if (contains(beta_apps, app_id)) {
    std::erase(beta_apps, app_id);
  } else {
    beta_apps.push_back(app_id);
    push_toast(app, ToastKind::Info, catalog_name(app, app_id),
               std::string(tr("You get the beta versions of this app.")));
  }
  save_settings_with_toast(app);
  if (app.catalog) {
    const auto& apps = app.catalog->apps;
    // The launcher has an update check of its own, so a changed beta choice for the launcher's
    // entry starts that check at once. For other apps the changed list is only saved.
    auto launcher = std::find_if(apps.begin(), apps.end(),
                                 [](const AppEntry& e) { return e.kind == AppKind::Launcher; });
    if (launcher != apps.end() && launcher->id == app_id) check_launcher_update(app);
  }
}

}  // namespace

// With 2.1 offered, choosing 2.0 pins the app and choosing 2.1 does not. When nothing is offered
// there is no release to differ from, the answer is false, and the version is installed unpinned.
bool install_version_pins(const AppEntry& app, const Settings& settings, const Version& chosen) {
  auto offered = offered_channel_pointer(app, wants_beta(settings, app.id));
  return offered && !(offered->pointer->version == chosen);
}

BackgroundSaver& saver(LauncherApp& app) {
  if (!app.saver)
    app.saver = std::make_shared<BackgroundSaver>(app.paths,
                                                  app.worker ? app.worker->gui : RepaintRequest{});
  return *app.saver;
}

std::shared_ptr<OpenFailures> open_failures(LauncherApp& app) {
  if (!app.open_failures)
    app.open_failures =
        std::make_shared<OpenFailures>(app.worker ? app.worker->gui : RepaintRequest{});
  return app.open_failures;
}

OpenFailed open_failed_toast(LauncherApp& app, const std::string& what) {
  return open_failures(app)->reporter(what);
}

void show_open_failures(LauncherApp& app) {
  // Reads the member instead of calling open_failures, so frames before the first opener do not
  // create the object.
  if (!app.open_failures) return;
  for (auto& [title, text] : app.open_failures->take())
    push_toast(app, ToastKind::Error, std::move(title), std::move(text));
}

void save_package_record(LauncherApp& app, const std::string& app_id, PackageLocal record) {
  // Indexing adds a default record for an unknown app. A first record equal to that default
  // therefore counts as unchanged and is not written.
  PackageLocal& kept = app.settings.packages[app_id];
  if (kept == record) return;
  kept = std::move(record);
  save_settings_with_toast(app);
}

void save_settings_with_toast(LauncherApp& app) {
  saver(app).save_settings(app.settings);
}

void ensure_releases(LauncherApp& app, std::string_view app_id) {
  auto it = app.releases.find(std::string(app_id));
  if (it != app.releases.end() && it->second) return;
  // Tested before the erase, so without a worker a failed list stays in place instead of vanishing
  // with nothing to replace it.
  if (!app.worker) return;
  if (it != app.releases.end()) app.releases.erase(it);
  request_releases(*app.worker, app_id);
}

void open_package_dialog(LauncherApp& app, std::string_view app_id) {
  if (!app.catalog) return;
  // The Android lists are searched first, so an id found there opens the Android dialog even if
  // the package lists hold it too.
  if (const AppEntry* android = find_android_app(*app.catalog, app_id)) {
    // A Google Play app has no releases of its own to show.
    if (android->kind != AppKind::Play) ensure_releases(app, app_id);
    auto state = std::make_unique<AndroidDialogState>();
    state->app_id = std::string(app_id);
    open_dialog(app, AndroidDialog{std::move(state)});
    return;
  }
  const AppEntry* found = find_package_app(*app.catalog, app_id);
  if (!found) return;
  const AppEntry entry = *found;
  ensure_releases(app, entry.id);
  const auto saved = app.settings.packages.find(entry.id);
  const PackageLocal record = saved == app.settings.packages.end() ? PackageLocal{} : saved->second;
  auto state = std::make_unique<PackageDialogState>(
      new_package_dialog(app.worker ? app.worker->gui : RepaintRequest{}, entry, record,
                         wants_beta(app.settings, entry.id)));
  open_dialog(app, PackageDialog{std::move(state)});
}

void open_deep_link(LauncherApp& app, GuiContext& gui, DeepLink link) {
  // Returns before the window is focused; the link is kept whole and has to be passed in again
  // once a catalog is there.
  if (!app.catalog) {
    app.waiting_link = std::move(link);
    return;
  }
  // News links must leave here: the id lookup below takes whatever is not an install link for a
  // DeepLinkApp, and std::get would throw on anything else.
  if (std::holds_alternative<DeepLinkNews>(link)) {
    app.settings.news_seen = DateTime::now();
    save_settings_with_toast(app);
    open_dialog(app, NewsDialog{});
    gui.focus_window();
    return;
  }
  // An install link opens the app; it never starts an installation.
  const std::string id = std::holds_alternative<DeepLinkInstall>(link)
                             ? std::get<DeepLinkInstall>(link).app_id
                             : std::get<DeepLinkApp>(link).app_id;
  // The first match decides, in the order Windows, packages, Android. A link to the launcher's own
  // entry is treated like an unknown id and gets the same toast.
  const AppEntry* entry = find_windows_app(*app.catalog, id);
  if (!entry) entry = find_package_app(*app.catalog, id);
  if (!entry) entry = find_android_app(*app.catalog, id);
  if (!entry || entry->kind == AppKind::Launcher) {
    push_toast(app, ToastKind::Error, std::string(tr("Link")),
               tr_fmt("There is no app \"{}\".", id));
  } else if (entry->kind == AppKind::App) {
    app.group = AppGroup::Programs;
    app.category.reset();
    ensure_releases(app, id);
    open_dialog(app, DetailsDialog{id});
  } else {
    app.group = group_of_kind(entry->kind);
    app.category.reset();
    open_package_dialog(app, id);
  }
  gui.focus_window();
}

void apply_action(LauncherApp& app, GuiContext& gui, UiAction action) {
  // The helpers change LauncherApp's members without locking, apart from app.state, so this must
  // run on the UI thread.
  app.ui_thread.check();
  // The action was taken by value and the visitor gets a mutable reference, so branches may move
  // strings and settings out of it. A type without a branch compiles and does nothing, so a new
  // action needs its own branch here.
  std::visit(
      [&](auto& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, UiAction::Install>) {
          install_app_by_id(app, a.app_id);
        } else if constexpr (std::is_same_v<A, UiAction::UpdateAll>) {
          update_all(app, true);
        } else if constexpr (std::is_same_v<A, UiAction::OpenDetails>) {
          ensure_releases(app, a.app_id);
          open_dialog(app, DetailsDialog{a.app_id});
        } else if constexpr (std::is_same_v<A, UiAction::InstallVersion>) {
          if (!app.catalog) return;
          const AppEntry* entry = find_windows_app(*app.catalog, a.app_id);
          if (!entry) return;
          const bool pin = install_version_pins(*entry, app.settings, a.version);
          queue_job(app, *entry,
                    JobKind{JobKind::Install{std::move(a.installer), a.version, a.is_beta, pin}});
          app.dialog.reset();
        } else if constexpr (std::is_same_v<A, UiAction::Launch>) {
          launch(app, gui, a.app_id);
        } else if constexpr (std::is_same_v<A, UiAction::OpenFolder>) {
          open_app_folder(app, a.app_id);
        } else if constexpr (std::is_same_v<A, UiAction::Reinstall>) {
          reinstall(app, a.app_id);
        } else if constexpr (std::is_same_v<A, UiAction::AskUninstall>) {
          open_dialog(app, UninstallDialog{a.app_id});
        } else if constexpr (std::is_same_v<A, UiAction::Uninstall>) {
          uninstall(app, a.app_id);
        } else if constexpr (std::is_same_v<A, UiAction::CancelJob>) {
          // Only raises the job's cancel flag; the entry stays in app.jobs, and an id without a
          // job is ignored.
          if (auto it = app.jobs.find(a.app_id); it != app.jobs.end())
            it->second.cancel->store(true);
        } else if constexpr (std::is_same_v<A, UiAction::OpenReleaseNotes>) {
          ensure_releases(app, a.app_id);
          open_dialog(app, ReleaseNotesDialog{a.app_id});
        } else if constexpr (std::is_same_v<A, UiAction::OpenSelectVersion>) {
          ensure_releases(app, a.app_id);
          open_dialog(app, SelectVersionDialog{a.app_id});
        } else if constexpr (std::is_same_v<A, UiAction::ResumeUpdates>) {
          resume_updates(app, a.app_id);
        } else if constexpr (std::is_same_v<A, UiAction::HideApp>) {
          hide_app(app, a.app_id);
        } else if constexpr (std::is_same_v<A, UiAction::OpenUrl>) {
          open_link(a.url, open_failed_toast(app, a.url));
        } else if constexpr (std::is_same_v<A, UiAction::OpenDocument>) {
          open_document(app, a);
        } else if constexpr (std::is_same_v<A, UiAction::CheckForUpdates>) {
          start_check(app);
        } else if constexpr (std::is_same_v<A, UiAction::UpdateLauncher>) {
          update_launcher(app);
        } else if constexpr (std::is_same_v<A, UiAction::InstallLauncher>) {
          install_launcher(app, gui);
        } else if constexpr (std::is_same_v<A, UiAction::ApplySettings>) {
          if (a.settings) apply_settings(app, gui, std::move(*a.settings));
        } else if constexpr (std::is_same_v<A, UiAction::OpenSettings>) {
          open_dialog(app, SettingsDialog{new_settings_form(app.settings)});
        } else if constexpr (std::is_same_v<A, UiAction::OpenPackage>) {
          open_package_dialog(app, a.app_id);
        } else if constexpr (std::is_same_v<A, UiAction::OpenNews>) {
          app.settings.news_seen = DateTime::now();
          save_settings_with_toast(app);
          open_dialog(app, NewsDialog{});
        } else if constexpr (std::is_same_v<A, UiAction::DismissNews>) {
          dismiss_news(app, a.post_id);
        } else if constexpr (std::is_same_v<A, UiAction::OpenSets>) {
          open_dialog(app, SetsDialog{});
        } else if constexpr (std::is_same_v<A, UiAction::InstallSet>) {
          install_set(app, a.set_id);
        } else if constexpr (std::is_same_v<A, UiAction::OpenGallery>) {
          open_gallery(app, a);
        } else if constexpr (std::is_same_v<A, UiAction::ToggleWatch>) {
          toggle_watch(app, a.app_id);
        } else if constexpr (std::is_same_v<A, UiAction::ToggleBeta>) {
          toggle_beta(app, a.app_id);
        } else if constexpr (std::is_same_v<A, UiAction::CopyDiagnostics>) {
          gui.set_clipboard(diagnostics_text(app));
          push_toast(app, ToastKind::Success, std::string(tr("Diagnostics")),
                     std::string(tr("Copied – paste it into your bug report.")));
        } else if constexpr (std::is_same_v<A, UiAction::SetView>) {
          app.settings.view = a.view;
          save_settings_with_toast(app);
        } else if constexpr (std::is_same_v<A, UiAction::SetSort>) {
          app.settings.sort = a.sort;
          save_settings_with_toast(app);
        } else if constexpr (std::is_same_v<A, UiAction::OpenLogFolder>) {
          const std::filesystem::path logs = launcher_log_path(app.paths).parent_path();
          open_folder(logs, open_failed_toast(app, path_to_utf8(logs)));
        } else if constexpr (std::is_same_v<A, UiAction::DeclineInstallOffer>) {
          decline_install_offer(app);
        } else if constexpr (std::is_same_v<A, UiAction::SetSearch>) {
          // Search text and category filter are kept in `app` and not saved, unlike the view and
          // sort choices above.
          app.search = std::move(a.text);
        } else if constexpr (std::is_same_v<A, UiAction::SelectGroup>) {
          select_group(app, a.group);
        } else if constexpr (std::is_same_v<A, UiAction::SelectCategory>) {
          app.category = std::move(a.category);
        } else if constexpr (std::is_same_v<A, UiAction::ShowToast>) {
          push_toast(app, a.kind, std::move(a.title), std::move(a.text));
        } else if constexpr (std::is_same_v<A, UiAction::SavePackage>) {
          save_package_record(app, a.app_id, std::move(a.record));
        }
      },
      action.value);
}

}  // namespace kvx
