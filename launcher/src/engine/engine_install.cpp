// Installing and updating an app from its signed release, and replacing the
// launcher's own executable with a newer release.
#include <atomic>
#include <thread>
#include <tuple>

#include "base/src/path_text.hpp"
#include "base/src/utf8.hpp"
#include "core/src/catalog_query.hpp"
#include "core/src/crypto.hpp"
#include "core/src/logger.hpp"
#include "core/src/texts.hpp"
#include "core/src/validate.hpp"
#include "launcher/src/engine/engine.hpp"
#include "launcher/src/engine/running_apps.hpp"
#include "launcher/src/net/net.hpp"
#include "launcher/src/net/repo.hpp"
#include "sys/src/process.hpp"

namespace kvx {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEngineTarget = "kvx_launcher::engine";
// On this system the first program of that name on PATH.
constexpr std::string_view kMsiexec = "msiexec.exe";

// An empty sink is skipped because calling an empty std::function would throw.
void report(const EngineContext& context, InstallProgress progress) {
  if (context.progress) context.progress(progress);
}

// The error_code overload keeps a missing or locked file from throwing. The result can be ignored
// because download_installer checks size and SHA-256 again before it reuses a cached file.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// Deletes the app's whole cache folder, so the installers of its other versions go too.
void remove_app_cache(const Paths& paths, std::string_view app_id) {
  std::error_code ec;
  fs::remove_all(installer_cache_dir(paths) / path_from_utf8(app_id), ec);
}

// A path as one argument of a command-line text that is split the way
// Windows programs split theirs: in double quotes, with a quote inside and
// the backslashes before it (or before the closing quote) escaped, so no
// path can end the argument early.
std::string quoted_argument(const std::string& text) {
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : text) {
    // Backslashes are only counted here and written once the next character shows whether they
    // stand before a quote.
    if (c == '\\') {
      ++backslashes;
    } else if (c == '"') {
      // One pending backslash before a quote becomes three: two stand for the backslash itself and
      // the third escapes the quote, which is appended below.
      out.append(backslashes * 2 + 1, '\\');
      backslashes = 0;
    } else {
      out.append(backslashes, '\\');
      backslashes = 0;
    }
    if (c != '\\') out += c;
  }
  // A text ending in one backslash gets two, so the closing quote still ends the argument instead
  // of being read as part of it.
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

Result<uint32_t> run_installer(const EngineContext& context, const fs::path& program,
                               std::string_view arguments) {
  // A starter supplied by the caller replaces both the start and the wait, and its result is
  // passed on as it is.
  if (context.starter.run_installer) return context.starter.run_installer(program, arguments);
  // A running installer is waited for without a time limit and never
  // interrupted, not even by a cancel.
  sys::ChildProcess child = KVX_TRY(start_via_shell(program, arguments));
  return child.wait();
}

// Compares major, minor and patch only. An entry without a version never matches.
bool same_release(const std::optional<Version>& found, const Version& wanted) {
  return found && found->major == wanted.major && found->minor == wanted.minor &&
         found->patch == wanted.patch;
}

// The entry that the installer created or changed: among the new or
// changed entries those of the app's release (or, without a version, of the
// app's name), the best-scored winning (a later one on a tie); else the
// app's entry once it shows the release. When the deadline passes, the
// app's entry whatever its version, else the single new entry, else none.
Result<std::optional<UninstallEntry>> detect_entry(const EngineContext& context,
                                                   const AppEntry& app, const Version& version,
                                                   const std::optional<std::string>& old_key,
                                                   const EntrySnapshot& before) {
  // The steady clock keeps a change of the system time from stretching or cutting the wait.
  const auto deadline = std::chrono::steady_clock::now() + context.timings.entry_deadline;
  for (;;) {
    // Scanned anew on each pass, since an entry may appear some time after the installer has
    // ended. `best` points into this vector, so it is valid for this pass only.
    std::vector<UninstallEntry> fresh = new_installed_entries(before);
    const UninstallEntry* best = nullptr;
    EntryScore best_score;
    for (const auto& entry : fresh) {
      // An entry that shows a different version is dropped even when its name fits. One with the
      // right version stays a candidate whatever its name, which then counts only in the ranking.
      bool candidate = entry.display_version ? same_release(entry.display_version, version)
                                             : score_entry_for_app(app, entry) != 0;
      if (!candidate) continue;
      EntryScore score = score_uninstall_entry(app, entry);
      // The level decides first and the shared length only between equal levels: (2, 3) beats (1,
      // 9). With >=, a second (2, 3) replaces the first.
      if (!best || std::tie(score.level, score.shared_length) >=
                       std::tie(best_score.level, best_score.shared_length)) {
        best = &entry;
        best_score = score;
      }
    }
    if (best) return *best;

    // Covers an installer that left the entry as it was, for example when the same version is
    // installed again: nothing is new or changed, yet the app's entry already shows the release.
    std::optional<UninstallEntry> known = find_installed_entry(app, old_key);
    if (known && same_release(known->display_version, version)) return known;
    // Tested after the scan, so even a deadline of zero gets one full look.
    if (std::chrono::steady_clock::now() >= deadline) {
      if (known) return known;
      // With two or more new entries nothing tells which one belongs to the app, so none is
      // chosen.
      if (fresh.size() == 1) return std::move(fresh.front());
      return std::optional<UninstallEntry>();
    }
    KVX_TRY(check_cancelled(context.cancel));
    std::this_thread::sleep_for(context.timings.entry_poll);
  }
}

}  // namespace

