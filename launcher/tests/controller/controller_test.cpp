// The window's controller against the signed test repository: a real worker
// fetches the catalog and runs the jobs with fake installers and
// uninstallers on disk, and the window object sees only the worker's events
// and the actions applied through apply_action.
#include <chrono>
#include <functional>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/src/files.hpp"
#include "core/src/catalog_query.hpp"
#include "launcher/src/controller/actions.hpp"
#include "launcher/src/controller/diagnostics.hpp"
#include "launcher/src/controller/events.hpp"
#include "launcher/src/controller/jobs.hpp"
#include "launcher/src/controller/saves.hpp"
#include "launcher/tests/controller/window_test_support.hpp"
#include "launcher/tests/engine/engine_fixture.hpp"

namespace kvx {
namespace {

using namespace engine_testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using window_testing::FakeGui;

// Drives the controller without a real window: act() plays the user, event() plays the worker, and
// the tests then look at jobs, toasts, dialogs and files on disk. Jobs really run on the worker's
// thread, and what it reports reaches the app only in handle_worker_events, so a test must run
// frames_until before it checks a job's result. App, worker and fixture share one engine state,
// shared_, which tests may also fill directly. The plain TEST cases check single functions and
// need none of this.
std::vector<std::string> lines_of(const fs::path& file) {
  auto text = read_file(file);
  return text ? log_lines(*text) : std::vector<std::string>{};
}

// Puts kind, title and text in one string, so a single match checks all three and the number of
// toasts with them.
std::string toast_line(const Toast& t) {
  const char* kind = t.kind == ToastKind::Info      ? "info"
                     : t.kind == ToastKind::Success ? "success"
                                                    : "error";
  return fmt::format("{} {}: {}", kind, t.title, t.text);
}

// Puts a LauncherApp with a running worker on top of the engine fixture's server and folders. The
// log paths are built from dir_, which works because the base class is constructed before these
// members.
class Controller : public EngineFixture {
 protected:
  // Handed to both the app and the worker in SetUp, so a record a test puts in here counts as
  // installed for both.
  std::shared_ptr<SharedState> shared_ = std::make_shared<SharedState>(State{});
  // Optional because the app can only be built from the lock taken in SetUp, and because TearDown
  // has to end it before the base fixture.
  std::optional<LauncherApp> app_;
  FakeGui gui_;
  fs::path installer_log_ = dir_ / "installer.log";
  fs::path uninstaller_log_ = dir_ / "uninstaller.log";

  void SetUp() override {
    EngineFixture::SetUp();
    auto lock = try_launcher_lock(paths_.dir);
    // Both levels must hold a value before `**lock` is moved out below. From then on the app owns
    // the lock and keeps it until TearDown.
    ASSERT_TRUE(lock && *lock);
    app_.emplace(std::move(**lock));
    app_->paths = paths_;
    app_->state = shared_;
    // The callback does nothing, since frames_until looks for events on its own. The worker works
    // on a copy of repo_ but on the same shared state as the app.
    app_->worker.emplace(start_worker([] {}, std::make_shared<Repo>(repo_), paths_, shared_,
                                      JobOptions{timings_, starter_, std::nullopt}));
  }
  // The app goes first so that its threads are done with the server and the folders before the
  // base fixture takes those down.
  void TearDown() override {
    app_.reset();  // the worker's job thread ends, the saver writes what waits
    EngineFixture::TearDown();
  }
  LauncherApp& app() { return *app_; }

  // Returns as soon as the action is applied on the test's thread. A job it queued has not
  // reported anything yet, so its result needs frames.
  void act(UiAction::Value action) { apply_action(app(), gui_, UiAction{std::move(action)}); }
  // Applies an event directly, as if the worker had sent it, at the fake window's current time.
  void event(WorkerEvent::Value event) {
    apply_worker_event(app(), gui_, gui_.now, WorkerEvent{std::move(event)});
  }
  // Frames until `done` holds (at most 20 s).
  bool frames_until(const std::function<bool()>& done) {
    // The limit runs on the real clock, while the window's clock moves on by 0.005 a round to
    // match the sleep. `done` is asked right after events were handled, so it sees the newest
    // state, and a condition that already holds costs one round without a sleep.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      handle_worker_events(app(), gui_);
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
      gui_.now += 0.005;
    }
    return false;
  }
  std::vector<std::string> toasts() const {
    std::vector<std::string> out;
    for (const Toast& t : app_->toasts.toasts) out.push_back(toast_line(t));
    return out;
  }
  // Settings are written off the calling thread, so the flush has to come before the read, or the
  // file might still lack the latest change.
  Settings saved_settings() {
    saver(app()).flush();
    return load_settings(paths_);
  }

