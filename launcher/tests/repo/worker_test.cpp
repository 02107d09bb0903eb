// The worker against the signed test repository: the events of fetches and
// jobs in their order and with their texts in English and German, the
// names of its threads, one fetch per icon, statistics, cancelled jobs.
#include "launcher/src/repo/worker.hpp"

#include <future>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/src/i18n.hpp"
#include "launcher/src/foundation/errors.hpp"
#include "launcher/tests/engine/engine_fixture.hpp"
#include "sys/src/spawn.hpp"
#include "testing/log_capture.hpp"

namespace kvx {
namespace {

using namespace engine_testing;
using ::testing::ElementsAre;
using testing::FakeEntry;
using ::testing::HasSubstr;
using testing::LogCapture;
using ::testing::Not;
using testing::Reply;
using ::testing::StartsWith;

// The doubled braces are fmt's way to write one literal brace; the only placeholder is the
// revision. Tests serve different revisions, 3 and 4, and so can tell which catalog they were
// given.
std::string catalog_json(uint64_t revision) {
  return fmt::format(R"({{ "format": 1, "revision": {}, "updated_at": "2026-12-01T09:00:00Z",
      "apps": [{{ "id": "tool", "name": "Tool" }}] }})",
                     revision);
}

const std::string kNews = R"({ "format": 1, "revision": 2, "updated_at": "2026-12-01T09:00:00Z",
    "posts": [{ "id": "hello", "title": "Hello", "published_at": "2026-12-01T09:00:00Z" }] })";

// Puts the text between the brackets as it stands, so a caller passes ready JSON objects separated
// by commas, or an empty string for a list without releases.
std::string releases_json(const std::string& releases) {
  return R"({ "format": 1, "app_id": "tool", "releases": [)" + releases + "] }";
}

// Gives null when the event holds another kind, so callers can test and use it in one step. The
// pointer leads into the event itself and is good only as long as that event stays where it is.
template <class T>
const T* as(const WorkerEvent& event) {
  return std::get_if<T>(&event.value);
}

// A job's events in short: "started tool", "finished tool Done: <text>";
// progress reports are left out.
std::vector<std::string> job_events(const std::vector<WorkerEvent>& events) {
  std::vector<std::string> out;
  for (const WorkerEvent& e : events) {
    if (auto* s = as<WorkerEvent::JobStarted>(e)) out.push_back("started " + s->app_id);
    if (auto* f = as<WorkerEvent::JobFinished>(e)) {
      // Indexed by the numeric value of the outcome, so the order here must match the enumerators
      // of JobOutcome, and a new outcome needs its word here as well. An outcome without a message
      // ends at the word, as in "finished other Cancelled".
      static const char* kOutcome[] = {"Done", "Cancelled", "AppInUse", "Failed"};
      out.push_back("finished " + f->app_id + " " + kOutcome[int(f->outcome)] +
                    (f->message ? ": " + *f->message : ""));
    }
  }
  return out;
}

// Runs a real worker and plays the window's part from the test's thread: start() creates the
// worker, a test submits jobs or fetches, and wait_until() moves what the worker reports into
// events_, where the checks look. events_ keeps growing, also across a restart of the worker,
// until a test clears it.
class WorkerTest : public EngineFixture {
 protected:
  // The repaint requests; shared, since fetch threads may outlive a test.
  std::shared_ptr<std::atomic<int>> repaints_ = std::make_shared<std::atomic<int>>(0);
  // The state the worker works on as well, so it is read and changed only through lock(): tests
  // put records in before a job and look up what the job left behind.
  std::shared_ptr<SharedState> shared_ = std::make_shared<SharedState>(State{});
  // Optional, so that a test can end the worker in the middle and start another with a different
  // repository or starter.
  std::optional<Worker> worker_;
  std::vector<WorkerEvent> events_;
  AppEntry app_ = tool_app();

  void SetUp() override {
    EngineFixture::SetUp();
    // Installs that find no entry give up soon.
    timings_.entry_deadline = 150ms;
  }
  void TearDown() override {
    // The worker goes first, before the base fixture takes down the surroundings the worker was
    // started with.
    worker_.reset();
    EngineFixture::TearDown();
  }

  Worker& start(const Repo& repo, std::optional<fs::path> self_update_target = std::nullopt) {
    // The callback holds its own share of the counter instead of the fixture, so a late call from
    // a fetch thread still finds it. Timings and starter are handed over here, which is why tests
    // set starter_.run_installer before they call start(). A worker still in worker_ is destroyed
    // by emplace before the new one takes its place.
    worker_.emplace(start_worker([r = repaints_] { ++*r; }, std::make_shared<Repo>(repo), paths_,
                                 shared_, JobOptions{timings_, starter_, self_update_target}));
    return *worker_;
  }
  Worker& start() { return start(repo_); }

