/*
 * Turns settings.json into a Settings record and back, and answers small questions about such a
 * record. Both loaders parse and upgrade in the same way, but load_settings hides failures behind
 * defaults and saves the upgraded record, while load_settings_strict reports failures and leaves
 * the disk alone. Nothing is cached here: each load reads the file again, and a caller's changes
 * last only once save_settings has written the whole record.
 */
#include "launcher/src/foundation/settings.hpp"

#include <algorithm>
#include <system_error>

#include "base/src/files.hpp"
#include "core/src/json_write.hpp"
#include "core/src/logger.hpp"
#include "core/src/texts.hpp"

namespace kvx::json {

// Describes one value of the packages map in Settings. No key is required, so an entry that lacks
// some of them still loads.
template <>
struct Record<PackageLocal> {
  static constexpr std::string_view name = "PackageLocal";
  static constexpr auto fields = std::make_tuple(
      optional("server_url", &PackageLocal::server_url),
      optional("insecure", &PackageLocal::insecure), optional("version", &PackageLocal::version),
      optional("dir", &PackageLocal::dir), optional("variant", &PackageLocal::variant),
      optional("portainer_endpoint", &PackageLocal::portainer_endpoint),
      optional("portainer_stack", &PackageLocal::portainer_stack),
      optional("checks_pc", &PackageLocal::checks_pc));
};

template <>
struct Record<PortainerSettings> {
  static constexpr std::string_view name = "PortainerSettings";
  static constexpr auto fields = std::make_tuple(
      optional("url", &PortainerSettings::url), optional("api_key", &PortainerSettings::api_key),
      optional("insecure", &PortainerSettings::insecure));
};

// A new member of Settings needs a line here too, or it is neither saved nor read back. Making it
// optional lets files written before it still load.
template <>
struct Record<Settings> {
  static constexpr std::string_view name = "Settings";
  static constexpr auto fields = std::make_tuple(
      optional("settings_version", &Settings::settings_version),
      optional("language", &Settings::language), optional("auto_update", &Settings::auto_update),
      optional("include_beta", &Settings::include_beta),
      optional("close_after_launch", &Settings::close_after_launch),
      optional("start_with_windows", &Settings::start_with_windows),
      optional("view", &Settings::view), optional("sort", &Settings::sort),
      optional("hidden_apps", &Settings::hidden_apps),
      optional("install_prompt_dismissed", &Settings::install_prompt_dismissed),
      optional("tray_hint_shown", &Settings::tray_hint_shown),
      optional("beta_apps", &Settings::beta_apps),
      optional("auto_update_time", &Settings::auto_update_time),
      optional("warn_services", &Settings::warn_services), optional("watch", &Settings::watch),
      optional("theme", &Settings::theme), optional("ui_scale", &Settings::ui_scale),
      optional("news_seen", &Settings::news_seen),
      optional("news_dismissed", &Settings::news_dismissed),
      optional("packages", &Settings::packages), optional("portainer", &Settings::portainer),
      optional("count_downloads", &Settings::count_downloads));
};

}  // namespace kvx::json

namespace kvx {
namespace {

constexpr std::string_view kTarget = "kvx_launcher::config";

// A file without `settings_version` predates the key: it counts as layout 0,
// unlike a new record, which has the current layout.
Result<Settings> parse_settings(std::string_view bytes) {
  // The file's keys are laid over this record, so a key that the file lacks keeps the default from
  // here, apart from the version.
  Settings start;
  start.settings_version = 0;
  return json::read_over<Settings>(bytes, std::move(start));
}

// Layouts before 2 could hold automatic updates turned on without the user
// ever having chosen them; they are turned off once.
bool needs_upgrade(const Settings& s) {
  // Layouts 0 and 1 give true. A number above 2 gives false, so it is kept and saved again as it
  // stands.
  return s.settings_version < kSettingsVersion;
}

}  // namespace

std::filesystem::path settings_path(const Paths& paths) {
  return paths.dir / "settings.json";
}

Settings load_settings(const Paths& paths) {
  auto bytes = read_file(settings_path(paths));
  if (!bytes) return Settings{};
  auto parsed = parse_settings(*bytes);
  if (!parsed) {
    log_warn(kTarget, "settings.json is invalid, using defaults: {}", parsed.error().message());
    return Settings{};
  }
  Settings s = std::move(*parsed);
  if (needs_upgrade(s)) {
    // Both members change together: with the version now current, automatic updates that the user
    // turns on later survive the next load.
    s.auto_update = false;
    s.settings_version = kSettingsVersion;
    // A failed write leaves the old file; the upgrade simply happens again
    // at the next load.
    (void)save_settings(s, paths);
  }
  return s;
}

Result<std::optional<Settings>> load_settings_strict(const Paths& paths) {
  const auto path = settings_path(paths);
  auto bytes = read_file(path);
  if (!bytes) {
    std::error_code ec;
    // symlink_status does not follow a link, so a link that points nowhere counts as a file that
    // cannot be read, not as a missing one. The type is tested rather than ec, which may also be
    // set when the file is missing.
    auto status = std::filesystem::symlink_status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found) return std::optional<Settings>();
    const Error& e = bytes.error();
    // When the read error has a cause, only that cause is kept, and the new context takes the
    // place of the outer message.
    return fail(Error(e.cause() ? *e.cause() : e).context("cannot read settings.json"));
  }
  auto parsed = parse_settings(*bytes);
  if (!parsed) return fail(std::move(parsed).error().context("settings.json is invalid"));
  Settings s = std::move(*parsed);
  if (needs_upgrade(s)) {
    s.auto_update = false;
    s.settings_version = kSettingsVersion;
  }
  return std::optional<Settings>(std::move(s));
}

Status save_settings(const Settings& settings, const Paths& paths) {
  std::string text = KVX_TRY(json::write_document(settings));
  return write_file_atomic(settings_path(paths), text);
}

// While include_beta is on, the list makes no difference; it decides only when the switch is off.
bool wants_beta(const Settings& settings, std::string_view app_id) {
  if (settings.include_beta) return true;
  return std::find(settings.beta_apps.begin(), settings.beta_apps.end(), app_id) !=
         settings.beta_apps.end();
}

// The time is given even while auto_update is off, so it does not tell whether a run will start;
// schedule_due tests both.
std::optional<ClockTime> daily_update_time(const Settings& settings) {
  if (!settings.auto_update_time) return std::nullopt;
  return parse_clock_time(*settings.auto_update_time);
}

std::string_view sort_mode_label(SortMode mode) {
  switch (mode) {
    case SortMode::NameAsc:
      return tr("Name (A–Z)");
    case SortMode::NameDesc:
      return tr("Name (Z–A)");
    case SortMode::RecentlyUpdated:
      return tr("Recently updated");
  }
  // Reached only by a value that is none of the enumerators, which gets an empty label.
  return {};
}

std::string_view theme_label(Theme theme) {
  switch (theme) {
    case Theme::Dark:
      return tr("Dark");
    case Theme::Light:
      return tr("Light");
    case Theme::System:
      return tr("Like Windows");
  }
  return {};
}

}  // namespace kvx