  // The release `version` of Tool with a fake installer that writes its entry.
  std::string tool_release(const std::string& version) {
    testing::FakeInstaller fake{.silent_args = "/S",
                                .entry = tool_entry(version),
                                .programs = {"tool.exe"},
                                .log = installer_log_};
    // Publishing returns the served file's name, size and hash, and the JSON repeats them so that
    // the download matches the catalog. The silent argument "/S" is written in both places and
    // must stay the same in both.
    InstallerFile file =
        publish("tool", version, "tool-setup.exe", testing::fake_installer_script(fake, reg_tool_));
    return fmt::format(R"({{ "version": "{}", "released_at": "2026-11-01T10:00:00Z",
        "installer": {{ "file": "{}", "size": {}, "sha256": "{}", "kind": "exe",
                        "silent_args": "/S" }} }})",
                       version, file.file, file.size, file.sha256);
  }
  // Replaces the served catalog, but the app notices only at its next check. Each call in a test
  // needs a new revision, because catalog_revision tells by that number whether the new catalog
  // has arrived.
  void publish_catalog(uint64_t revision, const std::string& apps) {
    server_.put_signed("catalog.json", fmt::format(R"({{ "format": 1, "revision": {},
        "updated_at": "2026-12-01T09:00:00Z", "apps": [{}] }})",
                                                   revision, apps));
  }
  // `channels` goes into the JSON as it is, so it must hold complete members such as "stable":
  // {...}, without outer braces.
  std::string tool_json(const std::string& channels) {
    return fmt::format(
        R"({{ "id": "tool", "name": "Tool", "install": {{ "executable": "tool.exe" }},
             "channels": {{ {} }} }})",
        channels);
  }
  bool catalog_revision(uint64_t revision) {
    return app_->catalog && app_->catalog->revision == revision;
  }
  // Needs a loaded catalog that lists "tool". The reference points into that catalog and ends when
  // a later load replaces it, so it should be fetched again rather than kept.
  const AppEntry& tool() { return *find_windows_app(*app_->catalog, "tool"); }
  AppStatus tool_status() {
    // Kept in a local so that the record pointer passed below stays valid during the call. A null
    // pointer there means the app is not installed.
    const InstalledSnapshot installed = snapshot_installed_apps(*shared_);
    auto it = installed.find("tool");
    return compute_app_status(app(), tool(), it == installed.end() ? nullptr : &it->second);
  }
};