  // Collects events until `done` holds (at most 10 s).
  bool wait_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      // Draining comes before the question, so `done` judges the newest events; and `done` is
      // asked before the deadline is checked, so what arrives in the last round still counts. On a
      // timeout the result is false and nothing fails by itself, hence the ASSERT_TRUE around the
      // calls.
      for (WorkerEvent& e : drain_events(*worker_)) events_.push_back(std::move(e));
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
  }
  template <class T>
  size_t count() const {
    return size_t(std::count_if(events_.begin(), events_.end(),
                                [](const WorkerEvent& e) { return as<T>(e) != nullptr; }));
  }
  // The reference leads into events_, so clearing or adding to the list ends its life. Use it
  // after the waiting is over, not across another wait_until().
  template <class T>
  const T& first() const {
    for (const WorkerEvent& e : events_)
      if (auto* v = as<T>(e)) return *v;
    // An exception instead of a null reference: the test framework reports it as a failure of this
    // one test.
    throw std::logic_error("no such event");
  }
  // n counts from the last time events_ was cleared, not from the last submitted job.
  bool wait_for_finished(size_t n) {
    return wait_until([&] { return count<WorkerEvent::JobFinished>() >= n; });
  }

  // Each request gets a cancel flag of its own. The flag is held by pointer, so the copy given to
  // submit_job shares it, and a test can still cancel through the request it kept.
  JobRequest install(const InstallerFile& installer, const std::string& version) {
    return JobRequest{app_, JobKind{JobKind::Install{installer, v(version)}}, make_cancel_flag()};
  }
  void set_shared_record(InstalledApp record) {
    auto guard = shared_->lock();
    // std::move is only a cast here: record.id is read as the key before the assignment empties
    // the record.
    guard->apps[record.id] = std::move(record);
  }
  // The starter of an installer that writes `entry` and ends with `code`.
  void installer_writes(std::optional<FakeEntry> entry, uint32_t code = 0) {
    // Entry and code are captured by value because the lambda runs later, on the job's thread,
    // long after this call has returned. Without an entry the installer succeeds but leaves
    // nothing to find among the installed apps.
    starter_.run_installer = [entry, code](const fs::path&, std::string_view) -> Result<uint32_t> {
      if (entry) write_entry(*entry);
      return code;
    };
  }
};

// ---- Jobs -----------------------------------------------------------------

