// Applying saved settings with their side effects, and the diagnostics text
// with its masking of the home folder, addresses and secrets.
#include <chrono>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/src/files.hpp"
#include "base/src/path_text.hpp"
#include "core/src/crypto.hpp"
#include "launcher/src/controller/actions.hpp"
#include "launcher/src/controller/diagnostics.hpp"
#include "launcher/src/controller/events.hpp"
#include "launcher/src/controller/saves.hpp"
#include "launcher/src/engine/platform.hpp"
#include "launcher/src/foundation/paths.hpp"
#include "launcher/src/foundation/schedule.hpp"
#include "launcher/tests/controller/dialog_test_support.hpp"
#include "sys/src/registry.hpp"
#include "testing/desktop_opener.hpp"
#include "testing/isolated_user.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

using namespace dialog_testing;
using ::testing::HasSubstr;
using ::testing::Not;

using window_testing::FakeGui;

// The autostart entry, or nothing. A registry that cannot be read and an entry that is not there
// both come out as nullopt.
std::optional<sys::RegValue> autostart_value() {
  auto value = sys::query_value(sys::RegRoot::CurrentUser, kRunPath, kAutostartValue);
  return value ? *value : std::nullopt;
}

// Drives the controller as the window does, through apply_action, and then looks at three places:
// the application's state, what the fake window recorded, and the files or registry entries left
// behind.
class SettingsAndLinks : public ::testing::Test {
 protected:
  // The action owns a copy of its own, so a test can go on changing its `next` and apply it again.
  void apply(Settings next) {
    apply_action(*app, gui, UiAction{UiAction::ApplySettings{std::make_unique<Settings>(next)}});
  }
  std::vector<std::string> toast_titles() {
    std::vector<std::string> out;
    for (const Toast& t : app->toasts.toasts) out.push_back(t.title);
    return out;
  }
  TestApp app;
  FakeGui gui;
};

TEST_F(SettingsAndLinks, ApplySettingsTakesEffectAtOnce) {
  // An open settings dialog, so that the test can see applying close it.
  app->dialog = Dialog{SettingsDialog{}};
  Settings next = app->settings;
  next.language = Language::German;
  next.theme = Theme::Light;
  apply(next);
  EXPECT_TRUE(is_german());
  // The language is set for the whole process, not for this application object. It is put back at
  // once so that later tests find English texts.
  set_language(Language::English);
  EXPECT_FALSE(app->dialog);
  // Language and theme changed together, yet the look is renewed only once.
  EXPECT_EQ(gui.looks, 1);
  // Settings are written in the background. Without the flush the file could be read before the
  // new theme is in it.
  saver(*app).flush();
  EXPECT_EQ(load_settings(app->paths).theme, Theme::Light);
  // start_with_windows did not change: neither autostart nor the helper.
  EXPECT_FALSE(autostart_value());
  EXPECT_TRUE(app->toasts.toasts.empty());

  next.start_with_windows = true;
  apply(next);
  EXPECT_TRUE(autostart_value());
  // No installed copy to start as the helper: said in the Autostart toast.
  EXPECT_THAT(toast_titles(), ::testing::ElementsAre("Autostart"));
  next.start_with_windows = false;
  apply(next);
  EXPECT_FALSE(autostart_value());
}

TEST_F(SettingsAndLinks, AChangedScheduleNeverStartsTodaysRunAtOnce) {
  Settings next = app->settings;
  next.auto_update = true;
  next.auto_update_time = "00:00";  // already past today
  // Set directly, without an action, so that this schedule counts as the one already in force and
  // the next apply() differs from it only in include_beta.
  app->settings = next;
  next.include_beta = true;  // the schedule itself is unchanged
  apply(next);
  EXPECT_FALSE(std::filesystem::exists(schedule_path(app->paths)));
  next.auto_update_time = "0:00";  // the same time, written differently: changed
  apply(next);
  EXPECT_TRUE(std::filesystem::exists(schedule_path(app->paths)));
  // Midnight has passed at whatever hour the test runs, so a check by the time alone would say yes
  // here. The schedule file written by apply() has to hold today's run back.
  EXPECT_FALSE(schedule_due(app->settings, app->paths));
  EXPECT_TRUE(app->jobs.empty());
}