TEST_F(Controller, InstallUpdateAndUninstallThroughActionsAndEvents) {
  publish_catalog(1, tool_json("\"stable\": " + tool_release("1.0.0")));
  act(UiAction::CheckForUpdates{});
  // The status changes inside act(), before any frame. This holds while no catalog is loaded; with
  // one shown, a check leaves the status at Loaded.
  EXPECT_TRUE(std::holds_alternative<CatalogStatus::Checking>(app().catalog_status.value));
  ASSERT_TRUE(frames_until([&] { return catalog_revision(1); }));
  ASSERT_TRUE(std::holds_alternative<CatalogStatus::Loaded>(app().catalog_status.value));
  EXPECT_FALSE(tool_status().installed);
  ASSERT_TRUE(tool_status().target);

  // Install: a queued job, then the engine runs the installer silently.
  act(UiAction::Install{"tool"});
  act(UiAction::Install{"tool"});  // a second one in the same frame is dropped
  ASSERT_EQ(app().jobs.size(), 1u);
  // No frame has run since the install was asked for, so the worker's start event cannot have
  // arrived, however fast the worker is.
  EXPECT_TRUE(app().jobs.at("tool").queued);
  ASSERT_TRUE(frames_until([&] { return app().jobs.empty(); }));
  EXPECT_THAT(toasts(), ElementsAre("success Tool: Tool 1.0.0 is installed."));
  AppStatus installed = tool_status();
  ASSERT_TRUE(installed.installed);  // the card offers "Open"
  EXPECT_EQ(installed.installed->version, v("1.0.0"));
  EXPECT_FALSE(installed.update_available);
  // A single line shows two things: the installer ran with the silent argument, and the repeated
  // request did not run it again.
  EXPECT_THAT(lines_of(installer_log_), ElementsAre("silent [/S]"));

  // A new revision with 2.0.0: update-all takes it.
  app().toasts.toasts.clear();
  // The installed 1.0.0 stays in place while the catalog moves to 2.0.0, which is what makes
  // update_available true after the check.
  publish_catalog(2, tool_json("\"stable\": " + tool_release("2.0.0")));
  act(UiAction::CheckForUpdates{});
  ASSERT_TRUE(frames_until([&] { return catalog_revision(2); }));
  EXPECT_TRUE(app().jobs.empty()) << "automatic updates are off";
  EXPECT_TRUE(tool_status().update_available);
  act(UiAction::UpdateAll{});
  EXPECT_THAT(toasts(), ElementsAre("info Updating: Tool"));
  ASSERT_TRUE(frames_until([&] { return app().jobs.empty(); }));
  EXPECT_EQ(tool_status().installed->version, v("2.0.0"));
  EXPECT_FALSE(tool_status().update_available);

  // Uninstall through the dialog's confirmation; the uninstaller the
  // entry names removes it.
  testing::FakeUninstaller fake{.key_path = tool_entry("2.0.0").key_path(),
                                .log = uninstaller_log_};
  // Must be written before the uninstall is asked for. It is set up with the key of the 2.0.0
  // entry, the one the update left behind.
  testing::write_program(programs_ / "Tool" / "unins000.exe",
                         testing::fake_uninstaller_script(fake, reg_tool_));
  act(UiAction::AskUninstall{"tool"});
  ASSERT_TRUE(app().dialog);
  EXPECT_TRUE(std::holds_alternative<UninstallDialog>(app().dialog->kind));
  act(UiAction::Uninstall{"tool"});
  // Confirming closes the dialog at once, while the job it started is still in the list.
  EXPECT_FALSE(app().dialog);
  ASSERT_EQ(app().jobs.size(), 1u);
  ASSERT_TRUE(frames_until([&] { return app().jobs.empty(); }));
  // The removal is checked from each side: the card's status, the uninstall entry, a single run of
  // the uninstaller, and the state read back from disk.
  EXPECT_FALSE(tool_status().installed);
  EXPECT_FALSE(entry_exists(tool_entry("2.0.0")));
  EXPECT_EQ(lines_of(uninstaller_log_).size(), 1u);
  EXPECT_FALSE(load_state(paths_).apps.contains("tool"));
}

TEST_F(Controller, CancelledAndFailedJobsEndInToastsAndLeaveNoJob) {
  // No release file on the server: the download fails.
  publish_catalog(1, tool_json(R"("stable": { "version": "1.0.0", "released_at":
      "2026-11-01T10:00:00Z", "installer": { "file": "gone.exe", "size": 5, "sha256": ")" +
                               std::string(64, 'a') + R"(", "kind": "exe" } })"));
  act(UiAction::CheckForUpdates{});
  ASSERT_TRUE(frames_until([&] { return catalog_revision(1); }));
  act(UiAction::Install{"tool"});
  ASSERT_TRUE(frames_until([&] { return app().jobs.empty(); }));
  ASSERT_EQ(app().toasts.toasts.size(), 1u);
  EXPECT_EQ(app().toasts.toasts[0].kind, ToastKind::Error);
  EXPECT_EQ(app().toasts.toasts[0].title, "Tool failed");

  // Install then cancel in one frame: queued, then its flag set. The
  // download is held at the server this time, so the cancel is what ends
  // the job however soon the worker starts it.
  std::string download;
  // The failed first attempt left its request in the server's record, so the path can be taken
  // from there instead of being rebuilt by the test.
  for (const auto& r : server_.requests())
    if (r.path.ends_with("gone.exe")) download = r.path;
  ASSERT_FALSE(download.empty());
  // The 30 s delay is longer than the 20 s that frames_until allows, so the test can pass only if
  // the cancel breaks off the waiting download.
  server_.script(download, {testing::Reply{.delay = std::chrono::seconds(30)}});
  app().toasts.toasts.clear();
  act(UiAction::Install{"tool"});
  act(UiAction::CancelJob{"tool"});
  // Cancelling only sets the flag. The job stays in the list until the worker reports its end,
  // which is why `at` still finds it here.
  EXPECT_TRUE(app().jobs.at("tool").cancel->load());
  act(UiAction::CancelJob{"other"});  // no job: nothing
  ASSERT_TRUE(frames_until([&] { return app().jobs.empty(); }));
  EXPECT_THAT(toasts(), ElementsAre("info Tool: Cancelled."));
}

