/*
 * Runs run_gui inside the test process against different states of launcher.lock: held by the
 * test, released while the start waits, free, or impossible to create. With the lock held, the
 * start is expected to succeed without building an app: it leaves its link for the running window,
 * raises that window, or shows the already-running box. Where the lock can be taken, DISPLAY is
 * unset so that opening the window fails at a known point. A last test pins the main window's
 * settings.
 */
#include "launcher/src/shell/window_start.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/src/i18n.hpp"
#include "launcher/src/foundation/deeplink.hpp"
#include "testing/fake_dialogs.hpp"
#include "testing/isolated_user.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The window face started in this process while the test plays the window
// that already runs: it holds launcher.lock (a second open of the file sees
// it held) and, where asked, the main window's message window.
class WindowStart : public ::testing::Test {
 protected:
  WindowStart() {
    paths_.dir = user_.launcher_base() / "KVX Launcher";
    paths_.legacy_dir = user_.launcher_base() / "Launcher";
  }
  // The language outlives the fixture, so a test that ends in German would otherwise change the
  // texts the next test expects.
  ~WindowStart() override { set_language(Language::English); }

  // The caller must keep the returned LockFile in a variable: the lock lasts as long as that
  // object, and a dropped result would free it at once.
  LockFile hold_lock() {
    auto lock = try_launcher_lock(paths_.dir);
    EXPECT_TRUE(lock && *lock);
    return std::move(**lock);
  }
  // An app creator that must not be reached.
  AppCreator never_created() {
    // Returns null, but sets created_ first, so a call shows even if run_gui copes with the null
    // app.
    return [this](Shell&, const Paths&, const WindowOptions&, LockFile) {
      created_ = true;
      return std::unique_ptr<ShellApp>();
    };
  }
  std::vector<testing::ShownDialog> boxes() const { return dialogs_.shown(); }

  testing::IsolatedUser user_;
  testing::FakeDialogs dialogs_{user_ / "dialogs"};
  Paths paths_;
  bool created_ = false;
};

TEST_F(WindowStart, ASecondStartHandsOverItsLinkAndShowsNothing) {
  LockFile held = hold_lock();
  WindowOptions options;
  options.url = "kvx://app/tool-one";
  EXPECT_TRUE(run_gui(paths_, options, never_created()));
  EXPECT_EQ(take_pending_link(paths_.dir), "kvx://app/tool-one");
  EXPECT_TRUE(boxes().empty());
  EXPECT_FALSE(created_);
}

TEST_F(WindowStart, ASecondStartBringsTheRunningWindowToTheFront) {
  LockFile held = hold_lock();
  auto window = create_launcher_window();
  ASSERT_TRUE(window) << window.error().chain_text();
  EXPECT_TRUE(run_gui(paths_, {}, never_created()));
  auto got = window->receive(2s);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->message, sys::kWmBringToFront);
  EXPECT_TRUE(boxes().empty());
  EXPECT_FALSE(fs::exists(paths_.dir / kPendingLinkFile));
}

TEST_F(WindowStart, WithNoWindowToFindTheAlreadyRunningBoxIsShown) {
  LockFile held = hold_lock();
  for (auto [language, text] : {std::pair{Language::English, "KVX Launcher is already running."},
                                {Language::German, "KVX Launcher läuft bereits."}}) {
    set_language(language);
    // Clears the box of the English pass, so each pass compares exactly one box.
    dialogs_.forget();
    EXPECT_TRUE(run_gui(paths_, {}, never_created()));
    EXPECT_EQ(boxes(), (std::vector<testing::ShownDialog>{{"notice", "KVX Launcher", text}}));
  }
  EXPECT_FALSE(created_);
}

TEST_F(WindowStart, AfterAnUpdateTheLockIsAwaitedAndOnlyThenTreatedAsHeld) {
  testing::ScopedEnv no_display("DISPLAY", std::nullopt);
  WindowOptions updated;
  updated.updated = true;
  // The 2000 ms limit is ten times the 200 ms for which the thread below keeps the lock.
  const WindowStartWaits waits{2000ms, 20ms};

  // Let go after a moment: the new window takes the lock and tries to
  // open, which fails here for want of a display.
  std::optional<LockFile> held = hold_lock();
  std::thread release([&] {
    std::this_thread::sleep_for(200ms);
    held.reset();
  });
  auto r = run_gui(paths_, updated, never_created(), waits);
  // Joined before the first ASSERT, which may return early: destroying a thread that is still
  // joinable ends the whole process.
  release.join();
  // An error here proves the lock was obtained, since a lock still held would have given success
  // and a box.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain_text(),
            "cannot open the launcher window: X11: The DISPLAY environment variable is missing");
}

TEST_F(WindowStart, AfterAnUpdateALockHeldLongerThanTheWaitIsAWindowThatRuns) {
  WindowOptions updated;
  updated.updated = true;
  LockFile held = hold_lock();
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(run_gui(paths_, updated, never_created(), {200ms, 20ms}));
  EXPECT_GE(std::chrono::steady_clock::now() - before, 200ms);
  EXPECT_EQ(boxes(), (std::vector<testing::ShownDialog>{
                         {"notice", "KVX Launcher", "KVX Launcher is already running."}}));
  EXPECT_FALSE(created_);
}

TEST_F(WindowStart, WhenTheWindowCannotOpenTheLockIsLetGo) {
  testing::ScopedEnv no_display("DISPLAY", std::nullopt);
  auto r = run_gui(paths_, {}, never_created());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "cannot open the launcher window");
  EXPECT_FALSE(created_);
  // A failed open must not keep the lock, or the next start in this process would find it held by
  // nobody's window.
  EXPECT_FALSE(lock_is_held(paths_.dir / kLauncherLockFile));
}

TEST_F(WindowStart, ALockFileThatCannotBeMadeIsAnError) {
  // A plain file takes the path of the data folder, so the lock file has nowhere to go. The error
  // must come from that step, not from opening the window.
  testing::write_file(user_.launcher_base() / "KVX Launcher", "a file, not a folder");
  auto r = run_gui(paths_, {}, never_created());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain_text().find("cannot open the launcher window"), std::string::npos);
  EXPECT_FALSE(created_);
}

TEST(LauncherViewport, IsTheMainWindowsSettings) {
  ShellOptions o = launcher_viewport();
  EXPECT_EQ(o.title, "KVX Launcher");
  EXPECT_EQ(o.app_id, "kvx-launcher");
  EXPECT_EQ(std::make_pair(o.width, o.height), std::make_pair(1180.f, 720.f));
  EXPECT_EQ(std::make_pair(o.min_width, o.min_height), std::make_pair(860.f, 540.f));
  EXPECT_FALSE(o.decorated);
  EXPECT_TRUE(o.centered);
  ASSERT_TRUE(o.icon);
  EXPECT_EQ(o.icon->width, 256u);
  // Four elements for each pixel: 256 * 256 * 4 = 262144.
  EXPECT_EQ(o.icon->pixels.size(), 256u * 256u * 4u);
}

}  // namespace
}  // namespace kvx
