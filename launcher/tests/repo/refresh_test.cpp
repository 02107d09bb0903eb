// The update check without a window, against a signed repository on
// 127.0.0.1, with state.json and the "Installed apps" entries of the test's
// own registry.
#include "launcher/src/repo/refresh.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/src/crypto.hpp"
#include "launcher/src/foundation/config.hpp"
#include "launcher/src/foundation/state.hpp"
#include "launcher/src/net/repo.hpp"
#include "launcher/src/repo/repo_jobs.hpp"
#include "sys/src/process.hpp"
#include "sys/src/registry.hpp"
#include "testing/repo_server.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_registry.hpp"

namespace kvx {
namespace {

using testing::RepoServer;
using testing::ScopedEnv;
using testing::TempDir;

// One catalog app: its stable and beta versions (either may be missing).
struct CatalogApp {
  // The tests fill this struct by position, so the order of the fields matters: {"tool", "Tool",
  // "1.0.0", "1.1.0-beta.1"} sets id, name, stable and beta.
  std::string id;
  std::string name;
  std::optional<std::string> stable;
  std::optional<std::string> beta{};
  std::string kind = "app";
  // A digest of the right length that stands for no real file. The launcher test replaces it with
  // the digest of the running program.
  std::string installer_sha256 = std::string(64, 'a');
};

// Doubled braces in the format string come out as single ones, so the result is one JSON object.
// Version and digest are inserted without escaping and must not contain quotes.
std::string pointer(const std::string& version, const CatalogApp& app) {
  return fmt::format(R"({{ "version": "{}", "released_at": "2026-11-01T10:00:00Z",
      "installer": {{ "file": "setup.exe", "size": 10, "sha256": "{}", "kind": "exe" }} }})",
                     version, app.installer_sha256);
}

class HeadlessRefreshTest : public ::testing::Test {
 protected:
  HeadlessRefreshTest() { paths_.dir = dir_.path() / "data"; }

  // The text in extra_lists goes directly behind the closing bracket of the apps array, so it has
  // to begin with a comma. An app without versions is still listed, with an empty channels object.
  void publish(const std::vector<CatalogApp>& apps, uint64_t revision = 5,
               const std::string& extra_lists = "") {
    std::string entries;
    for (const CatalogApp& app : apps) {
      std::string channels;
      if (app.stable) channels += "\"stable\": " + pointer(*app.stable, app);
      if (app.beta)
        channels += (channels.empty() ? "" : ", ") + ("\"beta\": " + pointer(*app.beta, app));
      if (!entries.empty()) entries += ",";
      entries +=
          fmt::format(R"({{ "id": "{}", "name": "{}", "kind": "{}", "channels": {{ {} }} }})",
                      app.id, app.name, app.kind, channels);
    }
    server_.put_signed("catalog.json", fmt::format(R"({{ "format": 1, "revision": {},
        "updated_at": "2026-12-01T09:00:00Z", "apps": [{}] {} }})",
                                                   revision, entries, extra_lists));
  }

  // Loads the saved state, changes one app and saves again, so several calls in a row add up. The
  // id also serves as the recorded name, which keeps it apart from the catalog's name in the
  // expected lists.
  void record(const std::string& id, const std::string& version, bool pinned = false,
              Channel channel = Channel::Stable) {
    State s = load_state(paths_);
    InstalledApp app;
    app.id = id;
    app.name = id;
    app.version = *parse_version(version);
    app.pinned = pinned;
    app.channel = channel;
    s.apps[id] = app;
    ASSERT_TRUE(save_state(s, paths_));
  }

  // An "Installed apps" entry written by an installer outside the launcher.
  void entry(const std::string& name, const std::string& version) {
    // The entry has a name and a version but no catalog id, so an app can be recognised only
    // through that name.
    const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + name;
    ASSERT_TRUE(
        sys::set_value(sys::RegRoot::CurrentUser, key, "DisplayName", sys::RegValue::sz(name)));
    ASSERT_TRUE(sys::set_value(sys::RegRoot::CurrentUser, key, "DisplayVersion",
                               sys::RegValue::sz(version)));
  }

  // An error is reported as a test failure and gives an empty list. A test that expects no updates
  // therefore cannot pass because the check itself failed.
  std::vector<std::string> updates(const Settings& settings = {}) {
    auto r = list_available_updates(paths_, settings);
    EXPECT_TRUE(r) << r.error().chain_text();
    std::vector<std::string> out;
    if (r)
      for (const AvailableUpdate& u : *r) out.push_back(u.name + " " + u.version.to_string());
    return out;
  }

  // The order of these members matters: the configuration and the registry below are built from
  // the folder, and write_config also needs the server, so both must already exist.
  TempDir dir_;
  RepoServer server_;
  ScopedEnv config_{"KVX_LAUNCHER_CONFIG", server_.write_config(dir_.path()).string()};
  testing::TestRegistry registry_{dir_.path() / "platform"};
  Paths paths_;
};