TEST_F(Controller, WorkerEventsForUnknownAppsAndFailedLoads) {
  // A catalog error with no catalog: Failed, no toast.
  event(WorkerEvent::CatalogLoaded{tl::unexpected<std::string>("offline")});
  auto* failed = std::get_if<CatalogStatus::Failed>(&app().catalog_status.value);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->text, "offline");
  EXPECT_THAT(toasts(), IsEmpty());

  Catalog catalog;
  catalog.revision = 3;
  catalog.apps.push_back(tool_app());
  event(WorkerEvent::CatalogLoaded{
      CatalogLoad{catalog, std::nullopt, DateTime::from_unix(5), false}});
  // A failed check after a good load must not take the catalog away. The status stays Loaded and
  // only a toast tells of the failure, the opposite of the first case, which has the Failed status
  // and no toast.
  event(WorkerEvent::CatalogLoaded{tl::unexpected<std::string>("offline again")});
  EXPECT_TRUE(std::holds_alternative<CatalogStatus::Loaded>(app().catalog_status.value));
  EXPECT_THAT(toasts(), ElementsAre("error Update check failed: offline again"));
  app().toasts.toasts.clear();

  // Job events for apps without a job change nothing; the end still shows.
  event(WorkerEvent::JobStarted{"ghost"});
  event(WorkerEvent::JobProgress{"ghost", InstallProgress{1, 2, InstallStage::Downloading}});
  EXPECT_TRUE(app().jobs.empty());
  // The outcome picks the toast's kind and title, and a cancelled job replaces the message with
  // its own text. The name comes from the catalog if the app is there: "tool" is shown as Tool,
  // while "ghost" keeps its id.
  const struct {
    JobOutcome outcome;
    std::string id, expected;
  } finished[] = {
      {JobOutcome::Done, "ghost", "success ghost: done"},
      {JobOutcome::Done, "tool", "success Tool: done"},
      {JobOutcome::Cancelled, "tool", "info Tool: Cancelled."},
      {JobOutcome::AppInUse, "tool", "error App is running: done"},
      {JobOutcome::Failed, "ghost", "error ghost failed: done"},
  };
  for (const auto& f : finished) {
    app().toasts.toasts.clear();
    event(WorkerEvent::JobFinished{f.outcome, "done", f.id, JobKind{JobKind::Uninstall{}}});
    EXPECT_THAT(toasts(), ElementsAre(f.expected));
  }
  // A self-update that ends while none was asked for shows nothing.
  app().toasts.toasts.clear();
  event(WorkerEvent::JobFinished{JobOutcome::Done, "done", "kvx", JobKind{JobKind::SelfUpdate{}}});
  EXPECT_THAT(toasts(), IsEmpty());
  EXPECT_EQ(gui_.closes, 0);

  // Releases, news, statistics, icons.
  event(WorkerEvent::ReleasesLoaded{"tool", tl::unexpected<std::string>("broken")});
  // The failure is stored under the app's id, so "failed" can be told from "not asked for yet".
  // With no entry, at() would throw.
  EXPECT_FALSE(app().releases.at("tool"));
  event(WorkerEvent::NewsLoaded{tl::unexpected<std::string>("news broken")});
  EXPECT_FALSE(app().news);
  // Statistics: a failed fetch keeps the counts, a repository without them
  // clears them.
  Stats counted;
  counted.apps["tool"]["1.0.0"].downloads["2026-12-01"] = 3;
  event(WorkerEvent::StatsLoaded{counted});
  ASSERT_TRUE(app().stats);
  event(WorkerEvent::StatsLoaded{tl::unexpected<std::string>("cannot reach")});
  ASSERT_TRUE(app().stats);
  // The count is still the 3 from the one version and day entered above, so the failed fetch has
  // neither cleared nor doubled it.
  EXPECT_EQ(total_downloads(*app().stats, "tool"), 3u);
  event(WorkerEvent::StatsLoaded{std::optional<Stats>()});
  EXPECT_FALSE(app().stats);
  event(WorkerEvent::IconLoaded{"icons/tool.png", std::nullopt});
  ASSERT_TRUE(app().view_cache.icon_textures.contains("icons/tool.png"));
  // An icon that could not be had is remembered as an empty entry, not left out of the map.
  EXPECT_FALSE(app().view_cache.icon_textures.at("icons/tool.png"));
  ColorImage image;
  image.width = image.height = 1;
  // A picture of 1 × 1 pixel takes four bytes, so the buffer has to agree with the size set on the
  // line before.
  image.pixels.assign(4, 255);
  event(WorkerEvent::MediaLoaded{"abc", image});
  ASSERT_TRUE(app().view_cache.screenshot_textures.at("abc").texture);
  EXPECT_EQ(app().view_cache.screenshot_textures.at("abc").state, ScreenshotSlot::State::Loaded);
  EXPECT_EQ(app().view_cache.screenshot_textures.at("abc").texture->name(), "shot-abc");
}

