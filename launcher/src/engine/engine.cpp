// The engine's shared pieces (progress, busy.txt, exit codes, entry scores,
// the app's program) and its smaller operations: reconciliation, launching
// an app and running Docker. Installing is in engine_install.cpp,
// uninstalling in engine_uninstall.cpp.
#include "launcher/src/engine/engine.hpp"

#include <algorithm>
#include <system_error>

#include "base/src/files.hpp"
#include "base/src/path_text.hpp"
#include "base/src/utf8.hpp"
#include "core/src/catalog_query.hpp"
#include "core/src/datetime.hpp"
#include "core/src/logger.hpp"
#include "core/src/paths_check.hpp"
#include "core/src/texts.hpp"
#include "sys/src/registry.hpp"

namespace kvx {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEngineTarget = "kvx_launcher::engine";
// A start time in busy.txt younger than this means an install is under way.
constexpr int64_t kBusyFreshSeconds = 7200;

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// The same path, component by component; absent equals only absent.
bool same_path(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return a.has_value() == b.has_value();
  return path_from_utf8(*a) == path_from_utf8(*b);
}

std::optional<std::string> path_text(const std::optional<fs::path>& path) {
  if (!path) return std::nullopt;
  return path_to_utf8(*path);
}

// A record of an install whose entry was never found: nothing ties it to an
// entry, so only a similar name can.
bool is_bare(const InstalledApp& record) {
  return record.managed && !record.reg_key && !record.install_dir && !record.exe;
}

// Whether every Uninstall key could be read (a key that does not exist is
// read as empty).
bool uninstall_keys_readable() {
  const std::pair<sys::RegRoot, std::string_view> keys[] = {
      {sys::RegRoot::CurrentUser, kUninstallPath},
      {sys::RegRoot::LocalMachine, kUninstallPath},
      {sys::RegRoot::LocalMachine, kUninstallPath32},
  };
  return std::all_of(std::begin(keys), std::end(keys), [](const auto& key) {
    return sys::open_key(key.first, key.second).has_value();
  });
}

}  // namespace

// ---- Context and progress -------------------------------------------------

std::string_view install_stage_text(InstallStage stage) {
  switch (stage) {
    case InstallStage::Preparing:
      return "Preparing";
    case InstallStage::Downloading:
      return "Downloading";
    case InstallStage::Verifying:
      return "Verifying";
    case InstallStage::Installing:
      return "Installing";
    case InstallStage::Uninstalling:
      return "Uninstalling";
  }
  return "Preparing";
}

std::optional<float> InstallProgress::fraction() const {
  if (total == 0) return std::nullopt;
  return std::min(1.0f, static_cast<float>(static_cast<double>(done) / static_cast<double>(total)));
}

// ---- Busy marker ----------------------------------------------------------

BusyMarker::~BusyMarker() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove(path_, ec);
}

BusyMarker write_busy_marker(const Paths& paths) {
  fs::path path = busy_marker_path(paths);
  // "2025-03-01T12:00:05.123456700+00:00": the UTC time with the offset
  // written out.
  std::string text = to_rfc3339(DateTime::now());
  if (!text.empty() && text.back() == 'Z') text.replace(text.size() - 1, 1, "+00:00");
  (void)write_file_atomic(path, text);
  return BusyMarker(std::move(path));
}

bool busy_marker_fresh(const Paths& paths) {
  auto text = read_file(busy_marker_path(paths));
  if (!text) return false;
  auto started = parse_date_time(trim_unicode(*text));
  if (!started) return false;
  // Whole seconds since the start, cut toward zero. The file may hold any
  // year, whose distance in nanoseconds would not fit in 64 bits, so the
  // seconds are compared as seconds.
  DateTime now = DateTime::now();
  int64_t seconds = now.seconds - started->seconds;
  const int64_t nanos = static_cast<int64_t>(now.nanos) - static_cast<int64_t>(started->nanos);
  if (seconds > 0 && nanos < 0) seconds -= 1;
  if (seconds < 0 && nanos > 0) seconds += 1;
  return seconds < kBusyFreshSeconds;
}

// ---- Exit codes, entries and programs -------------------------------------

Result<bool> check_installer_exit_code(uint32_t exit_code, std::string_view app_name) {
  switch (exit_code) {
    case 0:
      return false;
    case 1641:  // the installer started a restart
    case 3010:  // a restart is needed to finish
      return true;
    case 1223:  // the elevation prompt was refused
    case 1602:  // the user cancelled the installer
      return fail(Error::typed(Cancelled{}));
    case 1618:
      return fail(std::string(tr("another installation is running – try again in a moment")));
    default:
      return fail(tr_fmt("the installer of {} failed (exit code {})", std::string(app_name),
                         std::to_string(exit_code)));
  }
}

EntryScore score_uninstall_entry(const AppEntry& app, const UninstallEntry& entry) {
  std::string a = strip_version_tokens(entry.display_name);
  std::string b = strip_version_tokens(app_display_name(app));
  size_t shared = 0;
  size_t pa = 0, pb = 0;
  while (pa < a.size() && pb < b.size()) {
    if (decode_utf8(a, pa) != decode_utf8(b, pb)) break;
    ++shared;
  }
  return {score_entry_for_app(app, entry), shared, &entry};
}

