// The window's application object built against the signed test repository:
// the first check, the first-run notices, the install-launcher offer, the
// registration of the installed copy and the configuration errors.
#include "launcher/src/controller/launcher_app.hpp"

#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "launcher/src/controller/actions.hpp"
#include "launcher/src/controller/frame.hpp"
#include "launcher/src/controller/saves.hpp"
#include "launcher/src/engine/platform.hpp"
#include "launcher/src/net/repo.hpp"
#include "sys/src/registry.hpp"
#include "testing/isolated_user.hpp"
#include "testing/log_capture.hpp"
#include "testing/repo_server.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::IsolatedUser;
using testing::LogCapture;
using testing::RepoServer;
using testing::ScopedEnv;

// Stands in for the real texture uploader. It records the name of each texture asked for and
// returns the new length of that list as the id, so ids start at 1 and 0 is never handed out.
class CountingUploader : public TextureUploader {
 public:
  TextureId create_texture(std::string_view name, const ColorImage&,
                           const TextureOptions&) override {
    names.emplace_back(name);
    return names.size();
  }
  void free_texture(TextureId) noexcept override {}
  // Names in the order of creation. free_texture takes nothing away, so a test that compares the
  // whole vector also notices a texture created twice.
  std::vector<std::string> names;
};

// The titles in list order, so that one comparison covers which toasts are there, their order and
// that there are no others.
std::vector<std::string> toast_titles(const Toasts& toasts) {
  std::vector<std::string> titles;
  for (const Toast& t : toasts.toasts) titles.push_back(t.title);
  return titles;
}

class LauncherAppTest : public ::testing::Test {
 protected:
  // Declared first, so it is built before paths_ calls launcher_paths() and destroyed after all
  // the other members. Keep it ahead of them.
  IsolatedUser user_;
  RepoServer server_;
  std::optional<ScopedEnv> config_env_;
  std::shared_ptr<CountingUploader> uploader_ = std::make_shared<CountingUploader>();
  // Built from uploader_, which therefore has to be declared above it. The fixture keeps its own
  // pointer to read the recorded names.
  TextureManager textures_{uploader_};
  Paths paths_ = launcher_paths();

