/*
 * Turns catalog and job state into the footer's texts, without drawing or changing anything. The
 * status line is built in layers: the catalog check sets text, warning and tooltip, a
 * configuration error replaces the text, a running job replaces it again, and the count of waiting
 * jobs is appended to whatever stands. The running job's part reuses the short job text, so both
 * show the same stage and percentage.
 */
#include "launcher/src/views/footer.hpp"

#include <cmath>
#include <cstdint>
#include <variant>

#include "core/src/i18n.hpp"
#include "core/src/texts.hpp"
#include "launcher/src/foundation/version.hpp"

namespace kvx {

namespace {

bool is_uninstall(const JobView& job) {
  return std::holds_alternative<JobKind::Uninstall>(job.kind.value);
}

std::string stage_name(InstallStage stage) {
  return std::string(tr(install_stage_text(stage)));
}

}  // namespace

std::string job_status_text(const JobView& job) {
  if (!job.progress) {
    if (job.queued) return std::string(tr("Queued"));
    return std::string(tr(is_uninstall(job) ? "Uninstalling" : "Starting"));
  }
  // Checked before the stages, so an uninstall that reports progress never shows an install stage
  // or a percentage.
  if (is_uninstall(job)) return std::string(tr("Uninstalling"));
  const InstallProgress& p = *job.progress;
  if (p.stage == InstallStage::Installing) return std::string(tr("Installing…"));
  // A total of 0 would divide by zero below, so such a job shows the bare stage name. Capping done
  // at the total keeps the result at 100 or less, and the division rounds down: 199 of 200 bytes
  // gives 99.
  if ((p.stage == InstallStage::Downloading || p.stage == InstallStage::Verifying) && p.total > 0) {
    // Whole bytes, whole percent: a fraction in floating point turns 57 of 100
    // into 56.99…, shown as 56. 128 bits keep any byte count exact.
    const auto percent = static_cast<uint64_t>(
        static_cast<unsigned __int128>(std::min(p.done, p.total)) * 100 / p.total);
    return fmt::format("{} {}%", stage_name(p.stage), percent);
  }
  return stage_name(p.stage);
}

std::string remaining_time_text(uint64_t done, uint64_t total, double speed) {
  // The byte counts are unsigned, so done past the total would wrap to a huge number; it counts as
  // nothing left instead. The speed must be above zero: 1500 bytes left at 1000 per second is 1.5,
  // rounded to 2 seconds.
  const double left = total > done ? static_cast<double>(total - done) : 0.0;
  return duration_text(std::round(left / speed));
}

FooterStatus footer_status(const CatalogStatus& status, bool config_error, std::string_view host,
                           const std::vector<AppEntry>* apps,
                           const std::map<std::string, JobView>& jobs, const DateTime& now) {
  FooterStatus out;
  if (std::holds_alternative<CatalogStatus::Checking>(status.value)) {
    out.text = tr("Checking for updates…");
  } else if (const auto* failed = std::get_if<CatalogStatus::Failed>(&status.value)) {
    out.text = tr_fmt("Cannot reach {}", std::string(host));
    out.warning = true;
    out.tooltip = failed->text;
  } else if (const auto* loaded = std::get_if<CatalogStatus::Loaded>(&status.value)) {
    if (loaded->from_cache) {
      out.text = tr("Offline · showing the saved app list");
      out.warning = true;
    } else {
      out.text = tr_fmt("Last checked: {} · via {}", relative_time_text(loaded->checked_at, now),
                        std::string(host));
    }
    out.tooltip = loaded->warning;
  }
  // Replaces the text only; the warning flag and tooltip set above stay, as they do when a job
  // takes over the line.
  if (config_error) out.text = tr("Not configured");

  // The window runs one job at a time: the first one under way.
  for (const auto& [app_id, job] : jobs) {
    if (job.queued || !job.progress) continue;
    // The id stands in when there is no catalog or it lacks the app.
    std::string name = app_id;
    if (apps) {
      for (const AppEntry& entry : *apps) {
        if (entry.id == app_id) {
          name = entry.name;
          break;
        }
      }
    }
    out.text = fmt::format("{} · {}", name, job_status_text(job));
    const InstallProgress& p = *job.progress;
    if (p.stage == InstallStage::Downloading) {
      out.text += fmt::format(" · {} / {}", human_size(p.done), human_size(p.total));
      if (job.speed > 0) out.text += fmt::format(" · {}", speed_text(job.speed));
      // Keeps the divisor above 1, so a nearly stalled download shows no time left.
      if (job.speed > 1)
        out.text += " · " + tr_fmt("{} left", remaining_time_text(p.done, p.total, job.speed));
    }
    break;
  }
  size_t queued = 0;
  // Needs its own pass, since the loop above stops at the first running job.
  for (const auto& [app_id, job] : jobs) queued += job.queued ? 1 : 0;
  if (queued > 0) out.text += " · " + tr_fmt("{} queued", queued);
  return out;
}

std::string footer_version_text() {
  return fmt::format("Launcher v{}", launcher_version());
}

}  // namespace kvx
