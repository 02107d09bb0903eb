/*
 * Checks the wording the footer shows for running jobs and for the state of the app catalog. The
 * helpers build job values that the tables feed to job_status_text and footer_status, while
 * remaining_time_text is tested directly with plain numbers. The texts depend on a language set
 * through set_language, which outlives a test, so the test that switches to German has to go back
 * to English before the status line is compared. Table rows carry no names, so failures print a
 * row number counted from 0.
 */
#include "launcher/src/views/footer.hpp"

#include <cstdint>

#include <gtest/gtest.h>

#include "core/src/i18n.hpp"

namespace kvx {
namespace {

// With only nullopt passed this is an install that is neither queued nor reporting progress, which
// job_status_text shows as "Starting". A speed of 0 makes footer_status leave out the speed and
// the time left.
JobView job(std::optional<InstallProgress> progress, bool queued = false, bool uninstall = false,
            double speed = 0) {
  JobView v;
  if (uninstall) {
    v.kind.value = JobKind::Uninstall{};
  } else {
    v.kind.value = JobKind::Install{};
  }
  v.progress = progress;
  v.queued = queued;
  v.speed = speed;
  return v;
}

// The stage comes first here so that the byte counts can be left out; InstallProgress itself takes
// done, total, stage.
InstallProgress at(InstallStage stage, uint64_t done = 0, uint64_t total = 0) {
  return InstallProgress{done, total, stage};
}

// The rows fix an order of precedence: queued wins over uninstalling, uninstalling wins over any
// progress, and only then does the stage decide. Preparing shows no percentage even with 5 of 10
// done.
TEST(Footer, JobStatusTextInBothLanguages) {
  // Percentages round down and stop at 100: 999 of 1000 gives 99, 150 of 100 gives 100. 290 of
  // 1000 and 57 of 100 catch floating point, where 0.29 * 100 falls just below 29 and would be cut
  // to 28. The UINT64_MAX row catches done * 100 overflowing, and a conversion to double that
  // rounds both counts to the same value and yields 100. A total of 0 must give no percentage.
  struct Case {
    JobView view;
    const char* english;
    const char* german;
  } cases[] = {
      {job(std::nullopt, true), "Queued", "Wartend"},
      {job(std::nullopt), "Starting", "Startet"},
      {job(std::nullopt, false, true), "Uninstalling", "Deinstallieren"},
      {job(std::nullopt, true, true), "Queued", "Wartend"},
      {job(at(InstallStage::Downloading, 4, 10), false, true), "Uninstalling", "Deinstallieren"},
      {job(at(InstallStage::Installing)), "Installing…", "Installieren…"},
      {job(at(InstallStage::Downloading, 40, 100)), "Downloading 40%", "Download 40%"},
      {job(at(InstallStage::Downloading, 999, 1000)), "Downloading 99%", "Download 99%"},
      {job(at(InstallStage::Downloading, 150, 100)), "Downloading 100%", "Download 100%"},
      {job(at(InstallStage::Verifying, 1, 3)), "Verifying 33%", "Prüfen 33%"},
      {job(at(InstallStage::Downloading, 290, 1000)), "Downloading 29%", "Download 29%"},
      {job(at(InstallStage::Verifying, 57, 100)), "Verifying 57%", "Prüfen 57%"},
      {job(at(InstallStage::Verifying, UINT64_MAX - 1, UINT64_MAX)), "Verifying 99%", "Prüfen 99%"},
      {job(at(InstallStage::Downloading, 5, 0)), "Downloading", "Download"},
      {job(at(InstallStage::Preparing, 5, 10)), "Preparing", "Vorbereiten"},
      {job(at(InstallStage::Uninstalling)), "Uninstalling", "Deinstallieren"},
  };
  int row = 0;
  for (const Case& c : cases) {
    set_language(Language::English);
    EXPECT_EQ(job_status_text(c.view), c.english) << "row " << row;
    set_language(Language::German);
    EXPECT_EQ(job_status_text(c.view), c.german) << "row " << row;
    ++row;
  }
  set_language(Language::English);
}

// The arguments are bytes done, bytes in total and bytes per second: 40 of 100 at 2 leaves 60 / 2
// = 30 seconds, "0:30".
TEST(Footer, RemainingTimeSwitchesToHoursAt3600Seconds) {
  EXPECT_EQ(remaining_time_text(0, 3600, 1), "1:00:00");
  EXPECT_EQ(remaining_time_text(0, 3599, 1), "59:59");
  EXPECT_EQ(remaining_time_text(40, 100, 2), "0:30");
  EXPECT_EQ(remaining_time_text(0, 5, 2), "0:03");  // 2.5 s rounds to 3
  // More done than the total counts as nothing left; a plain unsigned difference would wrap to a
  // huge time.
  EXPECT_EQ(remaining_time_text(200, 100, 2), "0:00");
}

// A running job replaces the catalog text, but the detail in the last field still comes from the
// catalog status, as "stats missing" does in the download row. A configuration error replaces
// "Cannot reach" yet keeps "timed out".
TEST(Footer, StatusLine) {
  // The same instant serves as load time and as current time, so the age is zero and reads "just
  // now".
  const DateTime now = DateTime::now();
  const std::vector<AppEntry> apps = [] {
    AppEntry a;
    a.id = "notes";
    a.name = "Notes";
    return std::vector<AppEntry>{a};
  }();
  const CatalogStatus checking{};
  const CatalogStatus failed{CatalogStatus::Failed{"timed out"}};
  const CatalogStatus offline{CatalogStatus::Loaded{std::nullopt, now, true}};
  const CatalogStatus loaded{CatalogStatus::Loaded{std::string("stats missing"), now, false}};
  const std::map<std::string, JobView> none;
  // 600 bytes are left at 20 B/s, which makes the expected 30 seconds.
  const std::map<std::string, JobView> downloading = {
      {"notes", job(at(InstallStage::Downloading, 400, 1000), false, false, 20)}};
  // The id "gone" is not in apps, so the id itself is shown as the name. At 0.5 B/s the speed
  // prints as 0 and no time left is given.
  const std::map<std::string, JobView> slow = {
      {"gone", job(at(InstallStage::Downloading, 400, 1000), false, false, 0.5)}};
  const std::map<std::string, JobView> unknown_total = {
      {"notes", job(at(InstallStage::Downloading, 400, 0))}};
  const std::map<std::string, JobView> two_queued = {{"a", job(std::nullopt, true)},
                                                     {"b", job(std::nullopt, true)}};
  // The map sorts "a" before "notes", so the running job is not the first entry and has to be
  // searched for.
  const std::map<std::string, JobView> running_and_queued = {
      {"a", job(std::nullopt, true)}, {"notes", job(at(InstallStage::Installing))}};
  // Status and jobs are references to the locals above, which must outlive the table.
  struct Case {
    const CatalogStatus& status;
    bool config_error;
    const std::map<std::string, JobView>& jobs;
    FooterStatus want;
  } cases[] = {
      {checking, false, none, {"Checking for updates…", false, {}}},
      {failed, false, none, {"Cannot reach repo.test", true, "timed out"}},
      {offline, false, none, {"Offline · showing the saved app list", true, {}}},
      {loaded, false, none, {"Last checked: just now · via repo.test", false, "stats missing"}},
      {failed, true, none, {"Not configured", true, "timed out"}},
      {loaded,
       false,
       downloading,
       {"Notes · Downloading 40% · 400 B / 1000 B · 20 B/s · 0:30 left", false, "stats missing"}},
      {checking, false, slow, {"gone · Downloading 40% · 400 B / 1000 B · 0 B/s", false, {}}},
      {checking, false, unknown_total, {"Notes · Downloading · 400 B / 0 B", false, {}}},
      {checking, false, two_queued, {"Checking for updates… · 2 queued", false, {}}},
      {checking, false, running_and_queued, {"Notes · Installing… · 1 queued", false, {}}},
  };
  int row = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(footer_status(c.status, c.config_error, "repo.test", &apps, c.jobs, now), c.want)
        << "row " << row << ": "
        << footer_status(c.status, c.config_error, "repo.test", &apps, c.jobs, now).text;
    ++row;
  }
}

}  // namespace
}  // namespace kvx
