// What the package dialog of Docker and Python apps and the Android dialog
// share: the header row with the app's tile and status chips, writing the
// user's choices back into the app's saved PackageLocal record, reloading
// the Portainer stacks, finding the Docker part of a release, and the small
// labels, form rows and framed commands that every section of the package
// dialog draws. A new dialog's state is made in package_state.hpp.
//
// UI thread only; the jobs started here get copies of what they need.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/catalog.hpp"
#include "core/src/releases.hpp"
#include "core/src/version.hpp"
#include "launcher/src/controller/actions.hpp"
#include "launcher/src/controller/launcher_app.hpp"
#include "launcher/src/controller/package_state.hpp"
#include "launcher/src/foundation/settings.hpp"
#include "ui/src/pending.hpp"

namespace kvx {

// Forgets the loaded stacks and starts loading those of the chosen
// environment; nothing while no environment is chosen.
void reload_stacks(const LauncherApp& app, PackageDialogState& state);

// The Docker part of the release with that version: from the app's channel
// pointer of that exact version, else from the app's loaded release list;
// none while the list is not loaded (or its loading failed).
std::optional<DockerRelease> docker_release_for_version(const LauncherApp& app,
                                                        const AppEntry& entry,
                                                        const Version& version);

// The header row of the package and Android dialogs: the app's 64-point
// tile, its name, its summary in the language in use and its status chips.
void package_dialog_header(const LauncherApp& app, ViewCache& cache, const AppEntry& entry);

// The app's saved record as this frame leaves it: the record of the last
// SavePackage for the app in `actions`, else the window's saved record, else
// the default record.
PackageLocal package_record_now(const LauncherApp& app, const std::vector<UiAction>& actions,
                                std::string_view app_id);

// Changes a copy of that record and pushes SavePackage with it; the window
// then keeps it (inserting the record when there was none) and saves the
// settings only when the record changed. True when it changed.
bool save_package_local(const LauncherApp& app, std::vector<UiAction>& actions,
                        std::string_view app_id, const std::function<void(PackageLocal&)>& change);

// A variant's name and description in the language in use (the other
// language's text when that one is blank), trimmed.
std::string variant_display_name(const DockerVariant& variant, bool german);
std::string variant_description(const DockerVariant& variant, bool german);

// A downloaded file as the forms and the commands read it: UTF-8 with
// invalid bytes replaced, every CR LF made LF.
std::string downloaded_text(std::string_view bytes);

// ---- Drawing pieces of the package dialog's sections -----------------------

// The footer of the package and Android dialogs: "Close", and "Release
// notes", "GitHub" and "Website" where the app has them. False once the
// dialog closes ("Close", or "Release notes", which opens its own dialog).
bool package_footer(const AppEntry& entry, std::vector<UiAction>& actions);

// Notes and explanations: 12, wrapping, in the faint text colour.
void muted_label(std::string_view text);
// Error texts: 12.5, wrapping, #AC3131 / #EF4444.
void error_label(std::string_view text);
// Warnings: 12.5, wrapping, #B0771A / #F5A524.
void warning_label(std::string_view text);
// The label in front of a field, in a cell 190 wide and 24 high at the start
// of the row; the field follows on the same line.
void form_label(std::string_view text);
// Starts a line that explains a field: 198 points of space so that it
// stands under the fields.
void under_field_indent();
// A text in the button style, then 12 points apart a suffix in the
// monospace font at 11.5 in the faint colour (the variant combo's entries).
// True when the row was clicked.
bool text_with_mono_suffix(std::string_view text, std::string_view suffix, bool selected);
// A shell command in a framed box with its copy button; true when the copy
// button was clicked in this frame (the command is then on the clipboard).
bool code_frame(std::string_view command, std::string_view key);

}  // namespace kvx
