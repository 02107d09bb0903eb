// Uninstalling an app through the uninstaller that its "Installed apps"
// entry names, and forgetting its record.
#include <thread>

#include "base/src/path_text.hpp"
#include "base/src/utf8.hpp"
#include "core/src/catalog_query.hpp"
#include "core/src/logger.hpp"
#include "core/src/texts.hpp"
#include "launcher/src/engine/engine.hpp"
#include "launcher/src/engine/running_apps.hpp"

namespace kvx {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEngineTarget = "kvx_launcher::engine";
// Windows Installer's "this product is not installed": already gone.
constexpr uint32_t kProductNotInstalled = 1605;
// The program that Windows Installer commands name; on this system the first
// program of that name on PATH.
constexpr std::string_view kMsiexec = "msiexec.exe";

// A record that is managed but has no registry key, folder or program gives nothing to locate the
// app by. uninstall_app treats it apart: it may search by similar name, and a miss is then
// reported as an error instead of as an app that has already gone.
bool is_bare(const InstalledApp& record) {
  return record.managed && !record.reg_key && !record.install_dir && !record.exe;
}

void report(const EngineContext& context, InstallProgress progress) {
  if (context.progress) context.progress(progress);
}

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
}

Result<uint32_t> run_uninstaller(const EngineContext& context, const fs::path& program,
                                 std::string_view arguments,
                                 const std::function<bool()>& entry_gone) {
  // A starter set in the context takes the place of the real process run and gets the same
  // command, cancel flag, gone check and time limits.
  if (context.starter.run_uninstaller)
    return context.starter.run_uninstaller(program, arguments, context.cancel, entry_gone,
                                           context.timings.uninstaller);
  return run_and_wait_for_tree(program, arguments, context.cancel, entry_gone,
                               context.timings.uninstaller);
}

}  // namespace

// An id without a record counts as success and the state file is not written. Otherwise the held
// lock is handed to save together with the changed state.
Status forget_app(const Paths& paths, SharedState& state, std::string_view app_id) {
  auto guard = state.lock();
  if (guard->apps.erase(std::string(app_id)) == 0) return {};
  return state.save(std::move(guard), paths);
}

Status uninstall_app(const EngineContext& context, const AppEntry& app, bool silent) {
  report(context, {0, 0, InstallStage::Uninstalling});

  std::optional<InstalledApp> record;
  {
    // The record is copied out so that the lock ends with this block. The uninstaller can run for
    // minutes, and forget_app takes the same lock again later.
    auto guard = context.state.lock();
    if (auto it = guard->apps.find(app.id); it != guard->apps.end()) record = it->second;
  }
  KVX_TRY(check_app_running(app, record ? &*record : nullptr));
  BusyMarker busy = write_busy_marker(context.paths);

  std::vector<UninstallEntry> entries = scan_uninstall_entries();
  std::optional<UninstallEntry> entry =
      pick_installed_entry(entries, app, record ? record->reg_key : std::nullopt);
  // The looser name search is tried for bare records only, since a record with a key, folder or
  // program should have led to a firmer match.
  if (!entry && record && is_bare(*record)) entry = find_entry_by_similar_name(entries, app);

  if (!entry) {
    // The record is dropped before the outcome is chosen, so even the error below leaves no record
    // behind.
    KVX_TRY(forget_app(context.paths, context.state, app.id));
    if (record && !is_bare(*record)) {
      log_info(kEngineTarget, "{} is not registered in Windows Installed apps any more", app.id);
      return {};
    }
    return fail(
        tr_fmt("{} was not found in Windows \"Installed apps\" – nothing was uninstalled. If it is "
               "still installed, remove it in Windows Settings → Apps.",
               app.name));
  }

  // The quiet command when asked for and there is one, else the ordinary
  // one, else the quiet one after all.
  const bool quiet = (silent && entry->quiet_uninstall_string) || !entry->uninstall_string;
  // With silent false and only a quiet command present, quiet is still true and that command is
  // used. The command is empty only when the entry has neither.
  std::optional<std::string> command =
      quiet ? entry->quiet_uninstall_string : entry->uninstall_string;
  if (!command)
    return fail(tr_fmt("{} has no uninstaller – remove it in Windows Settings → Apps", app.name));

  auto [program, arguments] = split_command(*command);
  if (ascii_lower(program).ends_with(kMsiexec)) {
    // An install-or-repair command of the product becomes its removal.
    replace_all(arguments, "/I{", "/X{");
    replace_all(arguments, "/i{", "/X{");
    // The search for "/q" also finds "/qn" and "/quiet", so a command that already sets its own
    // interface level gets no second switch.
    std::string lower = ascii_lower(arguments);
    if (silent && lower.find("/passive") == std::string::npos &&
        lower.find("/q") == std::string::npos)
      arguments += " /passive /norestart";
    // A Windows folder in front of it means nothing here.
    if (program.find('/') == std::string::npos) program = std::string(kMsiexec);
  }

  log_info(kEngineTarget, "uninstalling {} ('{}', {}): {} {}", app.id, entry->display_name,
           entry->reg_key, program, arguments);
  const std::string reg_key = entry->reg_key;
  auto entry_gone = [&reg_key] { return !read_entry_by_reg_key(reg_key).has_value(); };
  uint32_t exit_code =
      KVX_TRY(run_uninstaller(context, path_from_utf8(program), arguments, entry_gone));
  // The "not installed" code skips the check because it means the goal is already reached; the
  // wait below still has to see the entry disappear.
  if (exit_code != kProductNotInstalled) KVX_TRY(check_installer_exit_code(exit_code, app.name));

  // An uninstaller may return before its entry is removed, so the entry is polled until the
  // deadline. The entry is looked at before the clock, so one that has already gone succeeds even
  // with a zero deadline.
  const auto deadline = std::chrono::steady_clock::now() + context.timings.entry_deadline;
  while (!entry_gone()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return fail(tr_fmt(
          "{} is still installed – the uninstaller was cancelled or is still running", app.name));
    KVX_TRY(check_cancelled(context.cancel));
    std::this_thread::sleep_for(context.timings.entry_poll);
  }

  log_info(kEngineTarget, "{} uninstalled (exit code {})", app.id, exit_code);
  return forget_app(context.paths, context.state, app.id);
}

}  // namespace kvx