// The steps run in order on one job, because each speed builds on the speed and the sample left by
// the steps before it.
TEST(JobProgress, SpeedIsAMovingAverageOfSamplesHalfASecondApart) {
  // The report at 1.2 is not kept as a sample, so the one at 2.0 is measured from 1.0: (3000 −
  // 1000) / 1 s = 2000. Had 1.2 been kept, the bytes would have dropped from 5000 to 3000. At 4.0
  // they do drop, which gives 0.7 × 4400 + 0.3 × 0 = 3080.
  const struct {
    double at;
    uint64_t done;
    InstallStage stage;
    double speed;
    bool queued;
  } steps[] = {
      {1.0, 1000, InstallStage::Downloading, 0.0, false},      // first: only a sample
      {1.2, 5000, InstallStage::Downloading, 0.0, false},      // too close: nothing
      {2.0, 3000, InstallStage::Downloading, 2000.0, false},   // first rate as it is
      {3.0, 13000, InstallStage::Downloading, 4400.0, false},  // 0.7 × 2000 + 0.3 × 10000
      {4.0, 500, InstallStage::Downloading, 3080.0, false},    // a restart counts as 0
      {9.0, 500, InstallStage::Verifying, 3080.0, false},      // other stages leave it
  };
  JobView job;
  // A new job counts as queued until its first progress report clears the flag, as each row below
  // expects.
  EXPECT_TRUE(job.queued);
  for (const auto& s : steps) {
    apply_job_progress(job, s.at, InstallProgress{s.done, 20000, s.stage});
    EXPECT_DOUBLE_EQ(job.speed, s.speed) << s.at;
    EXPECT_EQ(job.progress->done, s.done);
    EXPECT_EQ(job.queued, s.queued);
  }
  // The Verifying report at 9.0 updated the progress but not the sample, which still dates from
  // the last download report.
  EXPECT_EQ(job.sample->first, 4.0);
}

TEST_F(Controller, AutomaticUpdateAllOncePerFreshRevision) {
  app().settings.auto_update = true;
  InstalledApp record;
  record.id = "tool";
  record.name = "Tool";
  record.version = v("1.0.0");
  // Put straight into the shared state, under its lock because the worker uses the same object.
  // Without an installed older version there would be nothing to update.
  shared_->lock()->apps["tool"] = record;
  Catalog catalog;
  catalog.revision = 7;
  AppEntry tool = tool_app();
  ChannelPointer pointer;
  pointer.version = v("2.0.0");  // no installer: the job looks it up and fails
  tool.channels[Channel::Stable] = pointer;
  catalog.apps.push_back(tool);
  // Captures `catalog` by reference, so a later change to its revision is what the next call
  // delivers.
  auto load = [&](bool from_cache) {
    event(WorkerEvent::CatalogLoaded{CatalogLoad{catalog, std::nullopt, {}, from_cache}});
  };
  load(true);
  EXPECT_TRUE(app().jobs.empty()) << "a saved copy never starts it";
  load(false);
  EXPECT_EQ(app().jobs.size(), 1u);
  EXPECT_THAT(toasts(), ElementsAre("info Updating: Tool"));
  // The job has to be gone before the next load, or the check for an empty list could not show
  // that no new one was started.
  ASSERT_TRUE(frames_until([&] { return app().jobs.empty(); }));
  // The failed job left 1.0.0 installed, so an update is still due. Only the revision, already
  // handled once, keeps it from starting again.
  load(false);
  EXPECT_TRUE(app().jobs.empty()) << "the same revision runs once";
  app().settings.auto_update_time = "03:00";
  // A revision not seen before, so that the daily time is the only reason left for nothing to
  // start.
  catalog.revision = 8;
  load(false);
  EXPECT_TRUE(app().jobs.empty()) << "a daily time leaves it to the schedule";
}

