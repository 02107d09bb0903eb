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

tl::expected<std::filesystem::path, std::string> apk_download_job(
    std::shared_ptr<const Repo> repo, std::string app_id, Version version, ApkFile apk,
    std::filesystem::path destination, std::shared_ptr<std::atomic<uint64_t>> received,
    std::shared_ptr<std::atomic<bool>> cancel) {
  auto saved = download_apk(*repo, app_id, version, apk, destination, *received, *cancel);
  if (!saved) return tl::unexpected<std::string>(saved.error().chain_text());
  return destination;
}

}  // namespace kvx