std::optional<fs::path> resolve_app_program(const UninstallEntry& entry,
                                            std::string_view program_name) {
  std::string_view name = trim_unicode(program_name);
  if (!name.empty() && entry.install_location) {
    fs::path program = join_relative_path(*entry.install_location, name);
    if (path_exists(program)) return program;
  }
  if (entry.display_icon && path_exists(*entry.display_icon)) return *entry.display_icon;
  return std::nullopt;
}

// ---- Reconciliation -------------------------------------------------------

void reconcile_installed_apps(const std::vector<AppEntry>& apps, SharedState& state,
                              const Paths& paths) {
  // A registry that could not be read (or shows nothing at all) says
  // nothing about whether an app was removed: forgetting its record would
  // lose the app for good, so such a pass only adds and updates.
  const bool readable_before = uninstall_keys_readable();
  const std::vector<UninstallEntry> entries = scan_uninstall_entries();
  const std::vector<KeyedEntry> keyed = key_entries(entries);
  const bool complete = readable_before && uninstall_keys_readable() && !entries.empty();

  auto guard = state.lock();
  bool changed = false;
  for (const AppEntry& app : apps) {
    if (app.kind == AppKind::Launcher) continue;
    auto it = guard->apps.find(app.id);
    InstalledApp* record = it == guard->apps.end() ? nullptr : &it->second;

    std::optional<UninstallEntry> entry =
        pick_installed_entry(keyed, app, record ? record->reg_key : std::nullopt);
    if (!entry && record && is_bare(*record)) {
      entry = find_entry_by_similar_name(entries, app);
      if (entry)
        log_info(kEngineTarget, "{} found in Installed apps under a similar name: '{}' ({})",
                 app.id, entry->display_name, entry->reg_key);
    }

    if (!entry) {
      if (record && !is_bare(*record)) {
        if (complete) {
          guard->apps.erase(it);
          changed = true;
        } else {
          log_warn(kEngineTarget, "{} kept: the Installed apps entries could not all be read",
                   app.id);
        }
      }
      continue;
    }

    std::optional<std::string> program =
        path_text(resolve_app_program(*entry, app.install.executable));
    if (!record) {
      InstalledApp added;
      added.id = app.id;
      added.name = app.name;
      added.version = entry->display_version.value_or(Version{});
      added.channel = Channel::Stable;
      added.install_dir = path_text(entry->install_location);
      added.exe = program;
      added.installed_at = added.updated_at = DateTime::now();
      added.pinned = false;
      added.managed = false;
      added.reg_key = entry->reg_key;
      guard->apps.emplace(app.id, std::move(added));
      changed = true;
      continue;
    }

    if (entry->display_version && *entry->display_version != record->version &&
        (*entry->display_version > record->version || !record->managed)) {
      record->version = *entry->display_version;
      changed = true;
    }
    std::optional<std::string> location = path_text(entry->install_location);
    if (!same_path(record->install_dir, location)) {
      record->install_dir = location;
      changed = true;
    }
    if (!same_path(record->exe, program)) {
      record->exe = program;
      changed = true;
    }
    if (record->reg_key != entry->reg_key) {
      record->reg_key = entry->reg_key;
      changed = true;
    }
  }
  // The save logs its own failure; the record in memory keeps the changes.
  if (changed) (void)state.save(std::move(guard), paths);
}

// ---- Launch ---------------------------------------------------------------

Result<sys::LaunchedProcess> launch_app(const InstalledApp& record) {
  if (!record.exe)
    return fail(tr_fmt("the program of {} is unknown – set \"Program to start\" in KVX Control",
                       record.name));
  const fs::path exe = path_from_utf8(*record.exe);
  if (!path_exists(exe)) return fail(tr_fmt("{} is missing – reinstall the app", *record.exe));
  auto started = sys::launch_program(exe, exe.parent_path());
  // The German table has no row of its own for this text.
  if (!started)
    return fail(std::move(started).error().context(fmt::format("cannot start {}", *record.exe)));
  return std::move(*started);
}

// ---- Docker ---------------------------------------------------------------

Result<std::string> run_docker(const fs::path& folder, const std::vector<std::string>& args) {
  auto run = sys::run_in_folder("docker", args, folder);
  if (!run) return fail(std::move(run).error().context("docker cannot be started"));
  std::string output = lossy_utf8(run->out) + lossy_utf8(run->err);
  if (run->exit_code == 0) return output;

  std::vector<std::string> last = output_lines(output, 6);
  std::reverse(last.begin(), last.end());
  std::string joined_args;
  for (const auto& a : args) {
    if (!joined_args.empty()) joined_args += ' ';
    joined_args += a;
  }
  std::string joined_lines;
  for (const auto& line : last) {
    if (!joined_lines.empty()) joined_lines += '\n';
    joined_lines += line;
  }
  return failf("docker {}: {}", joined_args, joined_lines);
}

std::vector<std::string> output_lines(std::string_view text, size_t n) {
  // Line starts and ends, so that only the wanted lines are copied.
  std::vector<std::string_view> all;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      all.push_back(text.substr(pos));
      break;
    }
    std::string_view line = text.substr(pos, nl - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    all.push_back(line);
    pos = nl + 1;
  }
  std::vector<std::string> lines;
  for (auto it = all.rbegin(); it != all.rend() && lines.size() < n; ++it) lines.emplace_back(*it);
  return lines;
}

}  // namespace kvx