TEST_F(Controller, UpdateAllSkipsWhatMustNotBeUpdated) {
  Catalog catalog;
  auto add = [&](std::string id, std::string installed, std::string offered, bool pinned,
                 bool closes_app) {
    AppEntry e;
    e.id = id;
    e.name = "App " + id;
    e.install.closes_app = closes_app;
    ChannelPointer p;
    p.version = v(offered);
    e.channels[Channel::Stable] = p;
    // "gone" is recorded as installed but missing from the catalog, so there is no release to
    // compare it with.
    if (id != "gone") catalog.apps.push_back(e);
    InstalledApp r;
    r.id = id;
    r.version = v(installed);
    r.pinned = pinned;
    shared_->lock()->apps[id] = r;
  };
  add("a_new", "1.0.0", "2.0.0", false, false);
  add("b_pinned", "1.0.0", "2.0.0", true, false);
  add("c_current", "2.0.0", "2.0.0", false, false);
  add("d_running", "1.0.0", "2.0.0", false, false);
  add("e_running_closes", "1.0.0", "2.0.0", false, true);
  add("gone", "1.0.0", "2.0.0", false, false);
  add("f_service", "1.0.0", "2.0.0", false, false);
  app().catalog = catalog;
  // d_running is skipped because a program of it runs and its installer does not close it.
  // e_running_closes runs too, but its installer closes the app. A service, as in f_service, does
  // not hold an update back.
  app().running["d_running"].others = {"helper.exe"};
  app().running["e_running_closes"].main_running = true;
  app().running["f_service"].services = {ServiceMatch{"svc", "Service", true}};
  // With false the call obeys the automatic update setting, which is off here. With true, as
  // below, it goes ahead regardless.
  update_all(app(), false);
  EXPECT_TRUE(app().jobs.empty()) << "automatic updates are off";
  update_all(app(), true);
  std::vector<std::string> queued;
  for (const auto& [id, job] : app().jobs) queued.push_back(id);
  EXPECT_THAT(queued, ElementsAre("a_new", "e_running_closes", "f_service"));
  EXPECT_THAT(toasts(),
              ElementsAre("info Updating: App a_new, App e_running_closes, App f_service"));
  ASSERT_TRUE(frames_until([&] { return app().jobs.empty(); }));
}

