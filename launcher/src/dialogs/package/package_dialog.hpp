// The package dialog of Docker and Python apps: each frame it takes the
// results of its background jobs in a fixed order, then draws the header,
// the scrolled body and the footer.
//
// The body is the app's description and screenshots, then for a Docker app
// the choice of version and variant, the settings form built from the
// variant's env files, and the sections "On your server" (commands, ZIP,
// this PC), "Portainer" and "Version in use"; for a Python app the pip and
// pipx commands, "Check this PC" and "Version you use".
//
// The sections live in files of their own; each has its drawing function
// and the function that applies its job's result, which the frame calls.
#pragma once

#include <filesystem>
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

namespace kvx {

// ---- The frame and the first half of the Docker body (package_dialog.cpp) --

// One frame of the dialog; false closes it (the app left the catalog or
// changed its kind, or "Close" was pressed).
bool package_dialog(const LauncherApp& app, ViewCache& cache, PackageDialogState& state,
                    std::vector<UiAction>& actions);

// The env forms of a variant, read from its downloaded files on the files
// job's thread: for each env file the variant lists and the download holds,
// the template, its variables and their values (from the file of that name
// in `local_folder` on this PC, else the default, else for an empty secret a
// random password). Slow for long templates, so never called in a frame.
PreparedFiles prepare_files(std::vector<DownloadedFile> files, const DockerVariant& variant,
                            const std::filesystem::path& local_folder);

// Where each row of a form goes (see EnvFormRows).
EnvFormRows env_form_rows(const std::vector<EnvVariable>& variables);

// The files job's result taken in a frame: the prepared env forms of the
// chosen variant become the dialog's forms (or the error is kept). Costs no
// more for a long template than for a short one.
void apply_files_result(const LauncherApp& app, const AppEntry& entry, PackageDialogState& state,
                        FilesJobResult result);

// The Docker body: version and variant, files, notes, settings form, then
// the three sections below.
void package_dialog_body(const LauncherApp& app, const AppEntry& entry, PackageDialogState& state,
                         std::vector<UiAction>& actions);

// A version the dialogs offer, with whether it is a beta.
struct VersionEntry {
  Version version{};
  bool beta = false;
  friend bool operator==(const VersionEntry&, const VersionEntry&) = default;
};
// The versions of a release list, withdrawn ones left out, in list order.
std::vector<VersionEntry> release_versions(const ReleaseIndex& releases);
// The stable entries, in order.
std::vector<VersionEntry> version_choices(const std::vector<VersionEntry>& entries);
// The versions to offer for the app, newest first, each once.
std::vector<VersionEntry> offered_version_list(const LauncherApp& app, const AppEntry& entry);
// Draws the "Version" row with the offered versions; true when the user chose
// another version in this frame.
bool offered_versions(const LauncherApp& app, const AppEntry& entry, PackageDialogState& state);

// ---- The scrolled body and the Python body (package_python.cpp) ------------

void package_panel_body(const LauncherApp& app, ViewCache& cache, const AppEntry& entry,
                        PackageDialogState& state, std::vector<UiAction>& actions);
// The "Version you use" row: the field on `version_in_use` and "Save", which
// pushes SavePackage.
void version_you_use_row(const LauncherApp& app, const AppEntry& entry, PackageDialogState& state,
                         std::vector<UiAction>& actions);
// What "Save" of "Version you use" stores for the field's text: enabled for
// a blank field (clears the saved version) or one that reads as a version
// (saved in its normal form, 1.2 as 1.2.0).
struct VersionFieldSave {
  bool enabled = false;
  std::optional<std::string> version{};
};
VersionFieldSave version_field_save(std::string_view text);
// One command of the Python body to copy: its label, its box's id and the
// command itself.
struct CopyCommand {
  std::string label{};
  std::string key{};
  std::string command{};
};
// The pip and pipx commands for the package, each ending with the quoted
// requirement; none for a name that is not a valid PyPI name.
std::vector<CopyCommand> python_install_commands(std::string_view package,
                                                 const std::optional<Version>& version);
// "Check this PC" found something (or not): shown, and a found version
// becomes the version in use (saved through SavePackage).
void apply_pc_check_result(const LauncherApp& app, const AppEntry& entry, PackageDialogState& state,
                           PcCheckResult result, std::vector<UiAction>& actions);

// ---- "On your server" (package_server.cpp) ---------------------------------

void server_section(const LauncherApp& app, const AppEntry& entry, PackageDialogState& state,
                    const DockerVariant& variant, std::vector<UiAction>& actions);
// Pushes the toast of the outcome and, after a run, SavePackage.
void apply_compose_result(const LauncherApp& app, const AppEntry& entry, PackageDialogState& state,
                          ComposeResult result, std::vector<UiAction>& actions);

// ---- "Portainer" (package_portainer.cpp) -----------------------------------

void portainer_section(const LauncherApp& app, const AppEntry& entry, PackageDialogState& state,
                       const DockerVariant& variant, std::vector<UiAction>& actions);
void apply_environments_result(const LauncherApp& app, PackageDialogState& state,
                               EnvironmentsResult result);
void apply_stacks_result(const LauncherApp& app, PackageDialogState& state, StacksResult result);
// Pushes the toast of the outcome and, after a deployment, SavePackage.
void apply_stack_result(const LauncherApp& app, const AppEntry& entry, PackageDialogState& state,
                        StackResult result, std::vector<UiAction>& actions);

// ---- "Version in use" (package_version.cpp) --------------------------------

void version_in_use_section(const LauncherApp& app, const AppEntry& entry,
                            PackageDialogState& state, std::vector<UiAction>& actions);
// A version found at the address becomes the version in use (saved through
// SavePackage with the address); an error is shown.
void apply_server_check_result(const LauncherApp& app, const AppEntry& entry,
                               PackageDialogState& state, ServerCheckResult result,
                               std::vector<UiAction>& actions);

}  // namespace kvx
