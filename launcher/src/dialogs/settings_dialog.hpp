// The settings dialog: language, look and size, automatic updates, betas,
// autostart, behaviour, the Portainer connection with its test, hidden apps
// and the program's own facts. It edits a copy of the settings (SettingsForm,
// in dialog_state.hpp); "Save" hands the edited record to the window as
// ApplySettings, which applies and saves it. Nothing changes before that.
//
// The decisions are plain functions of the form so that tests can call them;
// settings_dialog draws them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/error.hpp"
#include "launcher/src/controller/dialog_state.hpp"
#include "launcher/src/foundation/settings.hpp"
#include "ui/src/pending.hpp"

namespace kvx {

struct LauncherApp;
struct UiAction;

// The sizes offered by the size box.
inline constexpr float kScaleChoices[] = {0.9f, 1.0f, 1.1f, 1.25f, 1.5f};

// Valid unless automatic updates and "Daily at" are on and the time field
// does not hold a daily time.
bool settings_form_valid(const SettingsForm& form);

// The record "Save" sends: the window's settings as they are now (`current`)
// with the keys the dialog edits taken from the form: the daily time written
// as HH:MM (none unless "Daily at" holds a valid time), the Portainer address
// trimmed without trailing '/', the access token protected, the size kept
// within 0.8 … 1.6. Keys the window changed meanwhile (a Python scan's
// package versions) are not undone by the dialog's older copy.
//
// An access token that cannot be protected is an error: nothing may be
// saved then, so the token is neither lost nor written readable. A field left
// empty because the stored token could not be read keeps the stored token.
Result<Settings> settings_to_save(const SettingsForm& form, const Settings& current);

// "Test connection" is enabled: an address and a token are entered and no
// test runs.
bool connection_test_enabled(const SettingsForm& form);
// What the connection test connects with: the address trimmed (trailing '/'
// are the client's business), the token trimmed and protected.
Result<PortainerSettings> connection_test_settings(const SettingsForm& form);
// Starts the test (clears the last result); a token that cannot be
// protected becomes the result at once and no test runs.
void start_connection_test(SettingsForm& form, RepaintRequest repaint);
// Takes a finished test's result into `test_result`.
void collect_connection_test(SettingsForm& form);

// A plain http:// Portainer address: accepted, but the access token would
// travel unencrypted, which the dialog says next to the address.
bool portainer_address_unencrypted(std::string_view url);
// The warning shown under such an address, in this dialog and wherever a
// Portainer connection is used.
std::string_view portainer_unencrypted_warning();

// "125 %" for 1.25.
std::string scale_label(float scale);
// The hint under the update choice; none for "Right away".
std::optional<std::string_view> updates_hint(bool auto_update, bool daily);
// The hint under "Start with Windows (notification area)".
std::string_view autostart_hint(bool installed_copy);
// The display names of the apps that get betas, joined by ", ".
std::string beta_apps_names(const LauncherApp& app, const std::vector<std::string>& ids);
// "Signing key: …" with the fingerprints of the trusted keys; none without
// a worker.
std::optional<std::string> signing_key_line(const LauncherApp& app);

// One frame of the dialog; false once Save or Cancel was clicked.
bool settings_dialog(const LauncherApp& app, SettingsForm& form, std::vector<UiAction>& actions);

}  // namespace kvx
