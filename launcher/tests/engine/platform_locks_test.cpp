#include "launcher/src/engine/platform_locks.hpp"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/src/path_text.hpp"
#include "launcher/src/foundation/paths.hpp"
#include "sys/src/spawn.hpp"
#include "testing/log_capture.hpp"
#include "testing/other_window.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_program.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::LogCapture;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Short polls; the wait for a helper to let its lock go ends as soon as it
// did, and allows a busy machine (a window under Wine) seconds for it.
constexpr HelperWaits kFast{10ms, 500};

// Takes a lock for tests that expect no error. An empty result means the lock is held elsewhere; a
// real error also gives an empty result but fails the test as well, so the two are not confused.
std::optional<LockFile> locked(const fs::path& folder, const fs::path& file) {
  auto r = try_lock_file(folder, file);
  EXPECT_TRUE(r.has_value()) << r.error().chain_text();
  return r ? std::move(*r) : std::nullopt;
}

// A helper of one data folder, run on a thread of the test: it holds
// tray.lock and its window, records every message and ends on a close.
class FakeHelper {
 public:
  // The lock and window are in place before the thread starts, because run() uses both without
  // checking for them. A failure throws, as a constructor cannot use the ASSERT macros.
  explicit FakeHelper(const fs::path& folder) : folder_(folder) {
    auto lock = try_lock_file(folder, folder / kTrayLockFile);
    auto window = create_tray_window(folder);
    if (!lock || !*lock || !window) throw std::runtime_error("cannot set up the fake helper");
    lock_ = std::move(*lock);
    window_.emplace(std::move(*window));
    thread_ = std::thread([this] { run(); });
  }
  // run() looks at stop_ after each receive of at most 10 ms, so the join is short. It has to
  // finish before the members that the thread uses are destroyed.
  ~FakeHelper() {
    stop_ = true;
    thread_.join();
  }
  std::vector<uint32_t> received() {
    std::lock_guard l(mu_);
    return received_;
  }
  // True only after a close message, once the window and the lock have both been given up; a stop
  // by the destructor does not set it.
  bool ended() const { return ended_; }

