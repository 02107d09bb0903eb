/*
 * Runs one launcher command and turns its outcome into console text and an exit code. run_cli
 * answers help and the update check first; for the rest it takes the launcher lock, loads the
 * shared state and settings, and dispatches on the command's type. The command functions return a
 * Status, whose error run_cli prints and logs once the lock is released. Install and update need a
 * freshly fetched catalog, choose a release and hand it to install_app; uninstall makes do with
 * the cached catalog or the installed record. Progress comes back through ProgressPrinter, which
 * thins it out to few lines.
 */
#include "launcher/src/start/cli.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <type_traits>

#include <fmt/format.h>

#include "base/src/env.hpp"
#include "base/src/path_text.hpp"
#include "base/src/utf8.hpp"
#include "core/src/catalog_query.hpp"
#include "core/src/crypto.hpp"
#include "core/src/i18n.hpp"
#include "core/src/logger.hpp"
#include "core/src/texts.hpp"
#include "launcher/src/engine/engine_self.hpp"
#include "launcher/src/engine/platform_locks.hpp"
#include "launcher/src/foundation/config.hpp"
#include "launcher/src/foundation/schedule.hpp"
#include "launcher/src/foundation/settings.hpp"
#include "launcher/src/repo/refresh.hpp"
#include "launcher/src/repo/repo_jobs.hpp"
#include "launcher/src/repo/updates.hpp"
#include "sys/src/dialogs.hpp"
#include "sys/src/heap.hpp"
#include "sys/src/program_start.hpp"