TEST_F(WorkerTest, AnInstallReportsStartProgressAndItsResultInBothLanguages) {
  const InstallerFile installer = publish("tool", "1.0.0", "tool-setup.exe", "installer bytes");
  // Each row gives the installer's exit code, whether it writes an entry, and the whole text
  // expected. Code 3010 is Windows' "success, restart required", so it counts as done. The last
  // two rows have both 3010 and no entry, and their text carries both notes: first the restart,
  // then the missing entry.
  const struct {
    Language language;
    uint32_t exit_code;
    bool entry;
    std::string text;
  } cases[] = {
      {Language::English, 0, true, "Tool 1.0.0 is installed."},
      {Language::German, 0, true, "Tool 1.0.0 ist installiert."},
      {Language::English, 3010, false,
       "Tool 1.0.0 is installed. Restart Windows to finish the installation. (Not found in "
       "Windows \"Installed apps\" – check the name in KVX Control.)"},
      {Language::German, 3010, false,
       "Tool 1.0.0 ist installiert. Starte Windows neu, um die Installation abzuschließen. "
       "(Nicht in Windows „Installierte Apps“ gefunden – Namen in KVX Control prüfen.)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    set_language(c.language);
    installer_writes(c.entry ? std::optional(tool_entry("1.0.0")) : std::nullopt, c.exit_code);
    start();
    // Every round must start from an empty list, since the checks below take the first and the
    // last event and the total number as those of this round.
    events_.clear();
    JobRequest request = install(installer, "1.0.0");
    // Replaces the kind made by install() with one that sets both extra flags. They come back at
    // the end of the round as the record's beta channel and its pin.
    request.kind = JobKind{JobKind::Install{installer, v("1.0.0"), true, true}};
    submit_job(*worker_, request);
    ASSERT_TRUE(wait_for_finished(1));
    EXPECT_THAT(job_events(events_), ElementsAre("started tool", "finished tool Done: " + c.text));
    ASSERT_GT(events_.size(), 2u);
    EXPECT_TRUE(as<WorkerEvent::JobStarted>(events_.front()));
    std::vector<InstallStage> stages;
    // The ends are left out because job_events has already shown them to be the start and the
    // finish. Writing i + 1 < size() avoids subtracting from an unsigned size.
    for (size_t i = 1; i + 1 < events_.size(); ++i) {
      auto* p = as<WorkerEvent::JobProgress>(events_[i]);
      ASSERT_TRUE(p) << "only progress between start and end";
      EXPECT_EQ(p->app_id, "tool");
      // Runs of reports from the same stage shrink to one: Downloading, Downloading, Installing
      // becomes two entries.
      if (stages.empty() || stages.back() != p->progress.stage) stages.push_back(p->progress.stage);
    }
    // A superset, because a job may pass through further stages that this test does not care
    // about.
    EXPECT_THAT(stages,
                ::testing::IsSupersetOf({InstallStage::Downloading, InstallStage::Installing}));
    EXPECT_EQ(first<WorkerEvent::JobFinished>().kind, request.kind);
    // Waited for instead of compared at once: an event can be drained a moment before its repaint
    // has been asked for.
    EXPECT_TRUE(wait_until([&] { return repaints_->load() == int(events_.size()); }))
        << "one repaint after each event";
    EXPECT_EQ(shared_->lock()->apps.at("tool").channel, Channel::Beta);
    EXPECT_TRUE(shared_->lock()->apps.at("tool").pinned);
    // Makes the next round a first install again. Without this the third row would find the entry
    // left by the second, and its text would lack the "not found" note.
    repaints_->store(0);
    worker_.reset();
    shared_->lock()->apps.clear();
    (void)sys::delete_tree(sys::RegRoot::CurrentUser, tool_entry("1.0.0").key_path());
  }
}

TEST_F(WorkerTest, JobsRunOneAfterAnotherAndAJobCancelledWhileQueuedNeverStarts) {
  set_language(Language::German);
  const InstallerFile installer = publish("tool", "1.0.0", "tool-setup.exe", "installer bytes");
  std::promise<void> release;
  // A shared_future can be copied into the lambda, which a plain future cannot. The installer
  // waits on it and so keeps the first job running while the other two stand in the queue; the
  // limit of 10 s keeps the job's thread from being held for ever.
  std::shared_future<void> released = release.get_future().share();
  starter_.run_installer = [released](const fs::path&, std::string_view) -> Result<uint32_t> {
    released.wait_for(10s);
    write_entry([] {
      FakeEntry e;
      e.subkey = "Tool";
      e.display_name = "Tool";
      e.display_version = "1.0.0";
      return e;
    }());
    return 0;
  };
  // This test creates neither the folder nor the registry key named here. The uninstall still ends
  // as done and takes the record out, as the last check shows.
  set_shared_record({.id = "gone",
                     .name = "Gone",
                     .install_dir = (dir_ / "Gone").string(),
                     .reg_key = "HKCU\\" + std::string(kUninstallPath) + "\\Gone"});
  start();
  AppEntry other = tool_app();
  other.id = "other";
  other.name = "Other";
  AppEntry gone = tool_app();
  gone.id = "gone";
  gone.name = "Gone";
  JobRequest queued{other, JobKind{JobKind::Uninstall{}}, make_cancel_flag()};
  submit_job(*worker_, install(installer, "1.0.0"));
  submit_job(*worker_, queued);
  submit_job(*worker_, JobRequest{gone, JobKind{JobKind::Uninstall{}}, make_cancel_flag()});
  // Once the first job has started it is stuck in its installer, so the other two are certain to
  // be still queued.
  ASSERT_TRUE(wait_until([&] { return count<WorkerEvent::JobStarted>() == 1; }));
  // The flag has to be set before the installer is released. The other way round, the worker could
  // reach the second job first and start it.
  queued.cancel->store(true);
  release.set_value();
  ASSERT_TRUE(wait_for_finished(3));
  EXPECT_THAT(job_events(events_),
              ElementsAre("started tool", "finished tool Done: Tool 1.0.0 ist installiert.",
                          "finished other Cancelled", "started gone",
                          "finished gone Done: Gone wurde deinstalliert."));
  EXPECT_FALSE(shared_->lock()->apps.count("gone"));
}

TEST_F(WorkerTest, ACancelWhileRunningEndsTheJobAsCancelled) {
  // The installer's download stalls after its first bytes; the window
  // cancels as soon as it sees the download under way.
  const InstallerFile installer =
      publish("tool", "1.0.0", "tool-setup.exe", std::string(256 * 1024, 'x'));
  // Only 4096 of the 262,144 bytes arrive before the stall of 1.5 s, so the download is under way
  // but cannot be complete when the cancel comes.
  server_.script(release_path("tool", "1.0.0", "tool-setup.exe"),
                 {Reply{.cut_after = 4096, .stall = 1500ms}});
  installer_writes(tool_entry("1.0.0"));
  start();
  LogCapture log;
  JobRequest request = install(installer, "1.0.0");
  submit_job(*worker_, request);
  ASSERT_TRUE(wait_until([&] {
    for (const WorkerEvent& e : events_)
      if (auto* p = as<WorkerEvent::JobProgress>(e))
        if (p->progress.stage == InstallStage::Downloading && p->progress.done > 0) return true;
    return false;
  }));
  const auto cancelled_at = std::chrono::steady_clock::now();
  request.cancel->store(true);
  ASSERT_TRUE(wait_for_finished(1));
  // 3 s is twice the scripted stall, so a cancel that is noticed only when the stall ends still
  // passes, while one that is ignored for long does not.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 3s);
  EXPECT_THAT(job_events(events_), ElementsAre("started tool", "finished tool Cancelled"));
  EXPECT_FALSE(shared_->lock()->apps.count("tool"));
  for (const std::string& line : log.lines()) EXPECT_THAT(line, Not(StartsWith("ERROR")));

  // A cancel while the engine waits for the entry after the installer ran.
  events_.clear();
  JobRequest waiting = install(publish("tool", "1.0.1", "tool-setup.exe", "small"), "1.0.1");
  // The installer sets the flag itself, ends with 0 and writes no entry. That puts the cancel
  // exactly between the end of the installer and the search for its entry, without depending on
  // timing. The job must then end as cancelled, not as installed with a note.
  starter_.run_installer = [flag = waiting.cancel](const fs::path&,
                                                   std::string_view) -> Result<uint32_t> {
    flag->store(true);
    return 0;
  };
  // A new worker, since the starter is handed over when a worker starts.
  worker_.reset();
  start();
  submit_job(*worker_, waiting);
  ASSERT_TRUE(wait_for_finished(1));
  EXPECT_THAT(job_events(events_), ElementsAre("started tool", "finished tool Cancelled"));
}

TEST_F(WorkerTest, FailuresEndInJobFinishedWithTheirText) {
  installer_writes(tool_entry("2.0.0"));
  const InstallerFile listed = publish("tool", "2.0.0", "tool-setup.exe", "installer bytes");
  InstallerFile listed_json = listed;
  // Size and hash come from the published file, so the download of 2.0.0 matches its listing.
  // Version 1.5.0 is listed on purpose without an installer.
  server_.put_signed("apps/tool/releases.json", releases_json(fmt::format(
                                                    R"({{ "version": "2.0.0", "channel": "stable",
                               "released_at": "2026-11-01T10:00:00Z",
                               "installer": {{ "file": "tool-setup.exe", "size": {}, "sha256": "{}",
                                              "kind": "exe" }} }},
                            {{ "version": "1.5.0", "channel": "stable",
                               "released_at": "2026-10-01T10:00:00Z" }})",
                                                    listed.size, listed.sha256)));
  start();
  LogCapture log;
  auto lookup = [&](const std::string& version) {
    // With nullopt in place of an installer the job has to find the file through the release list
    // by version; the other tests hand the installer over directly.
    return JobRequest{app_, JobKind{JobKind::Install{std::nullopt, v(version)}},
                      make_cancel_flag()};
  };
  // Three ways to find nothing, then one hit: 9.9.9 is not listed, 1.5.0 has no installer, and
  // 2.0.0+build.7 differs from the listed 2.0.0 only in its build part, which is enough not to
  // match. The failures do not keep the last job from running.
  submit_job(*worker_, lookup("9.9.9"));
  submit_job(*worker_, lookup("1.5.0"));
  submit_job(*worker_, lookup("2.0.0+build.7"));
  submit_job(*worker_, lookup("2.0.0"));
  ASSERT_TRUE(wait_for_finished(4));
  EXPECT_THAT(
      job_events(events_),
      ElementsAre(
          "started tool", "finished tool Failed: version 9.9.9 of tool is not available any more",
          "started tool", "finished tool Failed: version 1.5.0 of tool is not available any more",
          "started tool",
          "finished tool Failed: version 2.0.0+build.7 of tool is not available any more",
          "started tool", "finished tool Done: Tool 2.0.0 is installed."));
  EXPECT_TRUE(
      log.has("ERROR [kvx_launcher::worker] job for tool failed: version 9.9.9 of tool is "
              "not available any more"));

  // A release list that cannot be fetched fails the job with its chain.
  events_.clear();
  // The same version was installed from this list a moment ago, yet the job now fails: it depends
  // on the server's answer and does not make do with the earlier list.
  server_.remove("apps/tool/releases.json");
  submit_job(*worker_, lookup("2.0.0"));
  ASSERT_TRUE(wait_for_finished(1));
  const auto& failed = first<WorkerEvent::JobFinished>();
  EXPECT_EQ(failed.outcome, JobOutcome::Failed);
  EXPECT_THAT(*failed.message, HasSubstr("not found on server: "));
}