  // Waits until every message posted to this helper before the call has
  // arrived: the window takes its messages in the order they were posted,
  // so a marker posted now arrives after them. The marker is not recorded.
  bool settle() {
    // Serials start at 1 while markers_seen_ starts at 0, so the first call really waits for its
    // own marker.
    const uint32_t serial = ++markers_posted_;
    // The window is looked up by class and title, as another process would have to do it. After a
    // close there is no such window and settle() returns false.
    auto window = sys::find_window(kTrayWindowClass, tray_window_title(folder_));
    if (!window || !sys::post_message(*window, {kMarker, serial, 0})) return false;
    auto until = Clock::now() + 5s;
    while (markers_seen_ < serial) {
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

 private:
  // Must differ from the messages the tests expect, 0x8003 and 0x0010, since run() leaves markers
  // out of the record.
  static constexpr uint32_t kMarker = sys::kWmApp + 99;

  void run() {
    while (!stop_) {
      // A timeout and an error are treated alike: the loop goes round and looks at stop_ again.
      auto m = window_->receive(10ms);
      if (!m || !*m) continue;
      if ((*m)->message == kMarker) {
        markers_seen_ = static_cast<uint32_t>((*m)->wparam);
        continue;
      }
      std::lock_guard l(mu_);
      received_.push_back((*m)->message);
      // The message is recorded before anything is torn down, so received() still shows it
      // afterwards. The window goes before the lock: whoever sees tray.lock free will not find
      // this helper's window any more.
      if ((*m)->message == kTrayCloseMessage) {
        window_.reset();
        lock_.reset();
        ended_ = true;
        return;
      }
    }
  }

  fs::path folder_;
  // Written by one thread and read by the other without mu_, hence atomic, as are the two flags
  // below; mu_ guards received_ alone.
  std::atomic<uint32_t> markers_posted_{0}, markers_seen_{0};
  std::optional<LockFile> lock_;
  std::optional<sys::MessageWindow> window_;
  std::mutex mu_;
  std::vector<uint32_t> received_;
  std::atomic<bool> stop_{false}, ended_{false};
  std::thread thread_;
};

// Gives the tests two data folders with the same last name under different parents. Code that told
// helpers apart by "KVX Launcher" alone would reach the wrong one and fail here.
class HelperControl : public ::testing::Test {
 protected:
  TempDir dir_;
  // Declared after dir_ because its value is built from dir_; members are initialised in the order
  // of their declaration.
  ScopedEnv root_{"KVX_PLATFORM_ROOT", path_to_utf8(dir_ / "platform")};
  fs::path data_ = dir_ / "home-a" / "KVX Launcher";
  fs::path other_ = dir_ / "home-b" / "KVX Launcher";
  fs::path started_ = dir_ / "started.txt";

  // A stand-in for the installed program that records how it was started.
  void install_fake_launcher(const fs::path& folder) {
    testing::write_test_program(folder / kLauncherExeName, {.record = started_});
  }
  // How the fake launcher in `folder` records a start with `args`.
  static std::string started_with(const fs::path& folder, const std::string& args) {
    // For the arguments "--tray" this is the program's full path, a blank, "--tray" and a line
    // end, so a comparison also proves that nothing else was passed.
    return path_to_utf8(folder / kLauncherExeName) + " " + args + "\n";
  }
  // Waits up to 500 times 10 ms, about five seconds, for the record. It is removed after reading,
  // so that the next call in the same test waits for a new start and does not read the old one.
  std::string wait_started() {
    for (int i = 0; i < 500 && !fs::exists(started_); ++i) std::this_thread::sleep_for(10ms);
    std::string s = read_file(started_);
    fs::remove(started_);
    return s;
  }
};

// ---- Lock files -----------------------------------------------------------

// The helper's window is found by its data folder's full path as text, so
// a folder named beyond ASCII must give that name, not the code page's.
TEST(TrayWindow, TitleIsTheFullFolderAsUtf8) {
  TempDir dir;
  const fs::path folder = dir / "J\u00fcrgen \u30c7\u30fc\u30bf";
  fs::create_directories(folder);
  const std::string title = tray_window_title(folder);
  // The start of the title depends on the temporary folder, so only its end is compared as text;
  // the next check covers the whole path.
  EXPECT_TRUE(title.ends_with("J\u00fcrgen \u30c7\u30fc\u30bf")) << title;
  EXPECT_EQ(path_from_utf8(title), fs::weakly_canonical(folder));
}

TEST(LockFiles, TakenOnceAndSeenHeldByASecondHandle) {
  TempDir dir;
  // Neither "new" nor the folder below it exists yet, so taking the lock has to create both.
  fs::path folder = dir / "new" / "KVX Launcher";
  auto first = locked(folder, folder / "launcher.lock");
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(fs::is_regular_file(folder / "launcher.lock"));
  EXPECT_EQ(fs::file_size(folder / "launcher.lock"), 0u);
  // A second handle in the same process is refused too, and being refused is an empty value, not
  // an error.
  EXPECT_FALSE(locked(folder, folder / "launcher.lock").has_value());
  auto second = try_launcher_lock(folder);
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->has_value());
  EXPECT_TRUE(lock_is_held(folder / "launcher.lock"));
  first.reset();
  EXPECT_FALSE(lock_is_held(folder / "launcher.lock"));
  // Asking about a lock file that does not exist answers "free" and must not create it.
  EXPECT_FALSE(lock_is_held(folder / "tray.lock"));
  EXPECT_FALSE(fs::exists(folder / "tray.lock"));

  // A regular file stands where a parent folder is needed, which makes creating the folder fail
  // and yields the error case.
  write_file(dir / "file", "x");
  auto bad = try_lock_file(dir / "file" / "sub", dir / "file" / "sub" / "launcher.lock");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(),
            "cannot create the folder '" + path_to_utf8(dir / "file" / "sub") + "'");
}

TEST(LockFiles, ALockHeldByAnotherProcessIsSeenHeld) {
  TempDir dir;
  fs::path lock = dir / "tray.lock";
  fs::path ready = dir / "ready";
  // The holder keeps the lock for 30 seconds, longer than the wait of about five seconds for its
  // ready file below.
  const fs::path program = testing::write_test_program(
      dir / testing::program_name("holder"),
      {.hold_lock = lock, .ready = ready, .sleep = std::chrono::seconds(30)});
  auto holder = sys::start_program(path_to_utf8(program), {}, false);
  ASSERT_TRUE(holder.has_value()) << holder.error().chain_text();
  for (int i = 0; i < 500 && !fs::exists(ready); ++i) std::this_thread::sleep_for(10ms);
  // Both answers are collected while the holder lives but checked after it has ended, so a failed
  // check cannot leave the process running.
  bool probe = lock_is_held(lock);
  auto attempt = try_lock_file(dir.path(), lock);
  testing::end_program_tree(holder->pid());
  // The lock is certain to be free only when the process is gone, so this wait comes before the
  // last attempt.
  ASSERT_TRUE(holder->wait().has_value());
  EXPECT_TRUE(probe);
  ASSERT_TRUE(attempt.has_value());
  EXPECT_FALSE(attempt->has_value());
  EXPECT_TRUE(locked(dir.path(), lock).has_value()) << "free again once the holder ended";
}