namespace kvx {
namespace {

constexpr std::string_view kTarget = "kvx_launcher::cli";

// The console of the command runner. Each line is flushed at once, so that
// progress shows while an installer runs and nothing is lost when a
// redirected run ends.
void print_line(FILE* stream, std::string_view text) {
  // Written by length, because a string_view need not end in a null character.
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}
void out_line(std::string_view text) {
  print_line(stdout, text);
}
void err_line(std::string_view text) {
  print_line(stderr, text);
}

// "error: {:#}": the error with its whole chain.
void print_error(const Error& e) {
  err_line("error: " + e.chain_text());
}

Result<Repo> configured_repo() {
  const BuildConfig config = KVX_TRY(load_build_config());
  return open_repo(config);
}

// The engine's view of one command: the repository, the folders, the shared
// state, a cancel flag that nobody sets (a running installer is waited for)
// and the progress sink.
EngineContext engine_context(const Repo& repo, const Paths& paths, SharedState& state,
                             const std::atomic<bool>& never_cancelled, ProgressSink progress) {
  return EngineContext{repo, paths, state, never_cancelled, std::move(progress)};
}

// ---- Commands ---------------------------------------------------------------

Status install_command(const cli::Install& command, const Paths& paths, SharedState& state,
                       const Settings& settings) {
  // Without ids the command succeeds before the repository is opened or anything is fetched.
  if (command.ids.empty()) return {};
  Repo repo = KVX_TRY(configured_repo());
  Catalog catalog = KVX_TRY(fetch_catalog_for_cli(repo, paths, state));
  const std::atomic<bool> never_cancelled{false};
  for (const std::string& id : command.ids) {
    const AppEntry* app = find_windows_app(catalog, id);
    // The first id that fails ends the command, and what was installed before it stays. With ids
    // a, b, c and b unknown, a is installed, c is never tried, and the exit code is the one for an
    // error.
    if (!app) return failf("unknown app '{}'", id);
    const ChosenPointer chosen = KVX_TRY(release_to_install(*app, command.channel, settings));
    const ChannelPointer& pointer = *chosen.pointer;
    out_line(fmt::format("Installing {} {}", app->name, pointer.version.to_string()));
    // The installer is dereferenced without a test here; release_to_install has already turned a
    // release without one into an error.
    InstallRequest request{*pointer.installer, *app,           pointer.version, chosen.channel,
                           /*pinned=*/false,   /*silent=*/true};
    InstallResult result = KVX_TRY(install_app(
        engine_context(repo, paths, state, never_cancelled, ProgressPrinter(app->id)), request));
    out_line(fmt::format("  done{}.", result.restart_required ? " (restart required)" : ""));
  }
  return {};
}

// Updates the installed apps that have an update due, one after another. Unlike install_command it
// carries on after a failed app and counts the failures at the end. Unattended runs also save a
// report, since nobody watches their output.
Status update_all_command(const cli::UpdateAll& command, const Paths& paths, SharedState& state,
                          const Settings& settings) {
  Repo repo = KVX_TRY(configured_repo());
  auto catalog = fetch_catalog_for_cli(repo, paths, state);
  if (!catalog) {
    // Even a run that ends before the first app leaves a report when unattended, with the catalog
    // error as its only failed entry.
    if (command.unattended) {
      Report report;
      report.failed.push_back(catalog.error().chain_text());
      save_report(report, paths);
    }
    return fail(std::move(catalog).error());
  }

  // The records are copied under the lock and the loop works on the copies. The lock is thus free
  // during the installs, which are given the same state, and a change to the map cannot invalidate
  // the iteration.
  std::vector<InstalledApp> records;
  {
    auto guard = state.lock();
    for (const auto& [id, record] : guard->apps) records.push_back(record);
  }

  Report report;
  const std::atomic<bool> never_cancelled{false};
  for (const InstalledApp& record : records) {
    const AppEntry* app = find_windows_app(*catalog, record.id);
    // An installed app that the catalog does not list is passed over without a line of output or a
    // report entry.
    if (!app) continue;
    // needs_installer has to stay set: the code below dereferences pointer.installer without
    // testing it.
    auto chosen =
        due_update(*app, &record, std::nullopt, settings, UpdateRules{.needs_installer = true});
    if (!chosen) continue;
    const ChannelPointer& pointer = *chosen->pointer;

    const std::string entry = fmt::format("{} {}", app->name, pointer.version.to_string());
    // Only unattended runs leave out installers that need administrator rights. Such an app goes
    // to needs_user and not to failed, so it does not turn the run into an error; an attended run
    // installs it like the others.
    if (command.unattended && pointer.installer->admin) {
      out_line(fmt::format("Skipping {}: needs administrator rights", entry));
      report.needs_user.push_back(entry);
      continue;
    }
    out_line(fmt::format("Updating {} {} -> {}", app->name, record.version.to_string(),
                         pointer.version.to_string()));
    InstallRequest request{*pointer.installer, *app,           pointer.version, chosen->channel,
                           /*pinned=*/false,   /*silent=*/true};
    auto result = install_app(
        engine_context(repo, paths, state, never_cancelled, ProgressPrinter(app->id)), request);
    if (result) {
      report.updated.push_back(entry);
    } else {
      const std::string chain = result.error().chain_text();
      err_line("  failed: " + chain);
      report.failed.push_back(fmt::format("{}: {}", entry, chain));
    }
  }

  if (command.unattended) {
    report.finished_at = DateTime::now();
    save_report(report, paths);
  }
  // Tested after the report is saved, so that a failing run still leaves one. Example: of five due
  // updates in an unattended run one needs administrator rights and one fails; the report lists
  // three updated, one in needs_user and one failed, and the command ends with "1 update(s)
  // failed".
  if (!report.failed.empty()) return failf("{} update(s) failed", report.failed.size());
  return {};
}

Status uninstall_command(const cli::Uninstall& command, const Paths& paths, SharedState& state) {
  // The record is copied out so that the state is not locked while the question dialog waits for
  // an answer or the uninstaller runs.
  InstalledApp record;
  {
    auto guard = state.lock();
    auto it = guard->apps.find(command.id);
    if (it == guard->apps.end()) return failf("{} is not installed", command.id);
    record = it->second;
  }
  // A quiet run never asks. Answering no is not an error: the command returns success and nothing
  // is removed.
  if (!command.quiet &&
      !confirm_dialog(tr("Uninstall"), tr_fmt("Do you want to uninstall {}?", record.name)))
    return {};

  // Removing an app must not depend on a usable repository configuration. When that cannot be
  // opened, its error is dropped and the offline source takes its place, because the engine
  // context needs some repository.
  auto configured = configured_repo();
  Repo repo = configured ? std::move(*configured) : KVX_TRY(offline_catalog_source());

  // Only the cached catalog is read, nothing is fetched. Having none is fine, as app_to_uninstall
  // then builds the entry from the installed record.
  const std::optional<Catalog> cached = load_cached_catalog(repo, paths);
  const AppEntry app = app_to_uninstall(record, cached ? &*cached : nullptr);

  const std::atomic<bool> never_cancelled{false};
  // The uninstaller runs silently when the user asked for quiet or when the app's own catalog
  // entry says so.
  KVX_TRY(uninstall_app(engine_context(repo, paths, state, never_cancelled, ignore_progress), app,
                        command.quiet || app.install.silent));
  out_line(fmt::format("{} was uninstalled.", record.name));
  if (!command.quiet)
    info_dialog(tr("Uninstall"), tr_fmt("{} was uninstalled.", record.name), false);
  return {};
}

Status self_install_command(const Paths& paths) {
  std::filesystem::path installed = KVX_TRY(self_install(paths.dir));
  out_line(fmt::format("KVX Launcher installed to {}", path_to_utf8(installed)));
  return {};
}

Status uninstall_self_command(const cli::UninstallSelf& command, const Paths& paths) {
  if (!command.quiet) {
    const std::string_view question =
        tr("Remove KVX Launcher? Apps you installed with it stay installed and can be removed "
           "in Windows Settings → Apps.");
    // Declining ends the command as a success, with the launcher left in place.
    if (!confirm_dialog(tr("Uninstall KVX Launcher"), question)) return {};
  }
  KVX_TRY(uninstall_self(paths));
  if (!command.quiet) info_dialog("KVX Launcher", tr("KVX Launcher was removed."), false);
  return {};
}

Status list_command(const Paths& paths, SharedState& state) {
  // Brings the cached catalog, its revision and the installed records up to
  // date when the server answers; the listing itself never depends on it.
  if (auto repo = configured_repo()) (void)fetch_catalog_job(*repo, paths, state);

  // Locked only after the refresh, so that the listing shows the records as the refresh left them.
  auto guard = state.lock();
  if (guard->apps.empty()) out_line("No apps installed.");
  for (const auto& [id, record] : guard->apps) out_line(installed_app_line(id, record));
  return {};
}

// The heap a parsed catalog fills, in bytes of its text.
constexpr std::uint64_t kCatalogHeapFactor = 4;

// Returns an exit code instead of a Status, because it has three outcomes: nothing to update,
// updates found, and an error. It prints its own error, since run_cli returns its result directly
// and skips the common error output.
int check_updates_command(const Paths& paths) {
  Settings settings = load_settings(paths);
  auto updates = list_available_updates(paths, settings);
  if (!updates) {
    print_error(updates.error());
    return kExitError;
  }
  if (updates->empty()) {
    out_line("Everything is up to date.");
    return kExitSuccess;
  }
  for (const AvailableUpdate& update : *updates)
    out_line(fmt::format("{} {}", update.name, update.version.to_string()));
  return kExitUpdates;
}

}  // namespace

// ---- The commands' decisions --------------------------------------------------

Result<ChosenPointer> release_to_install(const AppEntry& app, const std::optional<Channel>& channel,
                                         const Settings& settings) {
  // Without a channel on the command line, the user's beta setting for this app decides what is
  // offered. A named channel is taken literally: if the app has no release there, that is an error
  // and no other channel is tried. The result refers to the release by pointer, so the catalog
  // must outlive it.
  std::optional<ChosenPointer> chosen;
  if (!channel) {
    chosen = offered_channel_pointer(app, wants_beta(settings, app.id));
    if (!chosen) return failf("{} has no release yet", app.id);
  } else {
    const ChannelPointer* pointer = channel_pointer(app, *channel);
    if (!pointer) return failf("{} has no {} release", app.id, channel_name(*channel));
    chosen = ChosenPointer{*channel, pointer};
  }
  // Callers rely on this test and dereference the installer of the returned release directly.
  if (!chosen->pointer->installer) return failf("{} has no installer", app.id);
  return *chosen;
}

// Returns a copy, so the entry does not depend on how long the catalog lives. An app that has left
// the catalog can still be uninstalled, through a placeholder made from the recorded id and name.
AppEntry app_to_uninstall(const InstalledApp& record, const Catalog* catalog) {
  if (catalog)
    if (const AppEntry* entry = find_windows_app(*catalog, record.id)) return *entry;
  return placeholder_app_entry(record.id, record.name);
}

// The widths are minimums: shorter values are padded, longer ones push the rest of the line to the
// right and are not cut. With values that fit, the folder starts after 24+1+14+1+7+1 = 48
// characters; it is empty when the record has none.
std::string installed_app_line(std::string_view id, const InstalledApp& record) {
  return fmt::format("{:<24} {:<14} {:<7} {}", id, record.version.to_string(),
                     channel_name(record.channel), record.install_dir.value_or(""));
}

// Says whether run_cli also shows its errors in a message box. That holds for the two uninstall
// commands, which ask their question in a dialog, unless they are quiet.
bool shows_dialogs(const CliCommand& command) {
  if (auto* c = std::get_if<cli::Uninstall>(&command)) return !c->quiet;
  if (auto* c = std::get_if<cli::UninstallSelf>(&command)) return !c->quiet;
  return false;
}

// The exit codes promised here must agree with the kExit constants that run_cli and
// check_updates_command return.
const std::string_view kHelpText =
    "KVX Launcher – command line (installers run silently)\n"
    "\n"
    "  --self-install                install the launcher for the current user\n"
    "  --install <id>[,<id>...]      install apps (use --channel beta for beta versions)\n"
    "  --update-all                  update all installed apps\n"
    "                                (--unattended: skip installers that need administrator "
    "rights)\n"
    "  --uninstall <id>              uninstall an app (--quiet: no dialogs, silent uninstaller)\n"
    "  --uninstall-self              remove the launcher (--quiet: no dialogs)\n"
    "  --list                        list installed apps\n"
    "  --check-updates               list available updates (exit code 0 = up to date, 3 = "
    "updates)\n"
    "  --portable                    start the UI without offering to install the launcher\n"
    "  --url <kvx://...>             open the launcher at an app or the news (website links)\n"
    "  --tray                        notification-area helper (started with Windows when "
    "enabled)\n"
    "\n"
    "Exit code 0 = success, 1 = error, 2 = launcher already running.";

CliOptions cli_options_from_environment() {
  CliOptions options;
  const auto text = env_value(std::string(kCliLockWaitEnv).c_str());
  if (!text) return options;
  uint64_t ms = 0;
  const std::string_view v = *text;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), ms);
  // The variable can only shorten the wait. The whole text must be a number, so "250ms", "-1", an
  // empty text or a number too large for 64 bits is ignored, as is a value not below kCliLockWait;
  // the default wait then stays.
  if (ec == std::errc() && end == v.data() + v.size() &&
      ms < static_cast<uint64_t>(kCliLockWait.count()))
    options.lock_wait = std::chrono::milliseconds(ms);
  return options;
}

