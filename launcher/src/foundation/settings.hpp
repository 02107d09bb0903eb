// settings.json: every choice the user makes, read by each face at start and
// written back whole by the window whenever the user changes something.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/src/error.hpp"
#include "core/src/clock_time.hpp"
#include "core/src/datetime.hpp"
#include "core/src/i18n.hpp"
#include "core/src/json.hpp"
#include "launcher/src/foundation/paths.hpp"

namespace kvx {

enum class ViewMode { Grid = 0, List = 1 };
enum class SortMode { NameAsc = 0, NameDesc = 1, RecentlyUpdated = 2 };
enum class Theme { Dark = 0, Light = 1, System = 2 };

// The layout version written by this program. Files below it are upgraded
// once at load.
inline constexpr uint32_t kSettingsVersion = 2;

// The saved choices for one Docker or Python app.
struct PackageLocal {
  std::string server_url{};  // the user's server that runs the app
  bool insecure = false;     // accept a self-signed certificate from it
  std::optional<std::string> version{};
  std::string dir{};      // project folder on the server
  std::string variant{};  // id of the chosen Docker variant
  std::optional<uint64_t> portainer_endpoint{};
  std::optional<uint64_t> portainer_stack{};
  bool checks_pc = false;  // "Check this PC"

  friend bool operator==(const PackageLocal&, const PackageLocal&) = default;
};

// The connection to the user's Portainer. `api_key` is kept in its protected
// form exactly as the settings dialog put it there.
struct PortainerSettings {
  std::string url{};
  std::string api_key{};
  bool insecure = false;

  friend bool operator==(const PortainerSettings&, const PortainerSettings&) = default;
};

// The interface scale (`ui_scale`) is kept between these.
inline constexpr float kMinUiScale = 0.8f;
inline constexpr float kMaxUiScale = 1.6f;

// The whole file; members in the order they are written. A new record holds
// every default, with the current layout version.
struct Settings {
  uint32_t settings_version = kSettingsVersion;
  Language language = Language::Auto;
  bool auto_update = false;
  bool include_beta = false;
  bool close_after_launch = false;
  bool start_with_windows = false;
  ViewMode view = ViewMode::Grid;
  SortMode sort = SortMode::NameAsc;
  std::vector<std::string> hidden_apps{};
  bool install_prompt_dismissed = false;
  bool tray_hint_shown = false;
  std::vector<std::string> beta_apps{};
  std::optional<std::string> auto_update_time{};  // "H:MM" local time, as typed
  bool warn_services = true;
  std::vector<std::string> watch{};
  Theme theme = Theme::Dark;
  float ui_scale = 1.0f;
  std::optional<DateTime> news_seen{};
  std::vector<std::string> news_dismissed{};
  std::map<std::string, PackageLocal> packages{};  // by app id
  PortainerSettings portainer{};
  bool count_downloads = true;

  friend bool operator==(const Settings&, const Settings&) = default;
};

// <data folder>/settings.json
std::filesystem::path settings_path(const Paths& paths);

// The settings of the data folder; never fails. A file that cannot be read
// gives the defaults silently; one that cannot be parsed gives the defaults
// and a warning in the log (and stays until the next save replaces it). A
// file of an older layout is upgraded (automatic updates turned off) and
// written back at once; a failure of that write is ignored.
Settings load_settings(const Paths& paths);

// For the notification-area helper, which must tell a broken file from a
// missing one: none when there is no file; errors "cannot read
// settings.json" (with the system's error as cause) and "settings.json is
// invalid" (with the reader's error as cause). Upgrades in memory only.
Result<std::optional<Settings>> load_settings_strict(const Paths& paths);

// Writes the whole record to settings.json, replacing the file in one step.
// Gives the write's error unchanged. A record that JSON cannot hold (a
// ui_scale that is not a finite number, a text that is not UTF-8) is an
// error and nothing is written.
Status save_settings(const Settings& settings, const Paths& paths);

// Whether beta releases are wanted for an app: all betas, or this app's
// (ids compared byte for byte).
bool wants_beta(const Settings& settings, std::string_view app_id);

// The time of the daily automatic update, when one is set and valid.
std::optional<ClockTime> daily_update_time(const Settings& settings);

// The labels shown for the choices, in the active language. They view
// built-in texts, so they live as long as the program.
std::string_view sort_mode_label(SortMode mode);
std::string_view theme_label(Theme theme);

}  // namespace kvx

namespace kvx::json {
template <>
struct Enum<ViewMode> {
  static constexpr std::array<std::pair<std::string_view, ViewMode>, 2> values = {
      {{"Grid", ViewMode::Grid}, {"List", ViewMode::List}}};
};
// "InstalledFirst" was a sort order of earlier versions; it reads as NameAsc
// and, coming after "NameAsc", is never written.
template <>
struct Enum<SortMode> {
  static constexpr std::array<std::pair<std::string_view, SortMode>, 4> values = {
      {{"NameAsc", SortMode::NameAsc},
       {"NameDesc", SortMode::NameDesc},
       {"RecentlyUpdated", SortMode::RecentlyUpdated},
       {"InstalledFirst", SortMode::NameAsc}}};
};
template <>
struct Enum<Theme> {
  static constexpr std::array<std::pair<std::string_view, Theme>, 3> values = {
      {{"Dark", Theme::Dark}, {"Light", Theme::Light}, {"System", Theme::System}}};
};
template <>
struct Enum<Language> {
  static constexpr std::array<std::pair<std::string_view, Language>, 3> values = {
      {{"Auto", Language::Auto}, {"English", Language::English}, {"German", Language::German}}};
};
}  // namespace kvx::json
