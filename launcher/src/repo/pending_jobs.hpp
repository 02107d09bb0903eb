// The bodies of the window's one-shot background jobs (run through Pending,
// ui/src/pending.hpp, on unnamed threads). Each takes copies of its inputs
// and gives the value the waiting screen shows: most turn an error into its
// text with the chain of causes, so the screen needs no error type.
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
#include "core/src/releases.hpp"
#include "core/src/version.hpp"
#include "launcher/src/deploy/compose.hpp"
#include "launcher/src/deploy/portainer.hpp"
#include "launcher/src/deploy/python_apps.hpp"
#include "launcher/src/foundation/paths.hpp"
#include "launcher/src/repo/repo_jobs.hpp"

namespace kvx {

struct Repo;

// The version a Docker app runs on the user's server, for the window's
// per-app checks after a catalog load: none when the check fails, and
// nothing is logged.
std::optional<Version> window_server_version_job(VersionCheck check, std::string server,
                                                 bool insecure);

// The same for the package dialog, which shows why a check failed.
tl::expected<Version, std::string> server_version_job(VersionCheck check, std::string server,
                                                      bool insecure);

// The chosen variant's files for the package dialog (fetch_package_files).
tl::expected<std::vector<DownloadedFile>, std::string> package_files_job(
    std::shared_ptr<const Repo> repo, Paths paths, std::string app_id, Version version,
    DockerVariant variant);

// Whether Docker answers on this PC; the check itself does not fail.
bool check_docker();

// "Check this PC" of a Python app: the installed version and how it was
// found, none when the package is not installed, or the error text.
tl::expected<std::optional<PythonPackage>, std::string> python_package_job(std::string package);

// The Portainer environments for the package dialog's choice.
tl::expected<std::vector<Endpoint>, std::string> portainer_environments_job(
    PortainerSettings settings);

// The stacks of one Portainer environment.
tl::expected<std::vector<Stack>, std::string> portainer_stacks_job(PortainerSettings settings,
                                                                   uint64_t endpoint_id);

// What the package dialog collected to start a variant on this PC.
struct ComposeRunRequest {
  std::filesystem::path project_folder;
  std::vector<ComposeFile> files;
  std::map<std::string, std::string> replacements;
  std::string project_name;
  std::string compose_file;
  bool pull = false;
};

// "Start on this PC" / "Update on this PC": the run's message or the error
// text.
tl::expected<std::string, std::string> compose_run_outcome(const ComposeRunRequest& request);
// The same with `tag` (what the dialog started the run with) given back
// unchanged, so the dialog knows what the result belongs to.
template <class Tag>
std::pair<Tag, tl::expected<std::string, std::string>> compose_run_job(ComposeRunRequest request,
                                                                       Tag tag) {
  return {std::move(tag), compose_run_outcome(request)};
}

// "Save APK…": the package downloaded to the file chosen in the save dialog
// (download_apk), counting the bytes into `received` for the dialog's
// percentage. The saved file's path, or the error text.
tl::expected<std::filesystem::path, std::string> apk_download_job(
    std::shared_ptr<const Repo> repo, std::string app_id, Version version, ApkFile apk,
    std::filesystem::path destination, std::shared_ptr<std::atomic<uint64_t>> received,
    std::shared_ptr<std::atomic<bool>> cancel);

}  // namespace kvx