TEST_F(WorkerTest, AJobThatThrowsStillEndsAndTheNextOneRuns) {
  const InstallerFile installer = publish("tool", "1.0.0", "tool-setup.exe", "installer bytes");
  starter_.run_installer = [](const fs::path&, std::string_view) -> Result<uint32_t> {
    throw std::runtime_error("the starter broke");
  };
  start();
  LogCapture log;
  submit_job(*worker_, install(installer, "1.0.0"));
  // Shows that the job thread survived the exception. This job fails for its own reason: the
  // broken installer left no app to remove.
  submit_job(*worker_, JobRequest{app_, JobKind{JobKind::Uninstall{}}, make_cancel_flag()});
  ASSERT_TRUE(wait_for_finished(2));
  EXPECT_THAT(job_events(events_),
              ElementsAre("started tool", "finished tool Failed: the starter broke", "started tool",
                          StartsWith("finished tool Failed: Tool was not found")));
  EXPECT_TRUE(log.has("ERROR [kvx_launcher::worker] job for tool failed: the starter broke"));
}

TEST_F(WorkerTest, AnAppThatRunsEndsAsAppInUseWithoutALogLine) {
  const fs::path exe = tool_exe();
  auto running = run_tool_program();
  ASSERT_TRUE(running);
  set_shared_record({.id = "tool",
                     .name = "Tool",
                     .version = v("0.9.0"),
                     .install_dir = (programs_ / "Tool").string(),
                     .exe = exe.string(),
                     .managed = true});
  start();
  LogCapture log;
  submit_job(*worker_, JobRequest{app_, JobKind{JobKind::Uninstall{}}, make_cancel_flag()});
  ASSERT_TRUE(wait_for_finished(1));
  EXPECT_THAT(job_events(events_),
              ElementsAre("started tool",
                          "finished tool AppInUse: Tool is running – please close "
                          "it and try again"));
  for (const std::string& line : log.lines()) EXPECT_THAT(line, Not(StartsWith("ERROR")));
}