// Links are looked up by id among both the apps and the packages. An entry of the launcher's own
// kind is found but refused with the same toast title as an unknown id.
TEST_F(SettingsAndLinks, LinksOpenTheirAppNeverTheLauncherItself) {
  Catalog catalog;
  for (auto [id, kind] : {std::pair{"tool", AppKind::App}, std::pair{"kvx", AppKind::Launcher}}) {
    AppEntry e;
    e.id = id;
    e.name = id;
    e.kind = kind;
    catalog.apps.push_back(e);
  }
  AppEntry db;
  db.id = "db";
  db.kind = AppKind::Docker;
  catalog.packages.push_back(db);
  app->catalog = catalog;
  const struct {
    DeepLink link;
    const char* dialog;  // "" : none opened
    AppGroup group;
    bool toast;
  } cases[] = {
      {DeepLinkInstall{"tool"}, "details", AppGroup::Programs, false},
      {DeepLinkApp{"db"}, "package", AppGroup::Docker, false},
      {DeepLinkApp{"kvx"}, "", AppGroup::Programs, true},
      {DeepLinkInstall{"nothing"}, "", AppGroup::Programs, true},
      {DeepLinkNews{}, "news", AppGroup::Programs, false},
  };
  for (const auto& c : cases) {
    // Every case starts from the same state. The "db" case leaves the group at Docker, which would
    // otherwise carry over into the next one.
    app->dialog.reset();
    app->toasts.toasts.clear();
    app->group = AppGroup::Programs;
    app->category = "cat";
    open_deep_link(*app, gui, c.link);
    EXPECT_EQ(app->dialog ? std::string(dialog_name(*app->dialog)) : "", c.dialog);
    EXPECT_EQ(app->group, c.group);
    EXPECT_EQ(toast_titles().size(), c.toast ? 1u : 0u);
    if (c.toast) {
      EXPECT_EQ(app->toasts.toasts[0].title, "Link");
    }
    EXPECT_TRUE(app->jobs.empty()) << "a link never installs";
  }
}

