// The helper's decisions (texts, balloons, waits) as plain functions, and
// its two threads run here with short waits and an injected clock: the
// update thread against a signed repository on 127.0.0.1 with the real
// program as its daily child, the service watch against services of the
// platform root that run or not.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/src/crypto.hpp"
#include "core/src/datetime.hpp"
#include "core/src/i18n.hpp"
#include "launcher/src/engine/platform_locks.hpp"
#include "launcher/src/foundation/state.hpp"
#include "launcher/src/tray/tray.hpp"
#include "sys/src/registry.hpp"
#include "testing/log_capture.hpp"
#include "testing/repo_server.hpp"
#include "testing/session_bus.hpp"
#include "testing/temp_dir.hpp"

// Calls the text and timing functions directly, then runs the two thread functions inside the test
// process. The threads write tooltip and balloon into a TrayShared under its mutex and post a
// message to the fixture's window, so a test waits for the message first and reads the texts after
// it. Dropping the channel's sender ends the update thread and a stop request ends the service
// watch; both are joined before the window and the folders go. The service tests add a process
// that stands for a service.
extern char** environ;

namespace kvx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::LogCapture;
using testing::read_file;
using testing::RepoServer;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// ---- Texts and decisions ----------------------------------------------------------

TEST(TrayTexts, IconTextsAreCutToTheNotificationAreasLimits) {
  // The limits are 127, 63 and 255 units: Windows' fixed fields of 128, 64 and 256 less the
  // terminator. In the last case 126 letters and an emoji of two units make 128, one too many, so
  // the emoji goes as a whole and is not split.
  const std::string tip(200, 'x');
  auto texts = tray_icon_texts(tip, TrayBalloon{std::string(70, 't'), std::string(300, 'b')});
  EXPECT_EQ(texts.tip, std::string(127, 'x'));
  ASSERT_TRUE(texts.balloon);
  EXPECT_EQ(texts.balloon->title, std::string(63, 't'));
  EXPECT_EQ(texts.balloon->text, std::string(255, 'b'));
  // Counted in UTF-16 units: "ä" is one, an emoji two.
  EXPECT_EQ(tray_icon_texts(std::string(126, 'a') + "\xF0\x9F\x98\x80", {}).tip,
            std::string(126, 'a'));
}

// A state without a balloon must leave a waiting balloon alone: "two" survives the later
// set_state(), while the tooltip changes to "tip".
TEST(TrayTexts, ABalloonWaitsUntilReplacedAndTheTooltipAlwaysChanges) {
  TrayShared shared;
  shared.set_state("KVX Launcher", std::nullopt);
  shared.set_balloon("one", "1");
  shared.set_balloon("two", "2");  // only the last one is shown
  shared.set_state("tip", std::nullopt);
  {
    // The lock ends with this block, since the hint below changes the same shared texts.
    std::lock_guard lock(shared.mu);
    EXPECT_EQ(shared.tooltip, "tip");
    EXPECT_EQ(shared.balloon, (TrayBalloon{"two", "2"}));
    shared.balloon.reset();
  }
  set_language(Language::German);
  shared.show_still_running_hint();
  // The language belongs to the whole process, so it is set back for later tests. The German title
  // expected below also shows that the text is made when the hint is asked for, not when it is
  // read.
  set_language(Language::English);
  std::lock_guard lock(shared.mu);
  EXPECT_EQ(shared.balloon->title, "KVX Launcher läuft weiter");
}