TEST_F(WorkerTest, ASelfUpdateReplacesTheGivenProgram) {
  const fs::path target = dir_ / "installed" / "kvx-launcher";
  testing::write_program(target, "#!/bin/sh\necho old\n");
  const InstallerFile installer =
      publish("kvx-launcher", "1.8.0", "kvx-launcher.exe", "#!/bin/sh\necho new\n");
  // The program to replace is a file in the test's own folder. After the job it must equal the
  // published file byte for byte.
  start(repo_, target);
  // Id and kind are changed but the name is not, and still the text says "KVX Launcher": the
  // message of a self-update does not take its name from the entry.
  AppEntry launcher = tool_app();
  launcher.id = "kvx-launcher";
  launcher.kind = AppKind::Launcher;
  submit_job(*worker_, JobRequest{launcher, JobKind{JobKind::SelfUpdate{installer, v("1.8.0")}},
                                  make_cancel_flag()});
  ASSERT_TRUE(wait_for_finished(1));
  EXPECT_THAT(job_events(events_),
              ElementsAre("started kvx-launcher",
                          "finished kvx-launcher Done: KVX Launcher 1.8.0 installed."));
  EXPECT_EQ(testing::read_file(target), "#!/bin/sh\necho new\n");
}

// ---- Fetches --------------------------------------------------------------

std::set<std::string> thread_names() {
  std::set<std::string> names;
  // Linux keeps one folder per thread here, and its "comm" file holds the thread's name with a
  // newline at the end. The kernel cuts names to 15 characters; the longest ones expected below
  // have 12. The check for an empty name matters, since back() on an empty string is undefined.
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::string name = testing::read_file(task.path() / "comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    names.insert(name);
  }
  return names;
}