TEST_F(SettingsAndLinks, WhatCannotBeOpenedIsAnErrorToastWithTheReason) {
  testing::TempDir scratch;
  testing::FakeDesktopOpener opener(scratch.path());
  // The toast comes with the next frame's look at the events, after the
  // opener has ended.
  auto next_toast = [&] {
    // Gives the opener about five seconds, 500 rounds of 10 ms. Each round first turns waiting
    // events into toasts and sleeps only if none came.
    for (int i = 0; i < 500 && app->toasts.toasts.empty(); ++i) {
      handle_worker_events(*app, gui);
      if (app->toasts.toasts.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(app->toasts.toasts.size(), 1u);
    // The expectation above does not stop the test, so the empty list is caught here before back()
    // is called on it.
    if (app->toasts.toasts.empty()) return std::string();
    const Toast t = app->toasts.toasts.back();
    // Cleared so that the next call waits for a toast of its own and does not find this one again.
    app->toasts.toasts.clear();
    EXPECT_EQ(t.kind, ToastKind::Error);
    return t.title + "|" + t.text;
  };
  const std::string missing = opener.take_away_link_opener();
  apply_action(*app, gui, UiAction{UiAction::OpenUrl{"https://tarnwick.example/help"}});
  EXPECT_EQ(next_toast(), "https://tarnwick.example/help could not be opened|" + missing);

  const std::string failing = opener.break_link_opener();
  set_language(Language::German);
  apply_action(*app, gui, UiAction{UiAction::OpenUrl{"https://tarnwick.example/help"}});
  // English is back before next_toast() handles any event, yet the German title is expected. The
  // title therefore has to be worded when the action is applied, not when the toast appears.
  set_language(Language::English);
  EXPECT_EQ(next_toast(), "https://tarnwick.example/help konnte nicht geöffnet werden|" + failing);
}

TEST_F(SettingsAndLinks, ViewSortAndTheInstallOfferAreSetAndSaved) {
  apply_action(*app, gui, UiAction{UiAction::SetView{ViewMode::List}});
  apply_action(*app, gui, UiAction{UiAction::SetSort{SortMode::RecentlyUpdated}});
  apply_action(*app, gui, UiAction{UiAction::DeclineInstallOffer{}});
  EXPECT_EQ(app->settings.view, ViewMode::List);
  EXPECT_EQ(app->settings.sort, SortMode::RecentlyUpdated);
  EXPECT_TRUE(app->settings.install_prompt_dismissed);
  app->saver.reset();  // writes what waits
  const Settings saved = load_settings(app->paths);
  EXPECT_EQ(saved.view, ViewMode::List);
  EXPECT_EQ(saved.sort, SortMode::RecentlyUpdated);
  EXPECT_TRUE(saved.install_prompt_dismissed);
  // The saver was ended above; a later change still has to be accepted.
  apply_action(*app, gui, UiAction{UiAction::SetView{ViewMode::Grid}});
  EXPECT_EQ(app->settings.view, ViewMode::Grid);
}

TEST_F(SettingsAndLinks, TheListFilterChangesThroughActions) {
  auto entry = [](std::string id, AppKind kind, std::string category) {
    AppEntry a;
    a.id = std::move(id);
    a.name = a.id;
    a.kind = kind;
    a.category = std::move(category);
    return a;
  };
  Catalog catalog;
  // "tools" occurs among both apps and packages, "media" only among the apps. Switching groups can
  // thus be tried with a category that survives and one that does not.
  catalog.apps = {entry("notes", AppKind::App, "tools"), entry("paint", AppKind::App, "media")};
  catalog.packages = {entry("db", AppKind::Docker, "tools"),
                      entry("cache", AppKind::Docker, "data")};
  app->catalog = catalog;

  apply_action(*app, gui, UiAction{UiAction::SetSearch{"no"}});
  EXPECT_EQ(app->search, "no");
  apply_action(*app, gui, UiAction{UiAction::SelectCategory{"media"}});
  EXPECT_EQ(app->category, "media");
  // Another group keeps a category it offers too and drops one it lacks.
  apply_action(*app, gui, UiAction{UiAction::SelectGroup{AppGroup::Docker}});
  EXPECT_EQ(app->group, AppGroup::Docker);
  // No Docker package is in "media", so the filter is cleared; kept, it would leave the list
  // empty.
  EXPECT_EQ(app->category, std::nullopt);
  apply_action(*app, gui, UiAction{UiAction::SelectCategory{"tools"}});
  apply_action(*app, gui, UiAction{UiAction::SelectGroup{AppGroup::Programs}});
  EXPECT_EQ(app->group, AppGroup::Programs);
  EXPECT_EQ(app->category, "tools");
  apply_action(*app, gui, UiAction{UiAction::SelectCategory{std::nullopt}});
  EXPECT_EQ(app->category, std::nullopt);
  // The filter is the window's view, never saved.
  EXPECT_FALSE(app->saver);
}

TEST_F(SettingsAndLinks, DialogsToastsAndPackageChoicesGoThroughActions) {
  apply_action(*app, gui,
               UiAction{UiAction::ShowToast{ToastKind::Error, "Portainer", "answered 500"}});
  ASSERT_EQ(app->toasts.toasts.size(), 1u);
  EXPECT_EQ(app->toasts.toasts[0].kind, ToastKind::Error);
  EXPECT_EQ(app->toasts.toasts[0].title, "Portainer");
  EXPECT_EQ(app->toasts.toasts[0].text, "answered 500");

  // The default record is kept without a write; a changed one is saved.
  apply_action(*app, gui, UiAction{UiAction::SavePackage{"db", PackageLocal{}}});
  EXPECT_TRUE(app->settings.packages.contains("db"));
  // The saver is created with the first save, so a null pointer shows that nothing was handed over
  // for writing.
  EXPECT_FALSE(app->saver);
  PackageLocal record;
  record.dir = "~/db";
  record.version = "2.1.0";
  apply_action(*app, gui, UiAction{UiAction::SavePackage{"db", record}});
  EXPECT_EQ(app->settings.packages.at("db"), record);
  ASSERT_TRUE(app->saver);
  app->saver.reset();  // writes what waits
  EXPECT_EQ(load_settings(app->paths).packages.at("db"), record);
}

TEST_F(SettingsAndLinks, TheLogFolderOpensThroughTheDesktop) {
  testing::TempDir scratch;
  testing::FakeDesktopOpener opener(scratch.path());
  // The launcher's log is there, as after any start.
  const std::filesystem::path logs = launcher_log_path(app->paths).parent_path();
  std::filesystem::create_directories(logs);
  apply_action(*app, gui, UiAction{UiAction::OpenLogFolder{}});
  // The opener runs on its own after the action, so its record is polled for up to about five
  // seconds.
  for (int i = 0; i < 500 && opener.opened().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // A failure to open arrives as an event. Handling it first puts the reason into a toast, which
  // the message below can then show.
  handle_worker_events(*app, gui);
  EXPECT_THAT(opener.opened(), ::testing::ElementsAre(path_to_utf8(logs)))
      << (app->toasts.toasts.empty() ? "" : app->toasts.toasts[0].text);
}

TEST(DiagnosticsMasking, TheHomeFolderInAnyLetterCase) {
  // The user's home folder as the system names it: HOME on Linux, the
  // profile folder on Windows.
  testing::IsolatedUser user;
  const std::string home = path_to_utf8(user.home());
  std::string lower = home;
  // The cast to unsigned char is needed because tolower and toupper are undefined for negative
  // values, which bytes of a non-ASCII path can be where char is signed.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string upper = home;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const struct {
    std::string text, expected;
  } cases[] = {
      {home + "/.local/share", "%USERPROFILE%/.local/share"},
      {"at " + lower + "/x and " + upper + "/y", "at %USERPROFILE%/x and %USERPROFILE%/y"},
      {"see (https://host.example/a) end", "see (<url>) end"},
      {"tail http://x", "tail <url>"},
      {"/home/other/file", "/home/other/file"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_diagnostics(c.text), c.expected) << c.text;
}

TEST_F(SettingsAndLinks, DiagnosticsWithoutPersonalDataOrSecrets) {
  const std::string home = path_to_utf8(app.user.home());
  // A reference into the live settings, so the changes made here and further down are what the
  // next action sees.
  Settings& s = app->settings;
  s.ui_scale = 1.25f;
  s.beta_apps = {"a", "b"};
  s.portainer.url = "https://portainer.lan:9443";
  // Stored in protected form. The list of hidden texts below names both the plain token and the
  // "dpapi:" marker, so neither form may reach the clipboard.
  s.portainer.api_key = protect_secret("secret-token").value();
  // The failure text has an address in its middle; only that part is masked, and the reason after
  // it stays.
  app->catalog_status.value =
      CatalogStatus::Failed{"https://repo.example/catalog.json cannot be reached: refused"};
  std::string log;
  for (int i = 1; i <= 500; ++i) log += fmt::format("line {} in {}/x\r\n", i, home);
  // The folder has to exist before the log can be written into it.
  std::filesystem::create_directories(launcher_log_path(app->paths).parent_path());
  ASSERT_TRUE(write_file_atomic(launcher_log_path(app->paths), log));

  apply_action(*app, gui, UiAction{UiAction::CopyDiagnostics{}});
  const std::string& text = gui.clipboard;
  EXPECT_THAT(text, HasSubstr("betas for=a,b,"));
  EXPECT_THAT(text, HasSubstr("scale=125 %\n"));
  EXPECT_THAT(text, HasSubstr("App list: failed: <url> cannot be reached: refused\n"));
  // The report says that a connection is set up, but not where: the host name is among the hidden
  // texts below.
  EXPECT_THAT(text, HasSubstr("Portainer connected: yes\n"));
  EXPECT_THAT(text, HasSubstr("Installed apps:\n  (none)\n"));
  EXPECT_THAT(text, HasSubstr("Last log lines:\n  line 441 in %USERPROFILE%/x\n"));
  EXPECT_THAT(text, Not(HasSubstr("line 440 ")));
  EXPECT_TRUE(text.ends_with("  line 500 in %USERPROFILE%/x\n"));
  for (const std::string& hidden :
       {home, std::string("secret-token"), std::string("dpapi:"), std::string("portainer.lan")})
    EXPECT_THAT(text, Not(HasSubstr(hidden))) << hidden;

  s.beta_apps.clear();
  std::filesystem::remove(launcher_log_path(app->paths));
  apply_action(*app, gui, UiAction{UiAction::CopyDiagnostics{}});
  // Empty input keeps its place in the report: no beta apps are shown as "-", and without a log
  // file the heading stays with nothing after it.
  EXPECT_THAT(gui.clipboard, HasSubstr("betas for=-,"));
  EXPECT_TRUE(gui.clipboard.ends_with("Last log lines:\n"));
}

}  // namespace
}  // namespace kvx
