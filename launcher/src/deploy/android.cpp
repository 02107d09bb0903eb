#include "launcher/src/deploy/android.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "base/src/path_text.hpp"
#include "core/src/crypto.hpp"
#include "core/src/logger.hpp"
#include "core/src/texts.hpp"
#include "core/src/validate.hpp"
#include "launcher/src/net/net.hpp"
#include "launcher/src/net/repo.hpp"

namespace kvx {

namespace fs = std::filesystem;

namespace {

// The targets of the APK downloads that run in this process. A download
// resumes from "<target>.part": two of them to the same target would write
// into one partial file and could leave a mix of both behind.
std::mutex g_targets_mutex;
std::set<std::string> g_targets;

// One target's place in the set, given back when the download ends.
class TargetClaim {
 public:
  explicit TargetClaim(std::string key) : key_(std::move(key)) {}
  TargetClaim(const TargetClaim&) = delete;
  TargetClaim& operator=(const TargetClaim&) = delete;
  ~TargetClaim() {
    std::lock_guard lock(g_targets_mutex);
    g_targets.erase(key_);
  }

 private:
  std::string key_;
};

// The target as one spelling: absolute, with "." and ".." and the links of
// its existing folders resolved, so that two names of one file meet.
std::string target_key(const fs::path& destination) {
  std::error_code ec;
  fs::path absolute = fs::absolute(destination, ec);
  if (ec) absolute = destination;
  fs::path resolved = fs::weakly_canonical(absolute, ec);
  return path_to_utf8(ec ? absolute.lexically_normal() : resolved);
}

Result<std::unique_ptr<TargetClaim>> claim_target(const fs::path& destination) {
  std::string key = target_key(destination);
  std::lock_guard lock(g_targets_mutex);
  if (!g_targets.insert(key).second)
    return fail(tr_fmt("{} is already being downloaded; wait until that download ends",
                       path_to_utf8(destination)));
  return std::make_unique<TargetClaim>(std::move(key));
}

}  // namespace

Status download_apk(const Repo& repo, std::string_view app_id, const Version& version,
                    const ApkFile& apk, const fs::path& destination,
                    std::atomic<uint64_t>& received, const std::atomic<bool>& cancel) {
  KVX_TRY(validate_apk_file(apk));
  const auto claim = KVX_TRY(claim_target(destination));
  std::vector<std::string> addresses;
  addresses.push_back(release_file_url(repo, app_id, version, apk.file));
  addresses.insert(addresses.end(), apk.mirrors.begin(), apk.mirrors.end());

  std::optional<Error> last_error;
  for (const std::string& address : addresses) {
    received.store(0);
    auto progress = [&received](uint64_t increment) { received.fetch_add(increment); };
    auto downloaded = download_resumable(repo.agent, address, destination, apk.size, cancel,
                                         progress, repo.timings);
    if (!downloaded) {
      if (is_cancelled(downloaded.error())) return fail(std::move(downloaded).error());
      log_warn(kAndroidTarget, "download of {} failed: {}", address,
               downloaded.error().chain_text());
      last_error = std::move(downloaded).error();
      continue;
    }
    auto verified = verify_download(destination, apk.sha256, apk.size);
    if (!verified) {
      std::error_code ignored;
      fs::remove(destination, ignored);
      return verified;
    }
    report_download(repo, CounterEvent::Download, app_id, version);
    return {};
  }
  return fail(std::move(*last_error));
}

uint32_t download_percent(uint64_t received, uint64_t total) {
  const uint64_t whole = std::max<uint64_t>(total, 1);
  if (received >= whole) return 100;
  // received < whole here, so the product needs more than 64 bits only for
  // sizes no download has; the wide type keeps it exact anyway.
  return static_cast<uint32_t>(static_cast<unsigned __int128>(received) * 100 / whole);
}

}  // namespace kvx