TEST(LockFiles, TheLauncherLockIsAwaitedInSteps) {
  TempDir dir;
  auto other = locked(dir.path(), dir / "launcher.lock");
  ASSERT_TRUE(other.has_value());

  auto start = Clock::now();
  // The lock stays held, so the call uses up its 300 ms in steps of 50 ms and returns an empty
  // value. The upper bound of 1000 ms leaves room for a slow machine.
  auto held = acquire_launcher_lock(dir.path(), 300ms, 50ms);
  auto waited = Clock::now() - start;
  ASSERT_TRUE(held.has_value());
  EXPECT_FALSE(held->has_value());
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 1000ms);

  // Lets the lock go after 150 ms, in the middle of the second wait. The test does not touch
  // `other` again until the thread is joined.
  std::thread release([&] {
    std::this_thread::sleep_for(150ms);
    other.reset();
  });
  auto got = acquire_launcher_lock(dir.path(), 5000ms, 50ms);
  release.join();
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->has_value());

  // `got` still holds the lock here; with no time to wait, the attempt ends empty.
  auto no_wait = acquire_launcher_lock(dir.path(), 0ms, 50ms);
  ASSERT_TRUE(no_wait.has_value());
  EXPECT_FALSE(no_wait->has_value());
}

// ---- The helper -----------------------------------------------------------

TEST_F(HelperControl, StartsTheHelperWhenNoneRuns) {
  install_fake_launcher(data_);
  ASSERT_TRUE(ensure_tray_helper(data_, false).has_value());
  EXPECT_EQ(wait_started(), started_with(data_, "--tray"));
  ASSERT_TRUE(ensure_tray_helper(data_, true).has_value());
  EXPECT_EQ(wait_started(), started_with(data_, "--tray --hint"));
  EXPECT_FALSE(lock_is_held(data_ / "tray.lock")) << "the lock must be free for the new helper";
  ASSERT_TRUE(start_tray_helper(data_).has_value());
  EXPECT_EQ(wait_started(), started_with(data_, "--tray"));

  // No program was installed in other_, so the start fails and the error names the path it tried.
  auto missing = ensure_tray_helper(other_, true);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().chain_text(), "cannot start " +
                                              path_to_utf8(other_ / kLauncherExeName) +
                                              ": No such file or directory (os error 2)");
}

TEST_F(HelperControl, ARunningHelperGetsTheHintAndAnotherFoldersHelperNothing) {
  install_fake_launcher(data_);
  FakeHelper helper(data_);
  FakeHelper stranger(other_);
  // Without the hint a running helper is left alone. The two calls together therefore account for
  // exactly one message, 0x8003.
  ASSERT_TRUE(ensure_tray_helper(data_, false).has_value());
  ASSERT_TRUE(ensure_tray_helper(data_, true).has_value());
  ASSERT_TRUE(helper.settle());
  ASSERT_TRUE(stranger.settle());
  EXPECT_EQ(helper.received(), std::vector<uint32_t>{0x8003});
  EXPECT_TRUE(stranger.received().empty());
  EXPECT_FALSE(fs::exists(started_)) << "a second helper was started";
}

TEST_F(HelperControl, AHelperWithoutAWindowIsOnlyLogged) {
  // The lock alone says that a helper runs, but there is no window to post to. The call still
  // succeeds and starts nothing; the failed hint shows up only in the log.
  auto lock = locked(data_, data_ / "tray.lock");
  FakeHelper stranger(other_);
  LogCapture log;
  ASSERT_TRUE(ensure_tray_helper(data_, true).has_value());
  EXPECT_TRUE(log.has("WARN [kvx_launcher::platform] cannot reach the notification-area helper"))
      << ::testing::PrintToString(log.lines());
  ASSERT_TRUE(stranger.settle());
  EXPECT_TRUE(stranger.received().empty());
}

TEST_F(HelperControl, StoppingClosesOnlyThisFoldersHelperAndWaitsForIt) {
  FakeHelper helper(data_);
  FakeHelper stranger(other_);
  stop_tray_helper(data_, kFast);
  EXPECT_TRUE(helper.ended());
  EXPECT_FALSE(lock_is_held(data_ / "tray.lock"));
  // 0x0010 is the value of kTrayCloseMessage, the one message that ends run(). settle() is not
  // possible for this helper, as its window is gone.
  EXPECT_EQ(helper.received(), std::vector<uint32_t>{0x0010});
  ASSERT_TRUE(stranger.settle());
  EXPECT_TRUE(stranger.received().empty());
  EXPECT_TRUE(lock_is_held(other_ / "tray.lock"));
}