TEST(TrayTexts, UniqueByKeyAnnouncesEachIdOnce) {
  std::set<std::string> announced{"b"};
  // The id decides, not the name: "b" was announced before, and the second "a" is dropped although
  // its name differs. New ids are added to the set, so the next call with "c" returns nothing.
  EXPECT_EQ(unique_by_key({{"a", "A"}, {"b", "B"}, {"c", "C"}, {"a", "A2"}}, announced),
            (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(announced, (std::set<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(unique_by_key({{"c", "C"}}, announced).empty());
}

TEST(TrayTexts, CheckOutcomes) {
  set_language(Language::English);
  // The two updates are joined as "name version" with commas. That joined text is also what the
  // next pass compares to see whether the list changed.
  const AvailableUpdate one{"Tool One", *parse_version("2.0.0")};
  const AvailableUpdate two{"Tool Two", *parse_version("1.1.0")};
  const std::string click = "\nClick to open KVX Launcher.";
  const struct {
    const char* name;
    // The first list holds the updates, the second the id and name of watched apps that became
    // available.
    HeadlessRefresh refresh;
    bool manual;
    // The updates text of the pass before. An equal text keeps an automatic check silent, while a
    // manual one shows its balloon again.
    std::string last;
    std::string tooltip;
    // Empty where the check changes the tooltip and shows nothing else.
    std::optional<TrayBalloon> balloon;
  } cases[] = {
      {"manual, nothing",
       {},
       true,
       "",
       "KVX Launcher \u2013 Everything is up to date.",
       TrayBalloon{"KVX Launcher", "Everything is up to date."}},
      {"automatic, nothing", {}, false, "", "KVX Launcher \u2013 Everything is up to date.", {}},
      {"new update",
       {{one}, {}},
       false,
       "",
       "KVX Launcher \u2013 1 update available",
       TrayBalloon{"1 update available", "Tool One 2.0.0" + click}},
      {"same updates again",
       {{one}, {}},
       false,
       "Tool One 2.0.0",
       "KVX Launcher \u2013 1 update available",
       {}},
      {"same updates, asked",
       {{one}, {}},
       true,
       "Tool One 2.0.0",
       "KVX Launcher \u2013 1 update available",
       TrayBalloon{"1 update available", "Tool One 2.0.0" + click}},
      {"list changed",
       {{one, two}, {}},
       false,
       "Tool One 2.0.0",
       "KVX Launcher \u2013 2 updates available",
       TrayBalloon{"2 updates available", "Tool One 2.0.0, Tool Two 1.1.0" + click}},
      {"now available",
       {{}, {{"w1", "Watched"}, {"w2", "Other"}}},
       false,
       "",
       "KVX Launcher \u2013 Everything is up to date.",
       TrayBalloon{"Now available", "Watched, Other" + click}},
  };
  // Every case starts with an empty set, so none depends on what an earlier one announced.
  for (const auto& c : cases) {
    std::set<std::string> announced;
    auto out = check_outcome(c.refresh, c.manual, c.last, announced);
    EXPECT_EQ(out.tooltip, c.tooltip) << c.name;
    EXPECT_EQ(out.balloon, c.balloon) << c.name;
  }
  // With an update balloon a newly available app is not announced, and not
  // later either.
  std::set<std::string> announced;
  // There is room for one balloon and the updates win, yet "w1" goes into the announced set all
  // the same.
  auto both = check_outcome({{one}, {{"w1", "Watched"}}}, false, "", announced);
  EXPECT_EQ(both.balloon->title, "1 update available");
  // With the same updates text the update balloon stays away, which would leave room for
  // "Watched"; being in the set already, it is not shown either.
  auto later = check_outcome({{one}, {{"w1", "Watched"}}}, false, both.updates_text, announced);
  EXPECT_FALSE(later.balloon);
}

TEST(TrayTexts, ReportBalloons) {
  set_language(Language::English);
  const std::string click = "Click to open KVX Launcher.";
  // A run that did nothing shows no balloon.
  EXPECT_FALSE(report_balloon(Report{}));
  EXPECT_EQ(report_balloon(Report{{}, {"A 2.0.0", "B 1.1"}, {}, {}}),
            (TrayBalloon{"Updates installed", "Updated: A 2.0.0, B 1.1\n" + click}));
  // One app that needs permission or failed is enough to change the title. Groups with no apps get
  // no line, as the report above shows with its single "Updated" line.
  EXPECT_EQ(report_balloon(Report{{}, {"A 2.0.0"}, {"C 3.0"}, {"B 1.1: broken"}}),
            (TrayBalloon{"Some updates need you",
                         "Updated: A 2.0.0\nNeeds your permission: C 3.0\n"
                         "Failed: B 1.1: broken\n" +
                             click}));
}

TEST(TrayTexts, WaitsUntilTheNextPass) {
  // A time zone without daylight saving: local time is epoch time here.
  auto utc = [](const LocalDateTime& t) {
    // tm counts years from 1900 and months from 0, hence the two corrections.
    tm v{};
    v.tm_year = t.date.year - 1900;
    v.tm_mon = static_cast<int>(t.date.month) - 1;
    v.tm_mday = static_cast<int>(t.date.day);
    v.tm_hour = static_cast<int>(t.hour);
    v.tm_min = static_cast<int>(t.minute);
    v.tm_sec = static_cast<int>(t.second);
    return std::vector<int64_t>{static_cast<int64_t>(timegm(&v))};
  };
  // Stands for a local time that the clocks skip, for which no epoch second exists. The list form
  // also leaves room for a time that comes twice.
  auto gap = [](const LocalDateTime&) { return std::vector<int64_t>{}; };
  Settings on;
  on.auto_update = true;
  on.auto_update_time = "3:00";
  Settings off = on;
  off.auto_update = false;
  Settings invalid = on;
  invalid.auto_update_time = "25:00";
  const LocalDate day{2026, 3, 7};
  const LocalDate next{2026, 3, 8};
  // Three rules explain the numbers: a due run is tried again after 5 s, a coming run is awaited
  // until 5 s past its time, and no wait is longer than 1800 s. So 2:40:00 gives 1200 + 5 = 1205
  // and 2:59:58 gives 2 + 5 = 7, while the 3600 s from 2:00 are cut to 1800.
  const struct {
    const char* name;
    // A reference to one of the three settings above, which therefore have to live as long as the
    // table.
    const Settings& settings;
    bool due;
    // The day whose run is done. With today in it, 2:40 no longer waits for 3:00 but for
    // tomorrow's run, so the limit of 1800 s applies; on the next day 2:55 gives 300 + 5 = 305.
    std::optional<LocalDate> schedule;
    LocalDateTime now;
    int64_t seconds;
  } cases[] = {
      {"off", off, false, {}, {day, 2, 0, 0}, 1800},
      {"invalid time", invalid, false, {}, {day, 2, 0, 0}, 1800},
      {"due now", on, true, {}, {day, 3, 0, 10}, 5},
      {"an hour before", on, false, {}, {day, 2, 0, 0}, 1800},
      {"20 minutes before", on, false, {}, {day, 2, 40, 0}, 1205},
      {"seconds before", on, false, {}, {day, 2, 59, 58}, 7},
      {"done today", on, false, day, {day, 2, 40, 0}, 1800},
      {"after the time", on, false, {}, {day, 3, 0, 30}, 1800},
      {"late evening", on, false, day, {day, 23, 50, 0}, 1800},
      {"just before tomorrow's", on, false, day, {next, 2, 55, 0}, 305},
  };
  for (const auto& c : cases)
    EXPECT_EQ(next_pass_seconds(c.settings, c.due, c.schedule, c.now, utc), c.seconds) << c.name;
  // The same moment gives 1205 with a usable time; when 3:00 cannot be placed, the wait falls back
  // to the limit.
  EXPECT_EQ(next_pass_seconds(on, false, {}, {day, 2, 40, 0}, gap), 1800);
}

// ---- The update thread -------------------------------------------------------------

LocalDateTime today_at(uint32_t hour, uint32_t minute, uint32_t second) {
  // Keeps the real date and replaces the time, so the day that the thread records can be compared
  // with local_now().
  LocalDateTime t = local_now();
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  return t;
}

// Holds what the threads need from the helper: a window for their messages, the shared texts and a
// private set of folders. Tests start a thread with start_check() or start_watch() and follow it
// through next_message().
class TrayThreads : public ::testing::Test {
 protected:
  // The threads run in this process and the daily child is started from it, so the variables are
  // set for the process itself and put back when the fixture goes.
  TrayThreads()
      : home_("HOME", (root_.path() / "user").string()),
        launcher_home_("KVX_LAUNCHER_HOME", (root_.path() / "base").string()),
        platform_("KVX_PLATFORM_ROOT", (root_.path() / "platform").string()),
        config_("KVX_LAUNCHER_CONFIG", server_.write_config(root_.path()).string()),
        data_("XDG_DATA_HOME", (root_.path() / "xdg/data").string()),
        state_("XDG_STATE_HOME", (root_.path() / "xdg/state").string()),
        tmp_("TMPDIR", root_.path().string()),
        language_("LANGUAGE", "en") {
    fs::create_directories(root_.path() / "user");
    auto window = sys::MessageWindow::create("KVXLauncherTray", "tray-test");
    EXPECT_TRUE(window) << window.error().chain_text();
    // Created in the body, after the platform root is set, so that the window belongs to this
    // test's root; the optional makes the late creation possible.
    window_.emplace(std::move(*window));
    ref_ = window_->ref();
  }

  // The threads use the window's reference, the shared texts and the folders, so they must end
  // before any member goes. A std::thread destroyed while joinable would also end the whole test
  // program.
  ~TrayThreads() override {
    stop_check();
    stop_services_.request_stop();
    if (services_.joinable()) services_.join();
  }

  Paths paths() const { return Paths{root_.path() / "base" / "KVX Launcher", {}}; }

  void write_settings(const std::function<void(Settings&)>& change = {}) {
    Settings s;
    s.start_with_windows = true;
    s.language = Language::English;
    s.auto_update = true;
    s.auto_update_time = "3:00";
    // A default-made function is empty, and calling it would throw.
    if (change) change(s);
    ASSERT_TRUE(save_settings(s, paths()));
  }

  // The fake installer of Tool One's new release: it logs its run and
  // registers the app, as a real installer writes its entry.
  void publish_update() {
    // The folder appears three times: the script creates it, the registry entry names it as
    // InstallLocation, and the state below has it as the app's install_dir.
    const fs::path dir = root_.path() / "programs" / "tool-one";
    const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\tool-one";
    const std::string script = fmt::format(
        "#!/bin/sh\necho \"tool-one 2.0.0 $*\" >> '{log}'\nmkdir -p '{dir}'\n"
        "'{reg}' set HKCU '{key}' DisplayName REG_SZ 'Tool One'\n"
        "'{reg}' set HKCU '{key}' DisplayVersion REG_SZ '2.0.0'\n"
        "'{reg}' set HKCU '{key}' InstallLocation REG_SZ '{dir}'\n",
        fmt::arg("log", installs_log().string()), fmt::arg("dir", dir.string()),
        fmt::arg("reg", KVX_REG_PATH), fmt::arg("key", key));
    server_.put("apps/tool-one/2.0.0/tool-one-setup.exe", script);
    // Size and digest are taken from the script itself, so the download matches its signed record
    // whatever the script's text becomes. The doubled braces are fmt's way to write a single one.
    server_.put_signed(
        "catalog.json",
        fmt::format(R"({{ "format": 1, "revision": 1, "updated_at": "2026-12-01T09:00:00Z",
          "apps": [ {{ "id": "tool-one", "name": "Tool One", "channels": {{ "stable": {{
            "version": "2.0.0", "released_at": "2026-11-01T10:00:00Z",
            "installer": {{ "file": "tool-one-setup.exe", "size": {}, "sha256": "{}",
                            "kind": "exe", "silent_args": "/S", "admin": false }} }} }} }} ] }})",
                    script.size(), sha256_hex(script)));
    State state;
    state.apps["tool-one"] = InstalledApp{.id = "tool-one",
                                          .name = "Tool One",
                                          .version = *parse_version("1.0.0"),
                                          .install_dir = dir.string()};
    ASSERT_TRUE(save_state(state, paths()));
  }

  // One line for each run of the fake installer; while the file is missing, no installer has run.
  fs::path installs_log() const { return root_.path() / "installs.log"; }

  TrayCheckTiming timing() {
    TrayCheckTiming t;
    t.first_wait = 10ms;
    t.settings_retry = 50ms;
    t.lock_retry = 50ms;
    // Far longer than a test, so after the first check no further one comes by itself.
    t.check_interval = 1h;
    t.second = 1ms;
    // Half a minute past the 3:00 that write_settings() sets, so the daily run is due from the
    // first pass on.
    t.now = [] { return today_at(3, 0, 30); };
    t.program = KVX_LAUNCHER_PATH;
    return t;
  }

  void start_check(TrayCheckTiming t) {
    auto [sender, receiver] = TrayChannel::make();
    // The fixture keeps the sender that lives on; the local one ends with this function. Dropping
    // sender_ therefore closes the channel.
    sender_.emplace(sender);
    // Timing and receiver move into the thread, which outlives this call. check_ must not be
    // joinable here, because assigning to a running std::thread ends the program.
    check_ = std::thread([this, t, receiver = std::move(receiver)]() mutable {
      tray_check_thread(paths(), std::move(receiver), TrayLink{ref_, shared_}, t);
    });
  }
  // The sender goes first: its end is what makes the thread return, and a join before it would
  // wait for good.
  void stop_check() {
    sender_.reset();
    if (check_.joinable()) check_.join();
  }

  // The next message to the helper's window within the time.
  std::optional<uint32_t> next_message(std::chrono::milliseconds timeout) {
    // A failed receive and a timeout both give none. With 0 ms it just looks whether a message is
    // waiting.
    auto m = window_->receive(timeout);
    if (!m || !*m) return std::nullopt;
    return (*m)->message;
  }

  std::optional<TrayBalloon> balloon() {
    // The threads write these texts while the test runs, so they are read under the mutex and
    // copied out.
    std::lock_guard lock(shared_->mu);
    return shared_->balloon;
  }
  std::string tooltip() {
    std::lock_guard lock(shared_->mu);
    return shared_->tooltip;
  }

  TempDir root_;
  RepoServer server_;
  // Declared after root_ and server_, whose paths they hold, and before window_, which needs the
  // platform root for its whole life.
  ScopedEnv home_, launcher_home_, platform_, config_, data_, state_, tmp_, language_;
  std::optional<sys::MessageWindow> window_;
  sys::WindowRef ref_;
  // The helper window's texts, which the threads change.
  std::shared_ptr<TrayShared> shared_ = std::make_shared<TrayShared>();
  std::optional<TrayChannel::Sender> sender_;
  std::thread check_;
  std::thread services_;
  // A requested stop cannot be taken back, so a test that starts the watch again puts a new source
  // here first.
  std::stop_source stop_services_;
};

TEST_F(TrayThreads, TheDailyRunAtItsTimeUpdatesAndReports) {
  write_settings();
  publish_update();
  start_check(timing());

  // The run comes first: its balloon, then the check's tooltip.
  ASSERT_EQ(next_message(60s), kTrayApplyMessage);
  EXPECT_EQ(balloon(), (TrayBalloon{"Updates installed",
                                    "Updated: Tool One 2.0.0\nClick to open KVX Launcher."}));
  // "/S" is the catalog's silent_args as the script received it, and the single line shows that
  // the installer ran once.
  EXPECT_EQ(read_file(installs_log()), "tool-one 2.0.0 /S\n");
  EXPECT_EQ(read_schedule(paths()), local_now().date);
  // The check after the run already finds 2.0.0 installed, hence the tooltip without an update.
  ASSERT_EQ(next_message(10s), kTrayApplyMessage);
  EXPECT_EQ(tooltip(), "KVX Launcher \u2013 Everything is up to date.");
  // Done for today: later passes neither run it again nor wait 5 s for it.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(server_.count("catalog.json"), 2u);  // the child's and the check's
}

TEST_F(TrayThreads, TheDailyRunWaitsForTheLockAndOnlyTheLockIsTestedAgain) {
  write_settings();
  publish_update();
  // The outer value says that asking worked, the inner one that the lock was free; from here the
  // test stands in for a running launcher.
  auto held = try_launcher_lock(paths().dir);
  ASSERT_TRUE(held && *held);
  start_check(timing());
  ASSERT_EQ(next_message(10s), kTrayApplyMessage);  // the first pass's check
  std::this_thread::sleep_for(400ms);               // several lock tests
  // About eight lock tests fit into 400 ms at 50 ms each, and none of them may start the
  // installer, record the day or fetch the catalog again.
  EXPECT_FALSE(fs::exists(installs_log()));
  EXPECT_FALSE(read_schedule(paths()));
  EXPECT_EQ(server_.count("catalog.json"), 1u);

  // Frees the lock, so one of the next tests takes it and the run that stayed due begins.
  held->reset();
  ASSERT_EQ(next_message(60s), kTrayApplyMessage);
  EXPECT_EQ(read_file(installs_log()), "tool-one 2.0.0 /S\n");
  EXPECT_EQ(read_schedule(paths()), local_now().date);
}

TEST_F(TrayThreads, AChildThatFoundTheLauncherRunningLeavesTheRunDue) {
  write_settings();
  publish_update();
  const fs::path child = root_.path() / "child";
  const fs::path runs = root_.path() / "runs.log";
  // Writes its arguments to a file and exits with 2, the code this test uses for a child that met
  // a running launcher.
  write_file(child, fmt::format("#!/bin/sh\necho \"$*\" >> '{}'\nexit 2\n", runs.string()));
  fs::permissions(child, fs::perms::owner_all);
  TrayCheckTiming t = timing();
  t.program = child;
  start_check(t);
  // A second line can come only from a second start, so after the first exit with 2 the run was
  // still due.
  ASSERT_TRUE(testing::wait_until(
      [&] {
        const std::string text = read_file(runs);
        return std::count(text.begin(), text.end(), '\n') >= 2;
      },
      10s));
  // The first line has 33 characters and its line end; the two dashes after it begin the second
  // run's line, which makes 36.
  EXPECT_EQ(read_file(runs).substr(0, 36), "--update-all --quiet --unattended\n--");
  EXPECT_FALSE(read_schedule(paths()));

  // Now the child succeeds, and an exit with 0 is what records the day.
  write_file(child, "#!/bin/sh\nexit 0\n");
  ASSERT_TRUE(testing::wait_until([&] { return read_schedule(paths()).has_value(); }, 10s));
}

TEST_F(TrayThreads, SettingsDecideWhetherTheHelperGoesOn) {
  // Without "Start with Windows" the thread closes the helper's window.
  write_settings([](Settings& s) { s.start_with_windows = false; });
  start_check(timing());
  EXPECT_EQ(next_message(10s), kTrayCloseMessage);
  // The thread ended by itself; it is joined here because start_check() below assigns a new one to
  // check_.
  check_.join();

  // A broken file is read again until it is fixed; nothing is shown meanwhile.
  write_file(settings_path(paths()), "{ broken");
  // Captures from before the start, so that the first complaint about the file is counted too.
  LogCapture log;
  start_check(timing());
  ASSERT_TRUE(testing::wait_until(
      [&] {
        auto lines = log.lines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
                 return l.find("checking again in a minute") != std::string::npos;
               }) >= 2;
      },
      10s));
  EXPECT_EQ(next_message(0ms), std::nullopt);
  // The daily run is off, so the repaired file leads straight to a check and no child is started.
  write_settings([](Settings& s) { s.auto_update = false; });
  // A list without apps is enough for a check that succeeds.
  server_.put_signed("catalog.json", R"({ "format": 1, "revision": 1,
      "updated_at": "2026-12-01T09:00:00Z", "apps": [] })");
  EXPECT_EQ(next_message(10s), kTrayApplyMessage);
}

