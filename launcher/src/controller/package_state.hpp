// What the package dialog (Docker and Python apps) and the Android dialog
// keep between frames. Both live as long as their dialog is open and are
// dropped with it; nothing here is saved except through the app's
// PackageLocal record in the settings.
//
// These states are the dialogs' own, edited in place by their bodies while
// the window's state stays const for them: what outlives the dialog (the
// saved PackageLocal, toasts) goes to the window as an action.
//
// Every slow step (downloads, Docker, Portainer, version checks, pip) runs
// as a one-shot background job whose Pending handle the state holds in a
// slot of its kind. The frame takes a finished job's result once and empties
// the slot; dropping a handle means its result is never looked at.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "core/src/catalog.hpp"
#include "core/src/docker.hpp"
#include "core/src/version.hpp"
#include "launcher/src/deploy/portainer.hpp"
#include "launcher/src/deploy/python_apps.hpp"
#include "launcher/src/foundation/settings.hpp"
#include "launcher/src/repo/repo_jobs.hpp"
#include "ui/src/pending.hpp"
#include "ui/src/textures.hpp"

namespace kvx {

// What the settings form needs to place a form's rows without looking at
// every variable each frame: a row is one line, or two when the variable has
// help, so a row's place follows from its index and the number of help lines
// above it.
struct EnvFormRows {
  std::vector<std::uint32_t> help_lines_before{};  // one per variable, and one more for the end
  bool any_secret = false;
  bool any_optional = false;
};

// One env file of the chosen Docker variant with the values the user edits.
struct EnvFileForm {
  std::string name{};  // as the variant lists it, such as ".env"
  // The downloaded text: UTF-8 with invalid bytes replaced, CR LF as LF.
  std::string template_text{};
  std::vector<EnvVariable> variables{};  // in file order
  std::map<std::string, std::string> values{};
  EnvFormRows rows{};  // derived from `variables`
};

using FilesResult = tl::expected<std::vector<DownloadedFile>, std::string>;

// What the files job hands the dialog: the variant's files, and its env
// forms already read from them (with the values of the env files on this
// PC and random passwords), so that a template of any length is read on the
// job's thread, never in a frame.
struct PreparedFiles {
  std::vector<DownloadedFile> files{};
  std::vector<EnvFileForm> env_files{};  // in the variant's order; missing files left out
  bool passwords_generated = false;
};
using FilesJobResult = tl::expected<PreparedFiles, std::string>;
using EnvironmentsResult = tl::expected<std::vector<Endpoint>, std::string>;
using StacksResult = tl::expected<std::vector<Stack>, std::string>;
// A job that saves what it did hands back the values it was started with:
// the user may change the form while it runs, and the saved record must name
// what ran, not what the form shows by then.
struct StackDeployStart {
  std::optional<uint64_t> endpoint_id{};
  std::optional<Version> release{};
};
using StackResult = std::pair<StackDeployStart, tl::expected<StackDeployed, std::string>>;
struct ServerCheckStart {
  std::string server_url{};  // trimmed
  bool insecure = false;
};
using ServerCheckResult = std::pair<ServerCheckStart, tl::expected<Version, std::string>>;
// "Check this PC": the package found, none when it is not installed, or the
// error text.
using PcCheckResult = tl::expected<std::optional<PythonPackage>, std::string>;
struct ComposeRunStart {
  std::string variant_id{};
  std::optional<Version> release{};
};
// A compose run's start values and its message or error text.
using ComposeResult = std::pair<ComposeRunStart, tl::expected<std::string, std::string>>;

// The release version and variant id the files were last asked for.
struct FilesKey {
  Version version{};
  std::string variant{};
  friend bool operator==(const FilesKey&, const FilesKey&) = default;
};

struct PackageDialogState {
  std::optional<uint64_t> portainer_endpoint{};
  std::optional<FilesResult> files{};
  std::optional<EnvironmentsResult> environments{};
  std::optional<StacksResult> stacks{};
  std::string app_id{};
  std::string variant{};
  std::vector<EnvFileForm> env_files{};
  std::string dir{};             // "Folder on the server"
  std::string server_url{};      // "Address of your server"
  std::string version_in_use{};  // "Version you use"
  std::string stack_name{};
  std::optional<std::string> check_error{};
  std::optional<FilesKey> requested_files{};
  std::optional<PcCheckResult> pc_check{};
  std::optional<Version> release{};  // the "Version" choice

  std::optional<Pending<FilesJobResult>> files_job{};
  std::optional<Pending<ServerCheckResult>> version_check_job{};
  std::optional<Pending<EnvironmentsResult>> environments_job{};
  std::optional<Pending<StacksResult>> stacks_job{};
  std::optional<Pending<StackResult>> stack_job{};
  std::optional<Pending<ComposeResult>> compose_job{};
  std::optional<Pending<bool>> docker_check_job{};
  std::optional<Pending<PcCheckResult>> pc_check_job{};

  bool show_passwords = false;
  bool passwords_generated = false;
  bool insecure = false;  // "Allow a self-signed certificate"
  std::optional<bool> docker_available{};
  AppKind kind = AppKind::Docker;
};

// A "Save APK…" download while it runs.
struct ApkDownload {
  Pending<tl::expected<std::filesystem::path, std::string>> job;
  std::shared_ptr<std::atomic<uint64_t>> received;
  std::shared_ptr<std::atomic<bool>> cancel;
  uint64_t total = 0;
};

struct AndroidDialogState {
  std::string app_id{};
  // The text the QR texture encodes, and the texture.
  std::optional<std::pair<std::string, TextureHandle>> qr{};
  std::optional<ApkDownload> download{};
  bool expanded = false;  // "Show less" is offered
};

// ---- Opening ---------------------------------------------------------------

// Whether betas are wanted for an app is `wants_beta` of the settings.

// The release the dialogs start with: the newest channel pointer with betas
// as wanted, else the newest with betas; none without pointers.
std::optional<Version> package_start_release(const AppEntry& app, bool wants_beta);

// The server check as the dialog runs it: the version found at the address,
// handed back with the address and flag the check was started with.
ServerCheckResult server_check_job(const VersionCheck& check, ServerCheckStart start);

// A new package dialog for `app` seeded from the saved choices. For a Docker
// app it starts the Docker check at once, and the server version check when
// the app has a version check and a saved address; a Python app starts
// nothing. `repaint` is what the jobs call when they finish.
PackageDialogState new_package_dialog(RepaintRequest repaint, const AppEntry& app,
                                      const PackageLocal& saved, bool wants_beta);

}  // namespace kvx