// ---- Getting the installer ------------------------------------------------

Result<fs::path> download_installer(const EngineContext& context, std::string_view app_id,
                                    const Version& version, const InstallerFile& installer) {
  // Comes first because the file name becomes part of the cache path and of the release address
  // below.
  KVX_TRY(validate_installer_file(installer));
  const fs::path path = installer_cache_dir(context.paths) / path_from_utf8(app_id) /
                        path_from_utf8(version.to_string()) / path_from_utf8(installer.file);

  std::error_code ec;
  // An error while looking counts as "not there" and leads to a download.
  if (fs::exists(path, ec)) {
    if (verify_download(path, installer.sha256, installer.size)) return path;
    remove_quietly(path);
  }

  std::vector<std::string> addresses;
  addresses.push_back(release_file_url(context.repo, app_id, version, installer.file));
  addresses.insert(addresses.end(), installer.mirrors.begin(), installer.mirrors.end());
  if (addresses.empty()) return fail("no download address");

  const uint64_t size = installer.size;
  std::optional<Error> last_error;
  for (size_t i = 0; i < addresses.size(); ++i) {
    const std::string& address = addresses[i];
    if (i > 0) log_warn(kEngineTarget, "downloading {} from mirror {}", installer.file, address);
    report(context, {0, size, InstallStage::Downloading});
    // Starts at zero for each address, so the progress begins again with every mirror.
    std::atomic<uint64_t> received{0};
    auto progress = [&](uint64_t increment) {
      uint64_t done = received.fetch_add(increment) + increment;
      // Capped at the expected size: with 110 bytes received of 100 expected, the report says 100
      // of 100.
      report(context, {std::min(done, size), size, InstallStage::Downloading});
    };
    auto downloaded = download_resumable(context.repo.agent, address, path, size, context.cancel,
                                         progress, context.repo.timings);
    if (!downloaded) {
      // A cancel ends the whole operation, while any other failure moves on to the next address.
      if (is_cancelled(downloaded.error())) return fail(std::move(downloaded).error());
      log_warn(kEngineTarget, "download of {} from {} failed: {}", installer.file, address,
               downloaded.error().chain_text());
      last_error = std::move(downloaded).error();
      continue;
    }
    // A total of 1 gives a fraction of 0; a total of 0 would mean that the progress is unknown.
    report(context, {0, 1, InstallStage::Verifying});
    auto verified = verify_download(path, installer.sha256, installer.size);
    if (verified) {
      report_download(context.repo, CounterEvent::Download, app_id, version);
      return path;
    }
    // A damaged file must not stay under the final name. The loop then goes on to the next
    // address, so one bad mirror does not end the download.
    remove_quietly(path);
    last_error = std::move(verified).error().context(
        std::string(tr("the downloaded installer is damaged – please try again")));
  }
  // Reached only after every address has failed. Both failure paths set last_error and the list
  // holds at least the release's address, so there is a value to take.
  return fail(std::move(*last_error));
}

// ---- Installing -----------------------------------------------------------

