/*
 * Wraps the launcher's network, Docker and Python calls as job bodies that return plain values.
 * Most pass their result through `as_text`, which leaves the value as it is and turns the error
 * into a string. The jobs share no state of their own; the APK download alone reports progress and
 * takes a cancel request while it runs, through its two atomics.
 */
#include "launcher/src/repo/pending_jobs.hpp"

#include "core/src/server_version.hpp"
#include "launcher/src/deploy/android.hpp"
#include "launcher/src/engine/programs.hpp"
#include "launcher/src/net/repo.hpp"

namespace kvx {

// The reason for a failure is dropped here; `server_version_job` makes the same request and keeps
// it.
std::optional<Version> window_server_version_job(VersionCheck check, std::string server,
                                                 bool insecure) {
  auto version = fetch_app_version(check, server, insecure);
  if (!version) return std::nullopt;
  return std::move(*version);
}

tl::expected<Version, std::string> server_version_job(VersionCheck check, std::string server,
                                                      bool insecure) {
  return as_text(fetch_app_version(check, server, insecure));
}

tl::expected<std::vector<DownloadedFile>, std::string> package_files_job(
    std::shared_ptr<const Repo> repo, Paths paths, std::string app_id, Version version,
    DockerVariant variant) {
  return as_text(fetch_package_files(*repo, paths, app_id, version, variant));
}

bool check_docker() {
  return docker_available();
}

tl::expected<std::optional<PythonPackage>, std::string> python_package_job(std::string package) {
  return as_text(python_package_version(package));
}

tl::expected<std::vector<Endpoint>, std::string> portainer_environments_job(
    PortainerSettings settings) {
  // `and_then` skips the listing when no client could be made, so one `as_text` covers the errors
  // of both steps.
  return as_text(portainer_client(settings).and_then(
      [](const PortainerClient& client) { return list_endpoints(client); }));
}

tl::expected<std::vector<Stack>, std::string> portainer_stacks_job(PortainerSettings settings,
                                                                   uint64_t endpoint_id) {
  return as_text(portainer_client(settings).and_then(
      [endpoint_id](const PortainerClient& client) { return list_stacks(client, endpoint_id); }));
}

// Knows nothing of the tag: `compose_run_job` pairs this result with it, which lets that template
// work for any tag type.
tl::expected<std::string, std::string> compose_run_outcome(const ComposeRunRequest& request) {
  return as_text(compose_run(request.project_folder, request.files, request.replacements,
                             request.project_name, request.compose_file, request.pull));
}

tl::expected<std::filesystem::path, std::string> apk_download_job(
    std::shared_ptr<const Repo> repo, std::string app_id, Version version, ApkFile apk,
    std::filesystem::path destination, std::shared_ptr<std::atomic<uint64_t>> received,
    std::shared_ptr<std::atomic<bool>> cancel) {
  // A finished download carries no value, so `map` puts the destination path in its place; on an
  // error the lambda does not run. Capturing by reference is enough because `map` calls it at
  // once.
  return as_text(download_apk(*repo, app_id, version, apk, destination, *received, *cancel)
                     .map([&destination] { return destination; }));
}

}  // namespace kvx
