#include "launcher/src/controller/frame.hpp"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace kvx {
namespace {

TEST(FrameTimers, PeriodicCheckRecordsFirstAndChecksLater) {
  struct Case {
    double t, last;
    bool worker, jobs_empty;
    PeriodicCheck expected;
  };
  const Case cases[] = {
      {1800.0, 0.0, true, true, {}},               // not more than 1800 s yet
      {1800.5, 0.0, true, true, {true, false}},    // first due: time only
      {3600.5, 1800.5, true, true, {}},            // exactly 1800 s later: not yet
      {3600.6, 1800.5, true, true, {true, true}},  // then a real check
      {5000.0, 1800.5, true, false, {}},           // a job runs: nothing, time kept
      {5000.0, 1800.5, false, true, {}},           // no worker: never
  };
  for (const Case& c : cases) {
    EXPECT_EQ(periodic_check(c.t, c.last, c.worker, c.jobs_empty), c.expected)
        << "t=" << c.t << " last=" << c.last;
  }
}

// A window left open an hour without jobs checks after about 60 minutes and
// then every 30; a check due during a job runs in the first frame after it.
TEST(FrameTimers, CheckScheduleOverTime) {
  double last = 0.0;
  std::vector<double> checks;
  for (double t = 0.0; t < 7400.0; t += 1.0) {
    const bool job_running = t >= 5400.0 && t < 5500.0;
    PeriodicCheck p = periodic_check(t, last, true, !job_running);
    if (p.start_check) checks.push_back(t);
    if (p.record_time) last = t;
  }
  EXPECT_EQ(checks, (std::vector<double>{3602.0, 5500.0, 7301.0}));
}

TEST(FrameTimers, DueOnlyWhenStrictlyMoreThanThePeriodPassed) {
  EXPECT_TRUE(timer_due(0.0, -100.0, kRunningRefreshPeriod));  // the first frame refreshes
  EXPECT_FALSE(timer_due(3.0, 1.0, kRunningRefreshPeriod));
  EXPECT_TRUE(timer_due(3.01, 1.0, kRunningRefreshPeriod));
  EXPECT_FALSE(timer_due(1.0, 0.0, kLinkPollPeriod));
  EXPECT_TRUE(timer_due(30.5, 0.0, kSlowTickPeriod));
}

TEST(FrameClosing, CloseRules) {
  struct Case {
    bool requested, jobs_empty, self_update, closing;
    CloseDecision expected;
  };
  const Case cases[] = {
      {true, true, false, false, {}},              // nothing runs: the shell closes at once
      {true, false, false, false, {true, false}},  // jobs run: hold, cancel them
      {true, false, true, false, {}},              // own update runs: not held back
      {true, false, false, true, {true, false}},   // asked again: the same again
      {false, false, false, true, {}},             // waiting for the jobs to end
      {false, true, false, true, {false, true}},   // the last job ended: close
      {false, true, false, false, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(close_decision(c.requested, c.jobs_empty, c.self_update, c.closing), c.expected)
        << c.requested << c.jobs_empty << c.self_update << c.closing;
  }
}

TEST(FrameDialog, Fate) {
  struct Case {
    bool escape;
    uint64_t previous, frame;
    bool outside, keep, other;
    DialogFate expected;
  };
  const Case cases[] = {
      {false, 0, 10, true, true, false, DialogFate::Keep},     // the click that opened it
      {false, 9, 10, true, true, false, DialogFate::Close},    // shown before, click outside
      {false, 8, 10, true, true, false, DialogFate::Keep},     // not shown in the frame before
      {false, 10, 10, true, true, false, DialogFate::Close},   // the same frame number again
      {true, 0, 10, false, true, false, DialogFate::Close},    // Escape at once
      {false, 9, 10, false, false, false, DialogFate::Close},  // the body closed it
      {false, 9, 10, false, true, true, DialogFate::Replaced},
      {false, 9, 10, false, false, true, DialogFate::Close},
      {false, 9, 10, false, true, false, DialogFate::Keep},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dialog_fate(c.escape, c.previous, c.frame, c.outside, c.keep, c.other), c.expected)
        << c.escape << " " << c.previous << " " << c.frame << " " << c.outside << c.keep << c.other;
  }
}

AppEntry entry(std::string id, AppKind kind) {
  AppEntry e;
  e.id = std::move(id);
  e.kind = kind;
  return e;
}

TEST(FrameDialog, DocumentReturnsToPackageOrDetails) {
  Catalog catalog;
  catalog.apps = {entry("tool", AppKind::App)};
  catalog.packages = {entry("db", AppKind::Docker), entry("cli", AppKind::Pypi)};
  catalog.android = {entry("phone", AppKind::Android)};
  catalog.upcoming = {entry("soon", AppKind::Play)};
  struct Case {
    std::optional<Catalog> catalog;
    std::string id;
    bool package;
  };
  const Case cases[] = {{catalog, "tool", false},   {catalog, "db", true},
                        {catalog, "cli", true},     {catalog, "phone", true},
                        {catalog, "soon", true},    {catalog, "gone", false},
                        {std::nullopt, "db", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(document_return(c.catalog, c.id), (DialogReturn{c.id, c.package})) << c.id;
  }
}

TEST(FramePanels, NavRowRules) {
  EXPECT_FALSE(nav_row_shown(false, false, 3, true, true));   // no catalog
  EXPECT_FALSE(nav_row_shown(true, true, 3, true, true));     // configuration error
  EXPECT_FALSE(nav_row_shown(true, false, 1, false, false));  // only Windows programs
  EXPECT_TRUE(nav_row_shown(true, false, 2, false, false));
  EXPECT_TRUE(nav_row_shown(true, false, 1, true, false));
  EXPECT_TRUE(nav_row_shown(true, false, 1, false, true));
}

TEST(FramePanels, LayoutHeights) {
  PanelLayout with_nav = panel_layout(720.0f, true);
  EXPECT_EQ(with_nav.title, (PanelRect{0, 44}));
  EXPECT_EQ(with_nav.toolbar, (PanelRect{44, 60}));
  EXPECT_EQ(with_nav.nav, (PanelRect{104, 44}));
  EXPECT_EQ(with_nav.central, (PanelRect{148, 720 - 30 - 148}));
  EXPECT_EQ(with_nav.footer, (PanelRect{690, 30}));
  PanelLayout without = panel_layout(720.0f, false);
  EXPECT_EQ(without.nav.height, 0.0f);
  EXPECT_EQ(without.central, (PanelRect{104, 720 - 30 - 104}));
  // A window smaller than its panels never gets a negative area.
  EXPECT_EQ(panel_layout(100.0f, true).central.height, 0.0f);
}

TEST(FrameTheme, ThemeAndScaleChanges) {
  struct Case {
    Theme theme;
    float scale;
    bool system_light;
    std::optional<bool> applied_light;
    float applied_scale;
    ThemeScaleChange expected;
  };
  const Case cases[] = {
      // Nothing applied yet: both are applied, even when they look the same.
      {Theme::Dark, 1.0f, true, std::nullopt, 0.0f, {false, 1.0f, true, true}},
      {Theme::Light, 1.0f, false, false, 1.0f, {true, 1.0f, true, false}},
      {Theme::System, 1.0f, true, false, 1.0f, {true, 1.0f, true, false}},
      {Theme::System, 1.0f, false, false, 1.0f, {false, 1.0f, false, false}},
      {Theme::Dark, 1.25f, true, false, 1.0f, {false, 1.25f, false, true}},
      {Theme::Dark, 3.0f, false, false, 1.0f, {false, 1.6f, false, true}},  // clamped
      {Theme::Dark, 0.1f, false, false, 0.8f, {false, 0.8f, false, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        theme_scale_change(c.theme, c.scale, c.system_light, c.applied_light, c.applied_scale),
        c.expected)
        << static_cast<int>(c.theme) << " " << c.scale;
  }
}

Version v(const char* text) {
  return *parse_version(text);
}

TEST(FrameChecks, PollKeepsRunningChecksInOrder) {
  // A job's thread asks for a repaint after it has stored its result, so the
  // count of repaints tells how many results are waiting.
  auto delivered = std::make_shared<std::atomic<int>>(0);
  RepaintRequest repaint = [delivered] { ++*delivered; };
  auto gate = std::make_shared<std::atomic<bool>>(false);
  auto gated = [gate](std::optional<Version> result) {
    return [gate, result] {
      while (!*gate) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return result;
    };
  };
  std::vector<std::pair<std::string, Pending<std::optional<Version>>>> checks;
  checks.emplace_back("a", spawn(repaint, [] { return std::optional<Version>(v("1.2.3")); }));
  checks.emplace_back("b", spawn(repaint, gated(std::nullopt)));
  checks.emplace_back("c", spawn(repaint, [] { return std::optional<Version>(); }));
  checks.emplace_back("d", spawn(repaint, gated(v("2.0.0"))));
  for (int i = 0; i < 10000 && *delivered < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(*delivered, 2);

  std::vector<VersionCheckResult> finished;
  poll_version_checks(checks, finished);
  EXPECT_EQ(finished, (std::vector<VersionCheckResult>{{"a", v("1.2.3")}, {"c", std::nullopt}}));
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[0].first, "b");
  EXPECT_EQ(checks[1].first, "d");

  *gate = true;
  for (int i = 0; i < 10000 && *delivered < 4; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  poll_version_checks(checks, finished);
  EXPECT_TRUE(checks.empty());
  ASSERT_EQ(finished.size(), 4u);
  EXPECT_EQ(finished[2], (VersionCheckResult{"b", std::nullopt}));
  EXPECT_EQ(finished[3], (VersionCheckResult{"d", v("2.0.0")}));
}

TEST(FrameChecks, ServerVersionsStoredOnlyWhenChanged) {
  std::map<std::string, PackageLocal> packages;
  packages["db"].version = "1.0.0";
  packages["web"] = {};
  // No version found, and an app without saved settings: nothing changes.
  EXPECT_FALSE(apply_server_versions(packages, {{"db", std::nullopt}, {"other", v("3.0.0")}}));
  EXPECT_EQ(packages["db"].version, "1.0.0");
  EXPECT_FALSE(packages.contains("other"));
  EXPECT_FALSE(apply_server_versions(packages, {{"db", v("1.0.0")}}));
  EXPECT_TRUE(apply_server_versions(packages, {{"db", v("1.1.0-rc.1")}, {"web", v("2.0.0")}}));
  EXPECT_EQ(packages["db"].version, "1.1.0-rc.1");
  EXPECT_EQ(packages["web"].version, "2.0.0");
}

TEST(FrameChecks, PythonScanApplied) {
  Catalog catalog;
  auto py = [](std::string id, std::string package) {
    AppEntry e = entry(std::move(id), AppKind::Pypi);
    e.pypi = PypiSettings{std::move(package)};
    return e;
  };
  catalog.packages = {py("fresh", "Fresh_Tool"),     py("manual", "manual-tool"),
                      py("checked", "checked.tool"), py("gone", "gone-tool"),
                      py("unchanged", "same"),       entry("docker", AppKind::Docker)};
  std::map<std::string, PackageLocal> packages;
  packages["manual"].version = "0.9.0";  // entered by hand: stays
  packages["checked"] = {.version = "1.0.0", .checks_pc = true};
  packages["gone"] = {.version = "4.0.0", .checks_pc = true};
  packages["unchanged"] = {.version = "5.0.0", .checks_pc = true};
  const std::map<std::string, Version> found = {{"fresh-tool", v("1.2.0")},
                                                {"manual-tool", v("1.0.0")},
                                                {"checked-tool", v("1.1.0")},
                                                {"same", v("5.0.0")}};
  EXPECT_TRUE(apply_python_scan(packages, catalog, found));
  EXPECT_EQ(packages["fresh"].version, "1.2.0");
  EXPECT_TRUE(packages["fresh"].checks_pc);
  EXPECT_EQ(packages["manual"].version, "0.9.0");
  EXPECT_FALSE(packages["manual"].checks_pc);
  EXPECT_EQ(packages["checked"].version, "1.1.0");
  EXPECT_EQ(packages["gone"].version, std::nullopt);
  EXPECT_FALSE(packages["gone"].checks_pc);
  EXPECT_FALSE(packages.contains("docker"));
  // The same scan again changes nothing.
  EXPECT_FALSE(apply_python_scan(packages, catalog, found));
  // An empty scan forgets only what was checked on this PC; no entry is made.
  EXPECT_TRUE(apply_python_scan(packages, catalog, {}));
  EXPECT_EQ(packages["manual"].version, "0.9.0");
  EXPECT_EQ(packages["fresh"].version, std::nullopt);
  EXPECT_EQ(packages.size(), 5u);
}

TEST(FrameExit, HelperOnlyForTheInstalledCopyThatStartsWithTheSystem) {
  EXPECT_EQ(exit_helper(false, true, true, false), (ExitHelper{true, true}));
  EXPECT_EQ(exit_helper(false, true, true, true), (ExitHelper{true, false}));
  EXPECT_EQ(exit_helper(true, true, true, false), ExitHelper{});
  EXPECT_EQ(exit_helper(false, false, true, false), ExitHelper{});
  EXPECT_EQ(exit_helper(false, true, false, false), ExitHelper{});
}

}  // namespace
}  // namespace kvx