TEST_F(TrayThreads, AFailedCheckShowsABalloonOnlyWhenAsked) {
  write_settings([](Settings& s) { s.auto_update = false; });
  TrayCheckTiming t = timing();
  // The first check by itself would come after an hour, so what happens below comes from the
  // command alone.
  t.first_wait = 1h;
  start_check(t);
  // No catalog: the repository answers 404.
  sender_->send(TrayCommand::CheckNow);
  ASSERT_EQ(next_message(10s), kTrayApplyMessage);
  auto b = balloon();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->title, "Update check failed");
  // The cause comes from the failed request, so the test asks for some text and not for a certain
  // wording.
  EXPECT_FALSE(b->text.empty());
  // After a failure the tooltip is the plain name: it claims neither updates nor that everything
  // is up to date.
  EXPECT_EQ(tooltip(), "KVX Launcher");
}

// ---- The service watch --------------------------------------------------------------

class ServiceWatch : public TrayThreads {
 protected:
  // Tool's service "svc-a" runs the program programs/tool/svc-a (a copy of
  // sleep), which the test starts and ends.
  void install_service(uint32_t start_type) {
    const fs::path dir = root_.path() / "programs" / "tool";
    fs::create_directories(dir);
    program_ = dir / "svc-a";
    // The copy gives the process a path of its own inside the app's folder, the same path that
    // ImagePath gets below. Overwriting is allowed because one test installs the service several
    // times.
    fs::copy_file("/bin/sleep", program_, fs::copy_options::overwrite_existing);
    write_file(root_.path() / "platform" / "services.txt", "svc-a\n");
    const std::string key = "SYSTEM\\CurrentControlSet\\Services\\svc-a";
    ASSERT_TRUE(sys::set_value(sys::RegRoot::LocalMachine, key, "ImagePath",
                               sys::RegValue::sz(program_.string())));
    ASSERT_TRUE(sys::set_value(sys::RegRoot::LocalMachine, key, "DisplayName",
                               sys::RegValue::sz("Service A")));
    ASSERT_TRUE(
        sys::set_value(sys::RegRoot::LocalMachine, key, "Start", sys::RegValue::dword(start_type)));
    State state;
    // The app's install_dir is the folder of the service's program; this ties the service to
    // "Tool", the name shown in brackets in the balloon.
    state.apps["tool"] = InstalledApp{.id = "tool",
                                      .name = "Tool",
                                      .version = *parse_version("1.0.0"),
                                      .install_dir = dir.string()};
    ASSERT_TRUE(save_state(state, paths()));
    write_settings();
  }