TEST_F(HeadlessRefreshTest, ListsNewerReleasesOfInstalledApps) {
  // Three of the eight are updates. "Pinned" and "Hidden" are held back by record and settings,
  // "Current" is equal, 2.0.0-rc.1 is lower than the installed 2.0.0, and "Absent" is not
  // installed. "Beta Only" has no stable release, so its beta counts even for an app on the stable
  // channel.
  publish({{"tool", "Tool", "2.0.0"},
           {"pinned", "Pinned", "2.0.0"},
           {"hidden", "Hidden", "2.0.0"},
           {"outside", "Outside", "3.1.0"},
           {"beta-only", "Beta Only", std::nullopt, "1.0.0-beta.2"},
           {"current", "Current", "1.0.0"},
           {"prerelease", "Prerelease", "2.0.0-rc.1"},
           {"absent", "Absent", "9.0.0"}});
  record("tool", "1.5.0");
  record("pinned", "1.0.0", /*pinned=*/true);
  record("hidden", "1.0.0");
  record("beta-only", "0.9.0");
  record("current", "1.0.0");
  record("prerelease", "2.0.0");
  // Installed without the launcher: its entry's version counts.
  entry("Outside", "3.0.0");
  Settings settings;
  settings.hidden_apps = {"hidden"};
  // Taken after all records are written, so the comparison at the end covers only what the check
  // does.
  const std::string state_before = testing::read_file(state_path(paths_));
  EXPECT_EQ(updates(settings),
            (std::vector<std::string>{"Tool 2.0.0", "Outside 3.1.0", "Beta Only 1.0.0-beta.2"}));
  // Nothing was written.
  EXPECT_FALSE(std::filesystem::exists(paths_.dir / "cache"));
  EXPECT_EQ(testing::read_file(state_path(paths_)), state_before);
}

TEST_F(HeadlessRefreshTest, TheEntryVersionComesBeforeTheRecord) {
  publish({{"tool", "Tool", "2.0.0"}});
  // By this record alone 2.0.0 would be an update. The entry says that 2.0.0 is already there, and
  // the empty list shows that it wins.
  record("tool", "1.0.0");
  entry("Tool", "2.0.0");
  EXPECT_TRUE(updates().empty());
}

TEST_F(HeadlessRefreshTest, BetaWhenWantedOrInstalledFromBeta) {
  publish({{"tool", "Tool", "1.0.0", "1.1.0-beta.1"}, {"other", "Other", "1.0.0", "1.1.0-beta.1"}});
  // The recorded channel is enough to offer a beta. "Other" has the same versions on the stable
  // channel and gets its beta only once the settings name it.
  record("tool", "1.0.0", false, Channel::Beta);
  record("other", "1.0.0");
  EXPECT_EQ(updates(), std::vector<std::string>{"Tool 1.1.0-beta.1"});
  Settings settings;
  settings.beta_apps = {"other"};
  EXPECT_EQ(updates(settings),
            (std::vector<std::string>{"Tool 1.1.0-beta.1", "Other 1.1.0-beta.1"}));
}

TEST_F(HeadlessRefreshTest, TheLauncherItself) {
  // Its own version is no update; a beta is not tried without being wanted.
  publish({{"kvx-launcher", "KVX", "1.7.0", "1.8.0-beta.1", "launcher"}});
  EXPECT_TRUE(updates().empty());

  publish({{"kvx-launcher", "KVX", "1.7.1", std::nullopt, "launcher"}});
  // No record or entry exists for the launcher, so the version compared is that of the running
  // program. The name shown is also not the catalog's "KVX".
  EXPECT_EQ(updates(), std::vector<std::string>{"KVX Launcher 1.7.1"});

  // A release that is the very file running is not.
  auto running = sha256_file(sys::current_exe_path());
  ASSERT_TRUE(running);
  CatalogApp same{"kvx-launcher", "KVX", "1.7.1", std::nullopt, "launcher"};
  // By its number 1.7.1 is newer, as the step before showed. With the digest of the running
  // executable the release is recognised as already in use.
  same.installer_sha256 = running->sha256;
  publish({same});
  EXPECT_TRUE(updates().empty());
}

TEST_F(HeadlessRefreshTest, RefusesAnOlderCatalog) {
  State s;
  s.catalog_revision = 5;
  ASSERT_TRUE(save_state(s, paths_));
  // Revision 5 equals the saved one and is accepted. Only a lower number, 4 < 5, is refused.
  publish({}, 5);
  EXPECT_TRUE(list_available_updates(paths_, {}));
  publish({}, 4);
  auto r = list_available_updates(paths_, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain_text(), "the server returned an outdated catalog (revision 4 < 5)");
}

TEST_F(HeadlessRefreshTest, NeverUsesTheCachedCatalog) {
  publish({{"tool", "Tool", "2.0.0"}});
  record("tool", "1.0.0");
  // The window's catalog job leaves a valid cached copy behind.
  auto repo = open_repo(*load_build_config());
  ASSERT_TRUE(repo);
  SharedState state(load_state(paths_));
  // fetch_catalog_job falls back to the cached copy when the server fails, but the headless check
  // must not. The next line makes sure that a usable copy exists, since the test would prove
  // nothing without one.
  ASSERT_TRUE(fetch_catalog_job(*repo, paths_, state));
  ASSERT_TRUE(load_cached_catalog(*repo, paths_));
  server_.remove("catalog.json");
  auto r = list_available_updates(paths_, {});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().chain_text(), ::testing::HasSubstr("not found on server: "));
}

TEST_F(HeadlessRefreshTest, WatchedAppsThatCanBeInstalledNow) {
  publish({{"tool", "Tool", "1.0.0"}, {"later", "Later", std::nullopt}}, 5,
          R"(, "play": [{ "id": "game", "name": "Game", "kind": "play",
                          "android": { "package": "com.example.game" } }],
             "upcoming": [{ "id": "soon", "name": "Soon", "kind": "play" }])");
  Settings settings;
  // "soon" is only announced, "missing" is in no list and "later" has no release. The remaining
  // two come back in the order of this list: "game" stands before "tool" although the catalog has
  // its apps first.
  settings.watch = {"soon", "game", "missing", "later", "tool"};
  auto r = refresh_catalog_headless(paths_, settings);
  ASSERT_TRUE(r) << r.error().chain_text();
  EXPECT_EQ(r->now_available,
            (std::vector<std::pair<std::string, std::string>>{{"game", "Game"}, {"tool", "Tool"}}));
}

}  // namespace
}  // namespace kvx