// The chosen version pins the app unless it is exactly what the user would be offered anyway. So
// 1.2.0 does not pin a user without betas, but does pin one with betas, who is offered
// 1.3.0-beta.1.
TEST(InstallVersion, PinsAgainstTheReleaseOfferedForTheUsersChoice) {
  AppEntry app;
  app.id = "tool";
  ChannelPointer stable, beta;
  stable.version = *parse_version("1.2.0");
  beta.version = *parse_version("1.3.0-beta.1");
  app.channels[Channel::Stable] = stable;
  app.channels[Channel::Beta] = beta;
  Settings no_betas, betas;
  betas.include_beta = true;
  const struct {
    const AppEntry* app;
    const Settings* settings;
    std::string chosen;
    bool pin;
  } cases[] = {
      {&app, &no_betas, "1.2.0", false},  // the newest stable for a user without betas
      {&app, &no_betas, "1.3.0-beta.1", true},
      {&app, &betas, "1.3.0-beta.1", false},
      {&app, &betas, "1.2.0", true},
      {&app, &no_betas, "1.2.0+build.5", true},  // build metadata counts
      {&app, &no_betas, "1.1.0", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(install_version_pins(*c.app, *c.settings, *parse_version(c.chosen)), c.pin)
        << c.chosen;
  // With no release in any channel there is nothing to hold the choice against, so the answer is
  // false.
  AppEntry bare;
  EXPECT_FALSE(install_version_pins(bare, no_betas, *parse_version("1.0.0")));
}

TEST_F(Controller, SettingsActionsSaveOffTheWindowThread) {
  Catalog catalog;
  catalog.apps.push_back(tool_app());
  app().catalog = catalog;
  act(UiAction::HideApp{"tool"});
  // Hiding an app that is already hidden changes nothing: one entry is saved and one toast shown.
  act(UiAction::HideApp{"tool"});
  EXPECT_THAT(toasts(),
              ElementsAre("info App hidden: Show it again under Settings → Hidden apps."));
  EXPECT_THAT(saved_settings().hidden_apps, ElementsAre("tool"));

  app().toasts.toasts.clear();
  act(UiAction::ToggleWatch{"tool"});
  // An id the catalog does not know is accepted, and the toast uses the id in place of a name.
  act(UiAction::ToggleBeta{"unknown"});
  EXPECT_THAT(toasts(), ElementsAre("info Tool: You get a message when it comes out.",
                                    "info unknown: You get the beta versions of this app."));
  EXPECT_THAT(saved_settings().watch, ElementsAre("tool"));
  act(UiAction::ToggleWatch{"tool"});
  EXPECT_THAT(saved_settings().watch, IsEmpty());

  act(UiAction::DismissNews{"post"});  // no feed: nothing is kept
  EXPECT_THAT(saved_settings().news_dismissed, IsEmpty());
  NewsFeed feed;
  feed.posts.resize(1);
  feed.posts[0].id = "post";
  app().news = feed;
  // Dismissing a post also drops saved ids that the feed no longer holds, so the list cannot grow
  // forever: "old" goes and "post" stays.
  app().settings.news_dismissed = {"old"};
  act(UiAction::DismissNews{"post"});
  EXPECT_THAT(saved_settings().news_dismissed, ElementsAre("post"));

  // A write that fails shows as a toast in a later frame; memory keeps it.
  app().toasts.toasts.clear();
  // The file has to go first, since a folder cannot be created over it. A folder with something in
  // it then stands where the settings are written, so the write must fail.
  fs::remove(paths_.dir / "settings.json");
  fs::create_directories(paths_.dir / "settings.json" / "blocked");
  act(UiAction::HideApp{"other"});
  // The flush waits until the write has failed, and the frame after it turns the error into a
  // toast. Without the flush the frame could come too early and find nothing.
  saver(app()).flush();
  handle_worker_events(app(), gui_);
  ASSERT_EQ(app().toasts.toasts.size(), 2u);
  EXPECT_EQ(app().toasts.toasts[1].title, "Settings");
  EXPECT_THAT(app().toasts.toasts[1].text, HasSubstr("Could not save settings: "));
  EXPECT_THAT(app().settings.hidden_apps, ElementsAre("tool", "other"));
}

TEST_F(Controller, DialogsLinksAndChecks) {
  act(UiAction::OpenGallery{"tool", 2});  // nothing open before
  ASSERT_TRUE(app().dialog);
  EXPECT_FALSE(std::get<GalleryDialog>(app().dialog->kind).previous);
  act(UiAction::OpenDetails{"tool"});
  // A gallery keeps the dialog it was opened over, here the details, in `previous`. The one opened
  // with nothing underneath has none.
  act(UiAction::OpenGallery{"tool", 1});
  const auto& gallery = std::get<GalleryDialog>(app().dialog->kind);
  ASSERT_TRUE(gallery.previous);
  EXPECT_TRUE(std::holds_alternative<DetailsDialog>(gallery.previous->kind));

  // A link before the first catalog waits; the last one wins and opens with
  // the catalog.
  act(UiAction::OpenSets{});
  // While no catalog is loaded a link only waits: the open dialog stays, and the unknown id
  // "nothing" gives no error because the second link replaces it before it is looked up.
  open_deep_link(app(), gui_, DeepLinkApp{"nothing"});
  open_deep_link(app(), gui_, DeepLinkInstall{"tool"});
  EXPECT_TRUE(std::holds_alternative<SetsDialog>(app().dialog->kind));
  Catalog catalog;
  catalog.apps.push_back(tool_app());
  AppEntry docker;
  docker.id = "db";
  docker.name = "DB";
  docker.kind = AppKind::Docker;
  catalog.packages.push_back(docker);
  // The load is marked as coming from the cache, and even that is enough to open the waiting link.
  // The install link opens the details rather than starting a job.
  event(WorkerEvent::CatalogLoaded{CatalogLoad{catalog, std::nullopt, {}, true}});
  EXPECT_FALSE(app().waiting_link);
  EXPECT_TRUE(std::holds_alternative<DetailsDialog>(app().dialog->kind));
  EXPECT_EQ(gui_.focuses, 1);
  open_deep_link(app(), gui_, DeepLinkApp{"db"});
  // A link to a package also switches the list to the package's group, so the right list is behind
  // the dialog.
  EXPECT_EQ(app().group, AppGroup::Docker);
  EXPECT_TRUE(std::holds_alternative<PackageDialog>(app().dialog->kind));
  open_deep_link(app(), gui_, DeepLinkApp{"nope"});
  EXPECT_THAT(toasts(), ElementsAre("error Link: There is no app \"nope\"."));

  // With a catalog shown a check keeps the status as it is.
  act(UiAction::CheckForUpdates{});
  EXPECT_TRUE(std::holds_alternative<CatalogStatus::Loaded>(app().catalog_status.value));
  act(UiAction::UpdateLauncher{});  // no offer: nothing
  EXPECT_FALSE(app().self_update_running);
  act(UiAction::CopyDiagnostics{});
  EXPECT_THAT(gui_.clipboard, HasSubstr("Installed apps:\n  (none)\n"));
}

TEST(LauncherOffer, OnlyANewerInstallerThatIsNotTheRunningFile) {
  Catalog catalog;
  AppEntry launcher;
  launcher.id = "kvx";
  launcher.kind = AppKind::Launcher;
  ChannelPointer p;
  p.version = *parse_version("1.8.0");
  InstallerFile installer;
  // Capital letters here and small ones in the checks below: hashes are compared without regard to
  // case, so 64 times 'A' equals 64 times 'a'.
  installer.sha256 = std::string(64, 'A');
  p.installer = installer;
  launcher.channels[Channel::Stable] = p;
  catalog.apps.push_back(launcher);
  const Settings settings;
  const Version running = *parse_version("1.7.0");
  EXPECT_TRUE(launcher_offer_for(catalog, settings, running, std::nullopt));
  EXPECT_TRUE(launcher_offer_for(catalog, settings, running, std::string(64, 'b')));
  // The offered file is the one already running, so there is no offer although its version is
  // newer. Without a known hash of the running file, as in the first check, the version alone
  // decides.
  EXPECT_FALSE(launcher_offer_for(catalog, settings, running, std::string(64, 'a')));
  EXPECT_FALSE(launcher_offer_for(catalog, settings, *parse_version("1.8.0"), std::nullopt));
  // A newer version without an installer cannot be installed, so it is no offer either.
  catalog.apps[0].channels[Channel::Stable].installer.reset();
  EXPECT_FALSE(launcher_offer_for(catalog, settings, running, std::nullopt));
}

TEST(Diagnostics, MaskingAndLogLines) {
  // The user's folder is found in either letter case and with either slash, and the rest of the
  // path stays readable. Addresses with http, https and sftp become <url>, while ftp and ssh ones
  // stay. A comma or closing bracket after an address is kept, and an address inside another gives
  // one <url>, not two.
  const struct {
    std::string text, expected;
  } cases[] = {
      {"C:\\Users\\Anna\\AppData\\Local", "%USERPROFILE%\\AppData\\Local"},
      {"c:\\users\\anna\\x and C:/Users/Anna/docker", "%USERPROFILE%\\x and %USERPROFILE%/docker"},
      {"see https://example.org/a, (http://x.y) <sftp://h/p> end",
       "see <url>, (<url>) <<url>> end"},
      {"https://a/http://b", "<url>"},
      {"ftp://host ssh://x", "ftp://host ssh://x"},
      {"plain text", "plain text"},
      // Bytes that are not UTF-8, inside and after an address and in the folder.
      {"see https://a\xFF"
       "b/c\xE2\x82 next",
       "see <url> next"},
      {"end http://h/\xC3", "end <url>"},
      {"\xF0\x9F https://x", "\xF0\x9F <url>"},
      {"C:\\Users\\Anna\\\xFE", "%USERPROFILE%\\\xFE"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_diagnostics(c.text, "C:\\Users\\Anna"), c.expected);
  // Replacing a folder as short as a drive's root would hit the start of almost any path on it, so
  // the text is left alone.
  EXPECT_EQ(mask_diagnostics("C:\\Us", "C:\\"), "C:\\Us");  // too short to mask
  // A carriage return before the line end is dropped and an empty line in the middle is kept, but
  // the newline at the end adds no further line.
  EXPECT_THAT(log_lines("a\r\nb\n\nc\n"), ElementsAre("a", "b", "", "c"));
  EXPECT_THAT(log_lines(""), IsEmpty());
}

}  // namespace
}  // namespace kvx