int run_cli(const CliCommand& command, const Paths& paths) {
  return run_cli(command, paths, cli_options_from_environment());
}

int run_cli(const CliCommand& command, const Paths& paths, const CliOptions& options) {
  // The output goes to the console of the program that started this one.
  sys::attach_parent_console();
  if (std::holds_alternative<cli::Help>(command)) {
    out_line(kHelpText);
    return kExitSuccess;
  }
  // Most commands read the whole catalog into memory in one go: its text,
  // then records that take about three times as much again. The last
  // fetched catalog tells how large the next one will be.
  sys::prepare_heap_for_bulk_work(kCatalogHeapFactor * cached_catalog_size(paths));
  // Answered before the launcher lock is requested, so a running launcher does not turn the check
  // into kExitRunning.
  if (std::holds_alternative<cli::CheckUpdates>(command)) return check_updates_command(paths);

  const bool show_dialogs = shows_dialogs(command);
  // There are three results: an error when locking itself failed, an empty optional when another
  // process still holds the lock after the wait, and otherwise the lock. The first two have exit
  // codes of their own, so a script can tell them apart.
  auto acquired = acquire_launcher_lock(paths.dir, options.lock_wait);
  if (!acquired) {
    print_error(acquired.error());
    return kExitError;
  }
  if (!*acquired) {
    const std::string_view running = tr("KVX Launcher is running. Please close it and try again.");
    err_line(running);
    if (show_dialogs) info_dialog("KVX Launcher", running, true);
    return kExitRunning;
  }
  // State and settings are loaded only once the lock is held, so that they include what its
  // previous holder wrote. All three are kept in resettable holders because they must go before
  // this function returns.
  std::optional<LockFile> lock = std::move(**acquired);
  std::shared_ptr<SharedState> state = load_shared_state(paths);
  std::optional<Settings> settings = load_settings(paths);

  // Each command type gets its own call at compile time. A new type needs a branch here: without
  // one it would reach the last branch and report success without having done anything.
  Status result = std::visit(
      [&](const auto& c) -> Status {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, cli::Install>) {
          return install_command(c, paths, *state, *settings);
        } else if constexpr (std::is_same_v<C, cli::UpdateAll>) {
          return update_all_command(c, paths, *state, *settings);
        } else if constexpr (std::is_same_v<C, cli::Uninstall>) {
          return uninstall_command(c, paths, *state);
        } else if constexpr (std::is_same_v<C, cli::SelfInstall>) {
          return self_install_command(paths);
        } else if constexpr (std::is_same_v<C, cli::UninstallSelf>) {
          return uninstall_self_command(c, paths);
        } else if constexpr (std::is_same_v<C, cli::List>) {
          return list_command(paths, *state);
        } else {
          return {};  // Help and CheckUpdates ran above.
        }
      },
      command);

  // Settings, state and the lock go before anything is printed, so another
  // launcher may start while the message is read.
  settings.reset();
  state.reset();
  // The lock goes last, so that the state is released while other launchers are still kept out.
  lock.reset();
  if (!result) {
    const std::string chain = result.error().chain_text();
    err_line("error: " + chain);
    log_error(kTarget, "cli failed: {}", chain);
    if (show_dialogs) info_dialog("KVX Launcher", chain, true);
    return kExitError;
  }
  return kExitSuccess;
}