TEST_F(HelperControl, StoppingWithoutAHelperWindowReturnsAtOnce) {
  auto start = Clock::now();
  // A single poll would take 1000 ms, so finishing within 500 ms shows that not even one was made.
  stop_tray_helper(data_, HelperWaits{1000ms, 30});
  EXPECT_LT(Clock::now() - start, 500ms);
  EXPECT_FALSE(fs::exists(data_ / "tray.lock"));
}

TEST_F(HelperControl, RestartStopsThenStarts) {
  install_fake_launcher(data_);
  FakeHelper helper(data_);
  restart_tray_helper(data_, kFast);
  EXPECT_TRUE(helper.ended());
  EXPECT_EQ(wait_started(), started_with(data_, "--tray"));

  LogCapture log;
  // With neither a helper nor a program in other_, the stop has nothing to do and the start fails;
  // the failure is reported as a warning.
  restart_tray_helper(other_, kFast);
  EXPECT_TRUE(
      log.has("WARN [kvx_launcher::platform] cannot start the notification-area helper: "
              "cannot start " +
              path_to_utf8(other_ / kLauncherExeName) + ": No such file or directory (os error 2)"))
      << ::testing::PrintToString(log.lines());
}

TEST_F(HelperControl, TheOldFoldersHelperIsClosedAndNoOtherOne) {
  // The result tells whether the given folder had a helper: false here, and still false while only
  // the helper of data_ runs.
  EXPECT_FALSE(stop_old_tray_helper(other_, kFast));
  FakeHelper current(data_);
  EXPECT_FALSE(stop_old_tray_helper(other_, kFast));
  EXPECT_TRUE(current.received().empty());

  FakeHelper old(other_);
  EXPECT_TRUE(stop_old_tray_helper(other_, kFast));
  EXPECT_TRUE(old.ended());
  EXPECT_FALSE(lock_is_held(other_ / "tray.lock"));
  ASSERT_TRUE(current.settle());
  EXPECT_TRUE(current.received().empty());
  EXPECT_TRUE(lock_is_held(data_ / "tray.lock"));

  // A helper that does not go away is waited for about 30 polls.
  auto stuck = locked(other_, other_ / "tray.lock");
  // A held lock without a window cannot be asked to close. The call waits 30 polls of 10 ms, hence
  // at least 300 ms, and still returns true although the lock is held.
  auto start = Clock::now();
  EXPECT_TRUE(stop_old_tray_helper(other_, HelperWaits{10ms, 30}));
  EXPECT_GE(Clock::now() - start, 300ms);
}

TEST_F(HelperControl, TheWindowTitleNamesTheFolderInEverySpelling) {
  fs::create_directories(data_);
  EXPECT_EQ(tray_window_title(data_), tray_window_title(dir_ / "home-a" / "." / "KVX Launcher"));
  // home-b is not created in this test, yet the detour through it has to fold away to the same
  // title.
  EXPECT_EQ(tray_window_title(data_),
            tray_window_title(dir_ / "home-b" / ".." / "home-a" / "KVX Launcher"));
  EXPECT_NE(tray_window_title(data_), tray_window_title(other_));
}

TEST_F(HelperControl, TheMainWindowIsBroughtToTheFront) {
  EXPECT_FALSE(focus_launcher_window());
  // A message box of the program has the dialogs' class.
  testing::OtherWindow dialog("#32770", "KVX Launcher");
  // This window shares its title with the main window but has the helper's class, so a search by
  // title alone would find it.
  auto tray = sys::MessageWindow::create(std::string(kTrayWindowClass), "KVX Launcher");
  ASSERT_TRUE(dialog.made());
  ASSERT_TRUE(tray.has_value()) << tray.error().chain_text();
  EXPECT_FALSE(focus_launcher_window()) << "a message box or the helper is no main window";

  auto main = create_launcher_window();
  ASSERT_TRUE(main.has_value());
  EXPECT_TRUE(focus_launcher_window());
  auto got = main->receive(1s);
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ((*got)->message, sys::kWmBringToFront);
  EXPECT_FALSE(dialog.got_a_message());
  // An empty receive without waiting shows that the request went to the main window and not to the
  // helper's.
  EXPECT_EQ(*tray->receive(0ms), std::nullopt);
}

}  // namespace
}  // namespace kvx