Result<InstallResult> install_app(const EngineContext& context, const InstallRequest& request) {
  const AppEntry& app = request.app;
  report(context, {0, 0, InstallStage::Preparing});

  // The record is copied so that the lock can be released before the slow steps that follow.
  std::optional<InstalledApp> old;
  {
    auto guard = context.state.lock();
    if (auto it = guard->apps.find(app.id); it != guard->apps.end()) old = it->second;
  }
  KVX_TRY(check_app_running(app, old ? &*old : nullptr));

  const fs::path installer =
      KVX_TRY(download_installer(context, app.id, request.version, request.installer));
  // A cached installer is returned without a look at the flag, so this is the check that stops a
  // cancelled job before the installer starts.
  KVX_TRY(check_cancelled(context.cancel));

  // Lives until the function returns, so busy.txt also covers the search for the entry and the
  // save, and is removed on the error returns as well.
  BusyMarker busy = write_busy_marker(context.paths);
  const bool silent = request.silent || app.install.silent;
  fs::path program;
  std::string arguments;
  // An MSI package is not a program itself, so msiexec gets its path as an argument.
  if (request.installer.kind == InstallerKind::Msi) {
    program = std::string(kMsiexec);
    arguments = "/i " + quoted_argument(path_to_utf8(installer));
    if (silent) arguments += " /passive /norestart";
  } else {
    program = installer;
    if (silent) arguments = std::string(trim_unicode(request.installer.silent_args));
  }
  log_info(kEngineTarget, "running installer of {} {}: {} {}", app.id, request.version.to_string(),
           path_to_utf8(program), arguments);
  report(context, {0, 0, InstallStage::Installing});

  // Must be taken before the installer starts: an entry already in this snapshot would not be seen
  // as new afterwards.
  const EntrySnapshot before = snapshot_installed_entries();
  const uint32_t exit_code = KVX_TRY(run_installer(context, program, arguments));
  // A failure returns here with the old record untouched and the installer still in the cache, so
  // another try need not download it again.
  const bool restart = KVX_TRY(check_installer_exit_code(exit_code, app.name));

  const std::optional<std::string> old_key = old ? old->reg_key : std::nullopt;
  std::optional<UninstallEntry> entry =
      KVX_TRY(detect_entry(context, app, request.version, old_key, before));
  // A missing entry is not an error: the app is still recorded, only without the details that come
  // from the entry.
  if (entry)
    log_info(kEngineTarget, "{} found in Installed apps as '{}' ({})", app.id, entry->display_name,
             entry->reg_key);
  else
    log_warn(kEngineTarget, "{} was installed, but '{}' was not found in Windows Installed apps",
             app.id, app_display_name(app));

  // One time for both fields, so a first install has equal installed and updated times.
  const DateTime now = DateTime::now();
  InstalledApp record;
  record.id = app.id;
  record.name = app.name;
  record.version = request.version;
  record.channel = request.channel;
  record.pinned = request.pinned;
  if (entry) {
    if (entry->install_location) record.install_dir = path_to_utf8(*entry->install_location);
    if (auto exe = resolve_app_program(*entry, app.install.executable))
      record.exe = path_to_utf8(*exe);
    record.reg_key = entry->reg_key;
  } else {
    // Keeps the key known from the earlier record, so a later search can still start from it.
    record.reg_key = old_key;
  }
  record.installed_at = old ? old->installed_at : now;
  record.updated_at = now;
  record.managed = true;
  {
    // The record is stored and saved under one lock, which is handed over to save(). When the save
    // fails, the function returns here: the new record stays in memory, the cache is kept and no
    // install is counted.
    auto guard = context.state.lock();
    guard->apps[app.id] = std::move(record);
    KVX_TRY(context.state.save(std::move(guard), context.paths));
  }

  remove_app_cache(context.paths, app.id);
  log_info(kEngineTarget, "{} {} installed (exit code {})", app.id, request.version.to_string(),
           exit_code);
  report_download(context.repo, CounterEvent::Install, app.id, request.version);
  return InstallResult{restart, entry.has_value()};
}

// ---- Self-update ----------------------------------------------------------

Status self_update(const EngineContext& context, const AppEntry& app, const Version& version,
                   const InstallerFile& installer) {
  fs::path running = sys::current_exe_path();
  if (running.empty())
    return fail(Error("the running executable cannot be found")
                    .context("cannot replace the launcher executable"));
  return self_update(context, app, version, installer, running);
}

// Unlike install_app, this writes no record and no busy.txt; the executable itself is all that
// changes.
Status self_update(const EngineContext& context, const AppEntry& app, const Version& version,
                   const InstallerFile& installer, const fs::path& executable) {
  // Only a program can take the executable's place; a Windows Installer
  // package would leave the launcher unable to start.
  if (installer.kind != InstallerKind::Exe)
    return fail(Error("the new launcher release is not a program (EXE) file")
                    .context("cannot replace the launcher executable"));
  // The file has passed its size and SHA-256 check before the executable is touched.
  const fs::path downloaded = KVX_TRY(download_installer(context, app.id, version, installer));
  report(context, {0, 0, InstallStage::Installing});
  if (auto replaced = sys::replace_executable(downloaded, executable); !replaced)
    return fail(std::move(replaced).error().context("cannot replace the launcher executable"));
  // Only after a successful replacement, so a failed one finds the verified file still in the
  // cache next time.
  remove_app_cache(context.paths, app.id);
  log_info(kEngineTarget, "launcher updated to {}", version.to_string());
  report_download(context.repo, CounterEvent::Install, app.id, version);
  return {};
}

}  // namespace kvx
