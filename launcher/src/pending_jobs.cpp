/*
 * Carries out the launcher's slow requests as self-contained jobs, from version checks and package
 * files to Portainer listings, compose runs and APK downloads. A job passes its inputs to the
 * launcher function that does the work and hands back the value. Where the return type has room
 * for an error, a failure comes back as the text of its whole chain of causes. Inputs arrive by
 * value, so a job does not depend on its caller's variables staying alive.
 */
#include "launcher/src/pending_jobs.hpp"

#include "core/src/http.hpp"
#include "launcher/src/android.hpp"
#include "launcher/src/procs.hpp"
#include "launcher/src/repo.hpp"

namespace kvx {

std::optional<Version> window_server_version_job(VersionCheck check, std::string server,
                                                 bool insecure) {
  auto version = fetch_app_version(check, server, insecure);
  if (!version) return std::nullopt;
  // Moved out of the local result, because returning `*version` plainly would copy it.
  return std::move(*version);
}

tl::expected<Version, std::string> server_version_job(VersionCheck check, std::string server,
                                                      bool insecure) {
  auto version = fetch_app_version(check, server, insecure);
  if (!version) return tl::unexpected<std::string>(version.error().chain_text());
  return std::move(*version);
}

tl::expected<std::vector<DownloadedFile>, std::string> package_files_job(
    std::shared_ptr<const Repo> repo, Paths paths, std::string app_id, Version version,
    DockerVariant variant) {
  auto files = fetch_package_files(*repo, paths, app_id, version, variant);
  if (!files) return tl::unexpected<std::string>(files.error().chain_text());
  return std::move(*files);
}

bool check_docker() {
  return docker_available();
}

tl::expected<std::optional<PythonPackage>, std::string> python_package_job(std::string package) {
  auto found = python_package_version(package);
  if (!found) return tl::unexpected<std::string>(found.error().chain_text());
  return std::move(*found);
}

tl::expected<std::vector<Endpoint>, std::string> portainer_environments_job(
    PortainerSettings settings) {
  // The listing runs only when the client could be made, so `endpoints` holds the error of
  // whichever step failed first.
  auto endpoints = portainer_client(settings).and_then(
      [](const PortainerClient& client) { return list_endpoints(client); });
  if (!endpoints) return tl::unexpected<std::string>(endpoints.error().chain_text());
  return std::move(*endpoints);
}

tl::expected<std::vector<Stack>, std::string> portainer_stacks_job(PortainerSettings settings,
                                                                   uint64_t endpoint_id) {
  auto stacks = portainer_client(settings).and_then(
      [endpoint_id](const PortainerClient& client) { return list_stacks(client, endpoint_id); });
  if (!stacks) return tl::unexpected<std::string>(stacks.error().chain_text());
  return std::move(*stacks);
}

std::pair<std::string, tl::expected<std::string, std::string>> compose_run_job(
    ComposeRunRequest request, std::string tag) {
  auto run = compose_run(request.project_folder, request.files, request.replacements,
                         request.project_name, request.compose_file, request.pull);
  // The tag goes back on failure as well, so either outcome can be matched to its run.
  if (!run) return {std::move(tag), tl::unexpected<std::string>(run.error().chain_text())};
  return {std::move(tag), std::move(*run)};
}

// `received` and `cancel` are shared so that the atomics live until both the job and its starter
// have let go of them. Like `repo`, they must not be null, since they are dereferenced here.
tl::expected<std::filesystem::path, std::string> apk_download_job(
    std::shared_ptr<const Repo> repo, std::string app_id, Version version, ApkFile apk,
    std::filesystem::path destination, std::shared_ptr<std::atomic<uint64_t>> received,
    std::shared_ptr<std::atomic<bool>> cancel) {
  auto saved = download_apk(*repo, app_id, version, apk, destination, *received, *cancel);
  if (!saved) return tl::unexpected<std::string>(saved.error().chain_text());
  return destination;
}

}  // namespace kvx
