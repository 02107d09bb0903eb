/*
 * Turns JSON bytes into Stats through the two field tables below, then sums one app's counts
 * across its versions. Both public totals share one helper and differ only in the map they point
 * it to.
 */
#include "core/src/stats.hpp"

#include <limits>

#include "core/src/json.hpp"

namespace kvx::json {

template <>
struct Record<VersionStats> {
  static constexpr std::string_view name = "VersionStats";
  static constexpr auto fields = std::make_tuple(optional("downloads", &VersionStats::downloads),
                                                 optional("installs", &VersionStats::installs));
};

// Has to come before parse_stats, whose json::read<Stats> relies on this specialisation.
template <>
struct Record<Stats> {
  static constexpr std::string_view name = "Stats";
  static constexpr auto fields =
      std::make_tuple(optional("format", &Stats::format),
                      optional("updated_at", &Stats::updated_at), optional("apps", &Stats::apps));
};

}  // namespace kvx::json

namespace kvx {

namespace {

using Counts = std::map<std::string, uint64_t> VersionStats::*;

uint64_t saturating_add(uint64_t a, uint64_t b) {
  // Compares b with the room left above a, because a + b could already have wrapped: with a at the
  // maximum minus 1, b = 1 is still added and b = 2 gives the maximum.
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

uint64_t total(const Stats& stats, std::string_view app_id, Counts counts) {
  // The map's default ordering compares std::string only, so the view is copied into a key.
  auto app = stats.apps.find(std::string(app_id));
  if (app == stats.apps.end()) return 0;
  uint64_t sum = 0;
  for (const auto& [version, version_stats] : app->second)
    for (const auto& [key, count] : version_stats.*counts) sum = saturating_add(sum, count);
  return sum;
}

}  // namespace

Stats parse_stats(std::string_view bytes) {
  auto read = json::read<Stats>(bytes);
  // The read error is dropped here, so callers cannot tell an unreadable file from an empty one.
  if (!read) return Stats{};
  return std::move(*read);
}

uint64_t total_downloads(const Stats& stats, std::string_view app_id) {
  return total(stats, app_id, &VersionStats::downloads);
}

uint64_t total_installs(const Stats& stats, std::string_view app_id) {
  return total(stats, app_id, &VersionStats::installs);
}

}  // namespace kvx
