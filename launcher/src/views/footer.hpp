// The window's footer: the bottom panel "kvx_footer" with one status line
// on the left (the catalog check, or the running job with its progress, and
// how many jobs wait) and the program's version and a link to the maker's
// web site on the right. Also the short text of one job, which the
// launcher-update banner and the cards' main buttons show too.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/catalog.hpp"
#include "core/src/datetime.hpp"
#include "launcher/src/controller/launcher_app.hpp"

namespace kvx {

// The short text of one queued or running job: "Queued", "Starting",
// "Uninstalling", "Installing…", "Downloading 40%", "Verifying", … in the
// UI language.
std::string job_status_text(const JobView& job);

// The remaining time of a download at `speed` bytes per second, rounded to
// whole seconds: "0:30", "59:59", "1:00:00".
std::string remaining_time_text(uint64_t done, uint64_t total, double speed);

// The status line of the footer.
struct FooterStatus {
  std::string text{};
  bool warning = false;  // drawn in the warning colour
  std::optional<std::string> tooltip{};
  friend bool operator==(const FooterStatus&, const FooterStatus&) = default;
};
// `host` is the repository's host, `apps` the catalog's Windows apps (for
// the running job's name; none without a catalog).
FooterStatus footer_status(const CatalogStatus& status, bool config_error, std::string_view host,
                           const std::vector<AppEntry>* apps,
                           const std::map<std::string, JobView>& jobs, const DateTime& now);

// "Launcher v1.7.0".
std::string footer_version_text();

}  // namespace kvx