// ---- Progress ---------------------------------------------------------------

ProgressPrinter::ProgressPrinter(std::string label) : shared_(std::make_shared<Shared>()) {
  // Copies of a printer share one label, last stage, last tenth and mutex. A sink that is copied
  // on its way through the engine therefore still prints each step once.
  shared_->label = std::move(label);
}

// Gives a line when the stage changes or the percentage enters another tenth, otherwise nothing.
// Example with a total of 200 in one stage: 37 is 18%, tenth 1; 39 is 19% and gives no line; 45 is
// 22%, tenth 2, and gives one. A done count above the total shows as 100%.
std::optional<std::string> ProgressPrinter::next_line(const InstallProgress& progress) {
  // Whole percent of min(done / total, 1); computed in 128 bits, so that no
  // byte count overflows.
  const uint64_t percent = progress.total > 0
                               ? static_cast<uint64_t>(static_cast<unsigned __int128>(std::min(
                                                           progress.done, progress.total)) *
                                                       100 / progress.total)
                               : 0;
  const int tenth = static_cast<int>(percent / 10);
  const std::string_view stage = install_stage_text(progress.stage);

  std::lock_guard lock(shared_->mutex);
  if (shared_->stage != progress.stage) {
    shared_->stage = progress.stage;
    // A stage that starts with an unknown total (0) stores tenth 0 and prints no percentage. If
    // the total becomes known at 5%, no line follows until 10% is reached.
    shared_->tenth = tenth;
    if (progress.total == 0) return fmt::format("  {}: {}", shared_->label, stage);
    return fmt::format("  {}: {} {}%", shared_->label, stage, percent);
  }
  // Compares for a difference, not for growth, so a percentage that falls back within a stage is
  // printed too.
  if (progress.total > 0 && tenth != shared_->tenth) {
    shared_->tenth = tenth;
    return fmt::format("  {}: {} {}%", shared_->label, stage, percent);
  }
  return std::nullopt;
}

