// Download statistics: how often each version of each app was downloaded
// and installed, from the repository's stats.json. The file carries no
// signature: it only feeds numbers to the display, so a file that cannot be
// read simply gives no numbers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kvx {

// The counts of one version of one app. The keys carry no meaning for the
// program: only the sum of the values is used.
struct VersionStats {
  std::map<std::string, uint64_t> downloads;
  std::map<std::string, uint64_t> installs;
};

struct Stats {
  uint32_t format = 0;                    // read, never checked
  std::optional<std::string> updated_at;  // kept as the text given
  // app id -> version text -> counts
  std::map<std::string, std::map<std::string, VersionStats>> apps;
};

// The statistics in stats.json; the empty statistics for anything that
// cannot be read. Never fails.
Stats parse_stats(std::string_view bytes);

// The downloads (installs) of every version of an app, added up; 0 for an
// unknown app. A total beyond the 64-bit range stays at the largest value
// instead of wrapping around to a small one.
uint64_t total_downloads(const Stats& stats, std::string_view app_id);
uint64_t total_installs(const Stats& stats, std::string_view app_id);

}  // namespace kvx