  void start_watch(std::chrono::milliseconds quiet_start,
                   std::chrono::milliseconds interval = 20ms) {
    // The timing takes the interval first and the quiet start second, the reverse of this
    // function's parameters.
    services_ = std::thread([this, quiet_start, interval] {
      service_watch_thread(paths(), TrayLink{ref_, shared_}, {interval, quiet_start},
                           stop_services_.get_token());
    });
  }

  void run_service() {
    // argv needs writable characters, hence the two strings. The 30 s are longer than the test
    // needs, so the service does not end by itself.
    std::string path = program_.string(), arg = "30";
    char* argv[] = {path.data(), arg.data(), nullptr};
    ASSERT_EQ(posix_spawn(&service_pid_, path.c_str(), nullptr, nullptr, argv, environ), 0);
  }
  // waitpid follows the kill, because an ended child would otherwise stay in the process table as
  // a zombie.
  void stop_service() {
    kill(service_pid_, SIGKILL);
    waitpid(service_pid_, nullptr, 0);
    service_pid_ = -1;
  }
  // Runs before the base class stops the watch, and ends a service that a failed test left behind.
  ~ServiceWatch() override {
    if (service_pid_ > 0) stop_service();
  }

  // Counts lines that are equal as a whole. The captured form has one space after WARN, while
  // tray.log has two.
  static size_t reports(LogCapture& log) {
    auto lines = log.lines();
    return static_cast<size_t>(
        std::count(lines.begin(), lines.end(),
                   std::string("WARN [kvx_launcher::tray::imp] service svc-a of tool is stopped")));
  }