void ProgressPrinter::operator()(const InstallProgress& progress) {
  if (auto line = next_line(progress)) out_line(*line);
}

void ignore_progress(const InstallProgress&) {}

// ---- Message boxes ----------------------------------------------------------

bool confirm_dialog(std::string_view title, std::string_view message) {
  return sys::ask_yes_no(title, message);
}

void info_dialog(std::string_view title, std::string_view message, bool error) {
  sys::show_message_box(title, message, error ? sys::MessageKind::Error : sys::MessageKind::Info);
}

// ---- Repository -------------------------------------------------------------

Result<Repo> offline_catalog_source() {
  // The key pair is made for this one configuration. Only its public half is passed on; the
  // private half is dropped when the function returns.
  SigningKey key = KVX_TRY(generate_signing_key());
  BuildConfig config;
  // ".invalid" is reserved: the name can never resolve.
  config.repository_url = "http://offline.kvx-launcher.invalid";
  config.public_keys = {public_key_base64(key.public_key)};
  config.source = "offline";
  return open_repo(config);
}

Result<Catalog> fetch_catalog_for_cli(const Repo& repo, const Paths& paths, SharedState& state) {
  CatalogLoad load = KVX_TRY(fetch_catalog_job(repo, paths, state));
  // Installing and updating must not act on an old catalog, so one that came from the cache counts
  // as a failure here, with the load's warning as the error text. list_command calls
  // fetch_catalog_job directly and so does without this rule.
  if (load.from_cache) return fail(load.warning.value_or("the update server is not reachable"));
  // The move is spelled out because a plain return of a member would copy the whole catalog.
  return std::move(load.catalog);
}

}  // namespace kvx