TEST_F(WorkerTest, EveryFetchRunsOnAThreadNamedAfterWhatItFetches) {
  const std::string png(reinterpret_cast<const char*>(builtin_logo_png().data()),
                        builtin_logo_png().size());
  // Written on Windows, with a stray byte: read on the fetching thread.
  const std::string guide = "# Guide\r\n\r\nSee \xFF here.\r\n";
  server_.put_signed("catalog.json", catalog_json(3));
  server_.put_signed("news.json", kNews);
  server_.put("stats.json",
              R"({ "format": 1, "apps": { "tool": { "1.0.0": { "downloads": { "a": 3 } } } } })");
  server_.put_signed("apps/tool/releases.json", releases_json(""));
  server_.put("apps/tool/media/main.png", png);
  server_.put("apps/tool/docs/guide/guide.md", guide);
  server_.put("icons/tool.png", png);
  // Every first answer comes late, so that all threads are seen at once.
  for (const char* path :
       {"catalog.json", "news.json", "stats.json", "apps/tool/releases.json",
        "apps/tool/media/main.png", "apps/tool/docs/guide/guide.md", "icons/tool.png"})
    server_.script(path, {Reply{.delay = 700ms}});

  MediaFile shot;
  shot.file = "main.png";
  shot.size = png.size();
  shot.sha256 = sha256_hex(png);
  AppDoc doc;
  doc.id = "guide";
  doc.title = "Guide";
  // Size and hash describe the bytes as served, with CR LF and the stray byte, not the text shown
  // in the end.
  doc.file = DocFile{.name = "guide.md", .size = guide.size(), .sha256 = sha256_hex(guide)};

  start();
  check_for_updates(*worker_);
  request_releases(*worker_, "tool");
  request_media(*worker_, "tool", shot);
  request_document(*worker_, "tool", doc);
  request_icon(*worker_, "icons/tool.png");
  // Seven fetches and two more threads, kvx-jobs and kvx-pictures, which are there although no job
  // or markdown picture has been asked for.
  const std::set<std::string> expected = {"kvx-jobs",  "kvx-catalog",  "kvx-news",
                                          "kvx-stats", "kvx-releases", "kvx-media",
                                          "kvx-doc",   "kvx-icon",     "kvx-pictures"};
  std::set<std::string> seen;
  // Names are collected over many looks, so no single look has to catch all of them. 400 rounds of
  // at least 2 ms make 800 ms or more, longer than the 700 ms by which the answers are delayed.
  // std::includes needs sorted ranges, which std::set provides.
  for (int i = 0;
       i < 400 && !std::includes(seen.begin(), seen.end(), expected.begin(), expected.end()); ++i) {
    for (const std::string& name : thread_names()) seen.insert(name);
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_TRUE(std::includes(seen.begin(), seen.end(), expected.begin(), expected.end()))
      << ::testing::PrintToString(seen);

  // check_for_updates brings three events, for catalog, news and statistics, and the four requests
  // one each: 7.
  ASSERT_TRUE(wait_until([&] { return events_.size() == 7; }));
  const auto& catalog = first<WorkerEvent::CatalogLoaded>().result;
  ASSERT_TRUE(catalog) << catalog.error();
  EXPECT_FALSE(catalog->from_cache);
  EXPECT_EQ(catalog->catalog.revision, 3u);
  const auto& news = first<WorkerEvent::NewsLoaded>().result;
  ASSERT_TRUE(news && *news);
  EXPECT_EQ((*news)->revision, 2u);
  ASSERT_TRUE(first<WorkerEvent::StatsLoaded>().stats);
  ASSERT_TRUE(*first<WorkerEvent::StatsLoaded>().stats);
  EXPECT_EQ(total_downloads(**first<WorkerEvent::StatsLoaded>().stats, "tool"), 3u);
  EXPECT_EQ(first<WorkerEvent::ReleasesLoaded>().app_id, "tool");
  EXPECT_TRUE(first<WorkerEvent::ReleasesLoaded>().result);
  EXPECT_EQ(first<WorkerEvent::MediaLoaded>().sha256, shot.sha256);
  EXPECT_EQ(first<WorkerEvent::MediaLoaded>().image->width, 256u);
  const auto& document = first<WorkerEvent::DocumentLoaded>();
  EXPECT_EQ(document.doc_id, "guide");
  ASSERT_TRUE(document.result);
  EXPECT_EQ(testing::read_file(*document.result), guide);
  // The stored file above keeps its bytes; only this text is converted. The single byte FF becomes
  // the three bytes of U+FFFD, the replacement character in UTF-8.
  EXPECT_EQ(document.text, "# Guide\n\nSee \xEF\xBF\xBD here.\n");
  EXPECT_EQ(first<WorkerEvent::IconLoaded>().path, "icons/tool.png");
  EXPECT_TRUE(first<WorkerEvent::IconLoaded>().image);
  EXPECT_TRUE(wait_until([&] { return repaints_->load() == 7; }));
  // Every request had its own time stamp.
  const auto catalog_requests = server_.requests("catalog.json");
  ASSERT_EQ(catalog_requests.size(), 1u);
  EXPECT_THAT(server_.requests("stats.json").at(0).query, StartsWith("t="));
}

// A document's text: CR LF becomes LF and nothing else changes, a long
// text in one pass.
TEST(DocumentText, CrLfBecomesLfAndBrokenBytesTheReplacementCharacter) {
  // In "\r\r\n" only the second CR belongs to a pair, so the result is "\r\n", which is not looked
  // at again. C3 opens a two-byte character, but "(" cannot continue it: C3 alone is replaced and
  // the bracket stays.
  const struct {
    std::string bytes, text;
  } cases[] = {
      {"", ""},
      {"a\r\nb\r\n", "a\nb\n"},
      {"lone\r cr and \r\r\n double", "lone\r cr and \r\n double"},
      {"ends in cr\r", "ends in cr\r"},
      {"\xC3(\r\n", "\xEF\xBF\xBD(\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(document_text(c.bytes), c.text) << c.bytes;
  std::string lines;
  for (int i = 0; i < 200'000; ++i) lines += "line\r\n";
  const std::string text = document_text(lines);
  // Each line of 6 bytes loses its CR, so 1,200,000 bytes become 1,000,000.
  EXPECT_EQ(text.size(), 200'000u * 5);
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST_F(WorkerTest, OneFetchPerIconHoweverOftenItIsAskedFor) {
  const std::string png(reinterpret_cast<const char*>(builtin_logo_png().data()),
                        builtin_logo_png().size());
  server_.put("icons/tool.png", png);
  // The late answer keeps the first fetch in flight while the other four requests come in.
  server_.script("icons/tool.png", {Reply{.delay = 300ms}});
  start();
  for (int i = 0; i < 5; ++i) request_icon(*worker_, "icons/tool.png");
  ASSERT_TRUE(wait_until([&] { return count<WorkerEvent::IconLoaded>() == 1; }));
  // Once no icon thread runs, everything they were going to report is in.
  ASSERT_TRUE(wait_until([] { return !thread_names().contains("kvx-icon"); }));
  EXPECT_EQ(count<WorkerEvent::IconLoaded>(), 1u);
  events_.clear();
  // wait_until drains before it asks its question, so an event sent between the two would still
  // lie in the channel. This last drain would bring it to light.
  EXPECT_TRUE(drain_events(*worker_).empty());
  EXPECT_EQ(server_.count("icons/tool.png"), 1u);
  // The path must leave this set when its fetch ends; were it to stay, the icon would count as in
  // flight and could not be fetched again.
  EXPECT_TRUE(worker_->icons_in_flight->paths.empty());

  // Once it has ended, the next request fetches again (from the cache now).
  request_icon(*worker_, "icons/tool.png");
  ASSERT_TRUE(wait_until([&] { return count<WorkerEvent::IconLoaded>() == 1; }));
  EXPECT_TRUE(first<WorkerEvent::IconLoaded>().image);

  // A failed icon is reported without a picture, with one warning.
  LogCapture log;
  request_icon(*worker_, "icons/missing.png");
  ASSERT_TRUE(wait_until([&] { return count<WorkerEvent::IconLoaded>() == 2; }));
  // first() would give the earlier icon that worked, so the newest event is taken; std::get throws
  // if it is of another kind.
  EXPECT_FALSE(std::get<WorkerEvent::IconLoaded>(events_.back().value).image);
  EXPECT_THAT(log.lines(),
              ElementsAre(StartsWith(
                  "WARN [kvx_launcher::worker] icon icons/missing.png: not found on server: ")));
}

TEST_F(WorkerTest, MarkdownPicturesComeOneAfterAnotherWithinTheirLimits) {
  const std::string png(reinterpret_cast<const char*>(builtin_logo_png().data()),
                        builtin_logo_png().size());
  server_.put("pics/slow.png", png);
  server_.put("pics/quick.png", png);
  server_.put("pics/huge.png", std::string(kMarkdownPictureLimit + 1, 'x'));
  // If pictures were fetched side by side, the quick one would overtake this one and the order
  // below would show it.
  server_.script("pics/slow.png", {Reply{.delay = 300ms}});
  start();
  // Kept beyond the end of the worker: the last line of this test calls it after the reset, so it
  // may not count on the worker being alive.
  const PictureRequester ask = picture_requester(*worker_);
  for (const char* path : {"pics/slow.png", "pics/quick.png", "pics/missing.png", "pics/huge.png"})
    ask(server_.url(path));
  // Nothing but web addresses is ever read, not even a local file.
  ask("file:///etc/hostname");
  ASSERT_TRUE(wait_until([&] { return count<WorkerEvent::PictureLoaded>() == 5; }));
  // " 256" only marks an address that came with a picture; the width itself is not looked at here.
  std::vector<std::string> order;
  for (const WorkerEvent& e : events_)
    if (auto* p = as<WorkerEvent::PictureLoaded>(e))
      order.push_back(p->address + (p->image ? " 256" : " none"));
  // One thread takes them in turn: the slow one still comes first.
  EXPECT_THAT(
      order,
      ElementsAre(server_.url("pics/slow.png") + " 256", server_.url("pics/quick.png") + " 256",
                  server_.url("pics/missing.png") + " none", server_.url("pics/huge.png") + " none",
                  "file:///etc/hostname none"));

  // A picture whose pixels would take more than allowed is not decoded.
  auto small = fetch_markdown_picture_job(repo_, server_.url("pics/quick.png"), 256 * 256 * 4);
  ASSERT_TRUE(small) << small.error().chain_text();
  EXPECT_EQ(small->width, 256u);
  // 256 x 256 pixels of 4 bytes make 262,144 bytes. That exact limit was enough above and one byte
  // less is refused, so the limit itself is still allowed.
  EXPECT_FALSE(fetch_markdown_picture_job(repo_, server_.url("pics/quick.png"), 256 * 256 * 4 - 1));

  // Once the worker is gone, asking does nothing.
  worker_.reset();
  ask(server_.url("pics/quick.png"));
}

TEST_F(WorkerTest, FailedFetchesTravelAsTextsOrNothing) {
  LogCapture log;
  // Without a cached catalog an unreachable repository fails the catalog.
  Repo offline{"http://127.0.0.1:1", {server_.key().public_key}, build_http_agent(net_), net_};
  start(offline);
  check_for_updates(*worker_);
  AppDoc link;
  link.id = "site";
  link.title = "Web site";
  link.url = "https://tarnwick.example";
  request_document(*worker_, "tool", link);
  MediaFile shot;
  shot.file = "main.png";
  shot.size = 10;
  // This hash matches no real file, which does not matter: the download fails before there is
  // anything to compare.
  shot.sha256 = std::string(64, 'a');
  request_media(*worker_, "tool", shot);
  request_releases(*worker_, "tool");
  // Three events from check_for_updates and one from each of the three requests. A failed fetch
  // reports too, so the window is not left waiting.
  ASSERT_TRUE(wait_until([&] { return events_.size() == 6; }));
  EXPECT_THAT(first<WorkerEvent::CatalogLoaded>().result.error(), StartsWith("cannot reach "));
  EXPECT_THAT(first<WorkerEvent::NewsLoaded>().result.error(), StartsWith("cannot reach "));
  EXPECT_THAT(first<WorkerEvent::StatsLoaded>().stats.error(), StartsWith("cannot reach "));
  EXPECT_THAT(first<WorkerEvent::ReleasesLoaded>().result.error(), StartsWith("cannot reach "));
  EXPECT_EQ(first<WorkerEvent::DocumentLoaded>().result.error(), "Web site is a link, not a file");
  // The event for a screenshot carries no reason, only the missing picture; the reason goes to the
  // log.
  EXPECT_FALSE(first<WorkerEvent::MediaLoaded>().image);
  EXPECT_TRUE(
      log.has("WARN [kvx_launcher::worker] document site of tool: Web site is a link, "
              "not a file"));
  EXPECT_THAT(log.lines(), ::testing::Contains(StartsWith(
                               "WARN [kvx_launcher::worker] screenshot main.png: cannot reach ")));
  // Statistics that cannot be fetched are logged only as INFO, while a document or a screenshot
  // gives a WARN.
  EXPECT_THAT(log.lines(), ::testing::Contains(StartsWith(
                               "INFO [kvx_launcher::worker] download counter: cannot reach ")));

  // With a cached catalog the same check shows it, with the reason.
  worker_.reset();
  events_.clear();
  server_.put_signed("catalog.json", catalog_json(4));
  // Fetches through the repository that can be reached, which fills the cache under the same paths
  // the next worker uses. It has to come before that worker's check, or there would be nothing to
  // fall back on.
  ASSERT_TRUE(fetch_catalog_job(repo_, paths_, *shared_));
  start(offline);
  check_for_updates(*worker_);
  ASSERT_TRUE(wait_until([&] { return events_.size() == 3; }));
  const auto& cached = first<WorkerEvent::CatalogLoaded>().result;
  ASSERT_TRUE(cached);
  EXPECT_TRUE(cached->from_cache);
  EXPECT_EQ(cached->catalog.revision, 4u);
  EXPECT_THAT(*cached->warning, StartsWith("cannot reach http://127.0.0.1:1/catalog.json?t="));
}

TEST_F(WorkerTest, Statistics) {
  // Missing: none, and nothing logged.
  {
    LogCapture log;
    start();
    check_for_updates(*worker_);
    ASSERT_TRUE(wait_until([&] { return count<WorkerEvent::StatsLoaded>() == 1; }));
    // Not there is a value (no statistics), not a failure.
    ASSERT_TRUE(first<WorkerEvent::StatsLoaded>().stats);
    EXPECT_FALSE(*first<WorkerEvent::StatsLoaded>().stats);
    // All three fetches have to be over before the log is read, so that no late line is missed.
    ASSERT_TRUE(wait_until([&] { return events_.size() == 3; }));
    for (const std::string& line : log.lines())
      EXPECT_THAT(line, Not(HasSubstr("download counter")));
  }
  // A body that is no JSON: empty statistics, not none.
  server_.put("stats.json", "<html>");
  auto stats = fetch_stats(repo_);
  // The first test asks whether the fetch worked, the second whether there are statistics at all.
  // A missing file fails only the second; this broken one passes both and simply lists no apps.
  ASSERT_TRUE(stats && *stats);
  EXPECT_TRUE((*stats)->apps.empty());
  EXPECT_THAT(server_.requests("stats.json").back().query, StartsWith("t="));
}

TEST_F(WorkerTest, DrainingTakesWhatIsThereWithoutWaiting) {
  auto [sender, receiver] = make_event_channel();
  EXPECT_TRUE(receiver.drain().empty());
  for (const char* id : {"a", "b", "c"})
    EXPECT_TRUE(sender.send(WorkerEvent{WorkerEvent::JobStarted{id}}));
  // One call takes everything sent so far, in the order of sending, and leaves the channel empty.
  auto events = receiver.drain();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(as<WorkerEvent::JobStarted>(events[2])->app_id, "c");
  EXPECT_TRUE(receiver.drain().empty());
  { EventReceiver gone = std::move(receiver); }
  // The moved-from receiver is still in scope here. What closes the channel is the end of the one
  // it was moved into, and a send after that returns false instead of throwing or waiting.
  EXPECT_FALSE(sender.send(WorkerEvent{WorkerEvent::JobStarted{"d"}})) << "the window is gone";
}

}  // namespace
}  // namespace kvx