  fs::path program_;
  pid_t service_pid_ = -1;
};

TEST_F(ServiceWatch, AStoppedAutomaticServiceIsReportedOnceUntilItRunsAgain) {
  // Start type 2 is Windows' automatic start, for which a stopped service is worth a report.
  install_service(2);
  LogCapture log;
  // Checks at 300 ms and 600 ms: the first one that sees it stopped only
  // counts it.
  start_watch(0ms, 300ms);
  // 450 ms lies between the two checks: the one at 300 ms must stay silent, and the one at 600 ms
  // brings the message.
  EXPECT_EQ(next_message(450ms), std::nullopt);
  ASSERT_EQ(next_message(10s), kTrayApplyMessage);
  EXPECT_EQ(balloon(),
            (TrayBalloon{"A service stopped", "Service A (Tool)\nClick to open KVX Launcher."}));
  std::this_thread::sleep_for(700ms);  // more checks
  // At least two more checks found the service stopped and added neither a log line nor a message.
  EXPECT_EQ(reports(log), 1u);
  EXPECT_EQ(next_message(0ms), std::nullopt);

  // Seen running, then stopped again: reported again.
  run_service();
  // Long enough for two checks, so the watch surely sees the service running; without that, the
  // next stop would count as the old one.
  std::this_thread::sleep_for(700ms);
  stop_service();
  ASSERT_EQ(next_message(10s), kTrayApplyMessage);
  EXPECT_EQ(reports(log), 2u);
}