  // The signed catalog and the configuration naming the server must both be in place before
  // build(), because building the application already starts the first check.
  void SetUp() override {
    server_.put_signed("catalog.json", R"({ "format": 1, "revision": 3,
        "updated_at": "2026-12-01T09:00:00Z", "apps": [{ "id": "tool", "name": "Tool" }] })");
    use_config(server_.write_config(user_.path()));
  }
  void use_config(const fs::path& file) {
    // The old override ends before the new one begins, so that its end cannot undo the value just
    // set.
    config_env_.reset();
    config_env_.emplace("KVX_LAUNCHER_CONFIG", file.string());
  }

  // Takes the launcher lock and hands it to the application, which holds it for its lifetime. A
  // test must therefore drop one application before it builds the next on the same folder.
  std::unique_ptr<LauncherApp> build(const WindowOptions& options = {}, AppStart start = {}) {
    auto lock = try_launcher_lock(paths_.dir);
    // Two layers: the outer value says that the attempt itself worked, the inner one that the lock
    // was obtained.
    EXPECT_TRUE(lock.has_value() && lock->has_value());
    return build_app(AppGui{&textures_, [] {}}, paths_, options, std::move(**lock), start);
  }

  // The catalog event of the first check; fails the test when none comes.
  void expect_catalog_loaded(LauncherApp& app) {
    ASSERT_TRUE(app.worker);
    // Up to 1000 rounds with a pause of 10 ms, so about ten seconds before the test gives up.
    // Events of other kinds are passed over.
    for (int i = 0; i < 1000; ++i) {
      for (const WorkerEvent& e : drain_events(*app.worker)) {
        if (std::holds_alternative<WorkerEvent::CatalogLoaded>(e.value)) {
          // The event's arrival alone is not success, since its result can also hold an error.
          EXPECT_TRUE(std::get<WorkerEvent::CatalogLoaded>(e.value).result.has_value());
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "no catalog event";
  }
};

TEST_F(LauncherAppTest, UsableConfigurationStartsTheFirstCheck) {
  auto app = build(WindowOptions{.url = "kvx://news"});
  EXPECT_FALSE(app->config_error);
  ASSERT_TRUE(app->config);
  EXPECT_EQ(app->config->repository_url, server_.base_url());
  EXPECT_EQ(app->catalog_status, CatalogStatus{});  // Checking
  // The link is parsed while the application is built, but only kept: it waits here instead of
  // opening a dialog.
  EXPECT_EQ(app->waiting_link, DeepLink{DeepLinkNews{}});
  ASSERT_TRUE(app->logo);
  EXPECT_EQ(uploader_->names, std::vector<std::string>{"kvx-logo"});
  EXPECT_EQ(app->group, AppGroup::Programs);
  EXPECT_EQ(app->last_running_refresh, -100.0);
  expect_catalog_loaded(*app);
  // Counted only after the catalog event, when the request has surely been made. A count of 2
  // would mean that the check ran twice.
  EXPECT_EQ(server_.count("catalog.json"), 1u);
  // Dropping the object releases launcher.lock.
  app.reset();
  EXPECT_FALSE(lock_is_held(paths_.dir / "launcher.lock"));
}

// A well-formed address of another scheme leaves no waiting link, and it does not keep the first
// check from running.
TEST_F(LauncherAppTest, UnparsableLinkIsIgnored) {
  auto app = build(WindowOptions{.url = "https://example.invalid/"});
  EXPECT_FALSE(app->waiting_link);
  expect_catalog_loaded(*app);
}

TEST_F(LauncherAppTest, FirstRunNoticesAndInstallOffer) {
  struct Case {
    bool portable, updated, installed, dismissed;
    std::vector<std::string> toasts;
    bool offer;
  };
  // Being portable, being just installed or an earlier refusal each suppress the offer; an update
  // does not. The fourth row, only updated, thus has both its toast and the offer, while the last
  // has two toasts, the update first, and no offer.
  const Case cases[] = {
      {false, false, false, false, {}, true},
      {false, false, false, true, {}, false},
      {true, false, false, false, {}, false},
      {false, true, false, false, {"Launcher updated"}, true},
      {false, false, true, false, {"Installed"}, false},
      {false, true, true, false, {"Launcher updated", "Installed"}, false},
  };
  for (const Case& c : cases) {
    Settings settings;
    settings.install_prompt_dismissed = c.dismissed;
    // build() passes no settings, only the paths, so the refusal reaches the application through
    // this file. Each round overwrites the one before.
    ASSERT_TRUE(save_settings(settings, paths_).has_value());
    WindowOptions options;
    options.portable = c.portable;
    options.updated = c.updated;
    options.installed = c.installed;
    auto app = build(options);
    EXPECT_EQ(toast_titles(app->toasts), c.toasts);
    EXPECT_EQ(app->dialog.has_value(), c.offer);
    if (app->dialog) {
      EXPECT_EQ(dialog_name(*app->dialog), "install-launcher");
    }
    // The application is destroyed at the end of the round, which frees the lock for the next
    // build().
    expect_catalog_loaded(*app);
  }
  auto app = build(WindowOptions{.updated = true});
  ASSERT_EQ(app->toasts.toasts.size(), 1u);
  EXPECT_EQ(app->toasts.toasts[0].text, "KVX Launcher 1.7.0 is ready.");
  EXPECT_EQ(app->toasts.toasts[0].kind, ToastKind::Success);
  expect_catalog_loaded(*app);
}

TEST_F(LauncherAppTest, InstalledCopyIsNeverOfferedAndRegistersItself) {
  Settings settings;
  settings.start_with_windows = true;
  ASSERT_TRUE(save_settings(settings, paths_).has_value());
  // Must exist before build(), because the helper's warning is logged while the application is
  // being built.
  LogCapture log;
  auto app = build({}, AppStart{.installed_copy = true});
  EXPECT_FALSE(app->dialog);
  auto run = sys::query_value(sys::RegRoot::CurrentUser, kRunPath, "KVX Launcher");
  ASSERT_TRUE(run.has_value());
  // The outer value only says that the registry could be read; the inner one says that the entry
  // exists.
  EXPECT_TRUE(run->has_value());
  auto links = sys::open_key(sys::RegRoot::CurrentUser, kLinkSchemePath);
  ASSERT_TRUE(links.has_value());
  EXPECT_TRUE(links->has_value());
  // No program in the data folder to start as the helper: only a warning.
  bool warned = false;
  for (const std::string& line : log.lines()) {
    // Only the start of the line is compared. The reason after the colon is left open.
    if (line.find("WARN [kvx_launcher::app] cannot start the notification-area helper: ") == 0)
      warned = true;
  }
  EXPECT_TRUE(warned) << ::testing::PrintToString(log.lines());
  expect_catalog_loaded(*app);
}

TEST_F(LauncherAppTest, LastSettingsWriteAtExitWins) {
  auto app = build();
  // Copies handed to the background writer just before the window closed,
  // the last of them possibly not written yet.
  for (int i = 0; i < 50; ++i) {
    // A copy: the live settings stay as they are, and only the queued versions carry the names
    // older-0 to older-49.
    Settings older = app->settings;
    older.hidden_apps = {"older-" + std::to_string(i)};
    saver(*app).save_settings(older);
  }
  app->settings.tray_hint_shown = true;
  app->settings.hidden_apps = {"final"};
  // The order matters: the final settings are written first, then the background writer is ended.
  // If it still wrote a queued copy after that, the file read below would show an "older-" name.
  save_settings_on_exit(*app);
  app->saver.reset();  // writes whatever it still held
  const Settings saved = load_settings(paths_);
  EXPECT_TRUE(saved.tray_hint_shown);
  EXPECT_EQ(saved.hidden_apps, std::vector<std::string>{"final"});
}

TEST_F(LauncherAppTest, ConfigurationErrorsLeaveNoWorker) {
  const fs::path no_key = user_ / "no-key.toml";
  testing::write_file(no_key,
                      "repository_url = \"" + server_.base_url() + "\"\npublic_keys = []\n");
  const fs::path broken = user_ / "broken.toml";
  testing::write_file(broken, "repository_url = [\n");
  // The first file parses but lists no key, so the configuration is kept beside the error. The
  // second has an unclosed array and does not parse, so there is no configuration at all.
  for (const fs::path& file : {no_key, broken}) {
    use_config(file);
    auto app = build();
    ASSERT_TRUE(app->config_error) << file;
    EXPECT_FALSE(app->worker);
    EXPECT_FALSE(app->dialog);  // no install offer without a repository
    start_update_check(*app);   // and no check, ever
    if (file == no_key) {
      EXPECT_TRUE(app->config);
      EXPECT_THAT(*app->config_error, HasSubstr(std::string(kNoSigningKeyText)));
    } else {
      EXPECT_FALSE(app->config);
    }
  }
  // That no request comes cannot be waited for, so a stray one gets 50 ms to reach the server
  // before the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(server_.requests().size(), 0u);
}

}  // namespace
}  // namespace kvx
