/*
 * Compares a freshly fetched catalog with what is installed and lists the updates that are due.
 * The catalog must first pass the revision check against the saved state; then each app is matched
 * with its saved record and its uninstall entry, while the launcher is measured against the
 * running program instead. The watch list is answered last, from the same catalog.
 */
#include "launcher/src/repo/refresh.hpp"

#include <algorithm>
#include <optional>

#include "core/src/catalog_query.hpp"
#include "core/src/crypto.hpp"
#include "launcher/src/engine/platform.hpp"
#include "launcher/src/foundation/config.hpp"
#include "launcher/src/foundation/state.hpp"
#include "launcher/src/foundation/version.hpp"
#include "launcher/src/net/repo.hpp"
#include "launcher/src/repo/updates.hpp"
#include "sys/src/process.hpp"

namespace kvx {
namespace {

// The SHA-256 of the running program file, computed on first use and kept
// for the life of the process; none when the file cannot be read.
const std::optional<std::string>& running_exe_sha256() {
  // A failure is kept too: if the file cannot be read the first time, later calls return none
  // without trying again.
  static const std::optional<std::string> digest = []() -> std::optional<std::string> {
    const std::filesystem::path exe = sys::current_exe_path();
    if (exe.empty()) return std::nullopt;
    auto file = sha256_file(exe);
    if (!file) return std::nullopt;
    return file->sha256;
  }();
  return digest;
}

// Hex digests may differ in letter case, so "AB12" equals "ab12". Texts of different length are
// unequal, because `std::equal` is given both ends.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// The launcher's own newest release, when it is newer than this program and
// not the very file that runs.
std::optional<Version> launcher_update(const AppEntry& app, const Settings& settings) {
  auto newest = newest_channel_pointer(app, wants_beta(settings, app.id));
  if (!newest) return std::nullopt;
  const ChannelPointer& pointer = *newest->pointer;
  static const Version running = *parse_version(launcher_version());
  // An equal version is no update either, and leaving here spares hashing the program file.
  if (!(pointer.version > running)) return std::nullopt;
  // Without a digest of the running file the update is still reported.
  if (pointer.installer) {
    const auto& digest = running_exe_sha256();
    if (digest && equal_ignoring_ascii_case(*digest, pointer.installer->sha256))
      return std::nullopt;
  }
  return pointer.version;
}

}  // namespace

Result<HeadlessRefresh> refresh_catalog_headless(const Paths& paths, const Settings& settings) {
  BuildConfig config = KVX_TRY(load_build_config());
  Repo repo = KVX_TRY(open_repo(std::move(config)));
  FetchedCatalog fetched = KVX_TRY(fetch_catalog(repo));
  const Catalog& catalog = fetched.catalog;
  const State state = load_state(paths);
  // An equal revision passes: with 8 recorded, 8 is accepted and 7 is refused.
  if (catalog.revision < state.catalog_revision)
    return failf("the server returned an outdated catalog (revision {} < {})", catalog.revision,
                 state.catalog_revision);

  HeadlessRefresh out;
  // One scan serves every app: the entries do not change while this runs.
  const std::vector<UninstallEntry> entries = scan_uninstall_entries();
  const std::vector<KeyedEntry> keyed = key_entries(entries);
  for (const AppEntry& app : catalog.apps) {
    // The launcher skips the record and uninstall lookup below, since its version is that of the
    // running process.
    if (app.kind == AppKind::Launcher) {
      if (auto version = launcher_update(app, settings))
        out.updates.push_back({"KVX Launcher", *version});
      continue;
    }
    // An app without a record is not skipped: `installed` is then null and the entry is looked for
    // without a registry key.
    auto record = state.apps.find(app.id);
    const InstalledApp* installed = record == state.apps.end() ? nullptr : &record->second;
    auto entry = pick_installed_entry(keyed, app, installed ? installed->reg_key : std::nullopt);
    const std::optional<Version> listed = entry ? entry->display_version : std::nullopt;
    if (auto due = due_update(app, installed, listed, settings, UpdateRules{.skip_hidden = true}))
      out.updates.push_back({app.name, due->pointer->version});
  }
  out.now_available = newly_available_apps(settings.watch, catalog);
  return out;
}

Result<std::vector<AvailableUpdate>> list_available_updates(const Paths& paths,
                                                            const Settings& settings) {
  // Does the whole refresh, watch list included, and keeps only the updates.
  HeadlessRefresh refresh = KVX_TRY(refresh_catalog_headless(paths, settings));
  return std::move(refresh.updates);
}

std::vector<std::pair<std::string, std::string>> newly_available_apps(
    const std::vector<std::string>& watch, const Catalog& catalog) {
  std::vector<std::pair<std::string, std::string>> out;
  // An id listed twice in `watch` is also returned twice.
  for (const std::string& id : watch) {
    const AppEntry* app = find_windows_app(catalog, id);
    if (!app) app = find_package_app(catalog, id);
    if (!app) app = find_android_app(catalog, id);
    if (!app) continue;
    // `true` stands where `launcher_update` passes the user's beta choice, so a beta release
    // counts here whatever the settings say.
    const bool available = app->kind == AppKind::Play
                               ? app->android.has_value()
                               : newest_channel_pointer(*app, true).has_value();
    if (available) out.emplace_back(app->id, app->name);
  }
  return out;
}

}  // namespace kvx