TEST_F(ServiceWatch, NoReportEarlyWhileBusyOrForAManualService) {
  // Each case takes away one condition of a report: the quiet start being over, no install
  // running, or the automatic start type, 3 being Windows' start by hand.
  const struct {
    const char* name;
    uint32_t start_type;
    std::chrono::milliseconds quiet_start;
    bool busy;
  } cases[] = {
      {"within the quiet start", 2, 1h, false},
      {"while an install runs", 2, 0ms, true},
      {"started by hand", 3, 0ms, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    install_service(c.start_type);
    // The case before may have left its marker, which would silence this one for the wrong reason.
    fs::remove(busy_marker_path(paths()));
    // The marker holds the present time, as of an install that has just begun.
    if (c.busy) write_file(busy_marker_path(paths()), to_rfc3339(DateTime::now()));
    LogCapture log;
    stop_services_ = std::stop_source();
    start_watch(c.quiet_start);
    // Some fifteen checks at 20 ms, far more than the two that lead to a report in the test above.
    std::this_thread::sleep_for(300ms);
    stop_services_.request_stop();
    // Joined before the counts are read, so no late check can add to them, and before the next
    // case starts a new thread.
    services_.join();
    EXPECT_EQ(reports(log), 0u);
    EXPECT_EQ(next_message(0ms), std::nullopt);
  }
}

}  // namespace
}  // namespace kvx
