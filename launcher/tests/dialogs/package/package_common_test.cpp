// What the package and Android dialogs share: the state a dialog opens with,
// writing the user's choices back, the Docker part of a release and the
// texts of a variant.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/src/catalog_query.hpp"
#include "launcher/src/dialogs/package/package_common.hpp"
#include "launcher/tests/controller/dialog_test_support.hpp"

namespace kvx {
namespace {

using namespace dialog_testing;

Version v(const char* text) {
  return *parse_version(text);
}

ChannelPointer pointer(const char* version, std::optional<DockerRelease> docker = std::nullopt) {
  ChannelPointer p;
  p.version = v(version);
  p.docker = std::move(docker);
  return p;
}

DockerRelease release_with_variant(const char* id) {
  DockerRelease r;
  DockerVariant variant;
  variant.id = id;
  r.variants.push_back(variant);
  return r;
}

AppEntry docker_app() {
  AppEntry e;
  e.id = "demo";
  e.name = "Demo";
  e.kind = AppKind::Docker;
  e.channels[Channel::Stable] = pointer("1.0.0");
  e.channels[Channel::Beta] = pointer("1.1.0-beta.1");
  return e;
}

TEST(PackageDialogState, OpensFromTheSavedChoices) {
  struct Case {
    const char* what;
    std::optional<PackageLocal> saved;
    std::string dir;
  } cases[] = {
      {"no saved record", std::nullopt, "~/demo"},
      {"a folder of blanks", PackageLocal{.dir = "  \t "}, "~/demo"},
      {"blanks around a folder stay", PackageLocal{.dir = " /srv/demo "}, " /srv/demo "},
  };
  for (const Case& c : cases) {
    const PackageLocal saved = c.saved.value_or(PackageLocal{});
    const PackageDialogState s = new_package_dialog({}, docker_app(), saved, false);
    EXPECT_EQ(s.dir, c.dir) << c.what;
    EXPECT_EQ(s.app_id, "demo");
    EXPECT_EQ(s.stack_name, "demo");
    EXPECT_EQ(s.variant, saved.variant);
    EXPECT_EQ(s.server_url, saved.server_url);
    EXPECT_EQ(s.version_in_use, "");
    EXPECT_FALSE(s.portainer_endpoint) << c.what;
    EXPECT_EQ(s.kind, AppKind::Docker);
  }
  PackageLocal saved{.server_url = "https://nas:8443",
                     .insecure = true,
                     .version = "0.9",
                     .variant = "full",
                     .portainer_endpoint = 3};
  const PackageDialogState s = new_package_dialog({}, docker_app(), saved, false);
  EXPECT_EQ(s.version_in_use, "0.9");
  EXPECT_EQ(s.variant, "full");
  EXPECT_TRUE(s.insecure);
  EXPECT_EQ(s.portainer_endpoint, 3u);
}

TEST(PackageDialogState, StartsWithTheNewestReleaseAsWanted) {
  AppEntry app = docker_app();
  EXPECT_EQ(new_package_dialog({}, app, {}, false).release, v("1.0.0"));
  EXPECT_EQ(new_package_dialog({}, app, {}, true).release, v("1.1.0-beta.1"));
  // Published on beta only: offered even when betas are not wanted.
  app.channels.erase(Channel::Stable);
  EXPECT_EQ(new_package_dialog({}, app, {}, false).release, v("1.1.0-beta.1"));
  app.channels.clear();
  EXPECT_FALSE(new_package_dialog({}, app, {}, false).release);
}

// The started checks run on background threads; the test waits for their
// results, so that no check is still running when the test program ends.
template <class T>
void wait_for(std::optional<Pending<T>>& job) {
  ASSERT_TRUE(job);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!job->take()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the check never ended";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST(PackageDialogState, DockerAppsCheckDockerAndTheServerPythonAppsNothing) {
  AppEntry app = docker_app();
  PackageDialogState plain = new_package_dialog({}, app, {}, false);
  EXPECT_TRUE(plain.docker_check_job);
  EXPECT_FALSE(plain.version_check_job);
  wait_for(plain.docker_check_job);

  app.version_check = VersionCheck{"/api/version", VersionSource{}};
  PackageDialogState blank = new_package_dialog({}, app, PackageLocal{.server_url = "   "}, false);
  EXPECT_FALSE(blank.version_check_job);
  wait_for(blank.docker_check_job);
  // The address is nowhere reachable on loopback's closed port; only that a
  // check was started matters here.
  PackageDialogState checked =
      new_package_dialog({}, app, PackageLocal{.server_url = "http://127.0.0.1:9"}, false);
  EXPECT_TRUE(checked.version_check_job);
  wait_for(checked.version_check_job);
  wait_for(checked.docker_check_job);

  app.kind = AppKind::Pypi;
  PackageDialogState python =
      new_package_dialog({}, app, PackageLocal{.server_url = "http://127.0.0.1:9"}, false);
  EXPECT_FALSE(python.docker_check_job);
  EXPECT_FALSE(python.version_check_job);
  EXPECT_EQ(python.kind, AppKind::Pypi);
}

TEST(PackageDialogState, SavingOnlyWritesWhenTheRecordChanged) {
  TestApp app;
  std::vector<UiAction> actions;
  // Each save as a frame makes it: pushed by the dialog, applied after.
  auto save = [&](const std::function<void(PackageLocal&)>& change) {
    const bool changed = save_package_local(*app, actions, "demo", change);
    window_testing::apply_window_actions(*app, actions);
    return changed;
  };
  // Writing the value a missing record already has inserts the record but
  // saves nothing.
  EXPECT_FALSE(save([](PackageLocal& r) { r.dir = ""; }));
  EXPECT_TRUE(app->settings.packages.contains("demo"));
  EXPECT_FALSE(app->saver);

  EXPECT_TRUE(save([](PackageLocal& r) { r.dir = "~/x"; }));
  EXPECT_EQ(app->settings.packages.at("demo").dir, "~/x");
  EXPECT_TRUE(app->saver);
  EXPECT_FALSE(save([](PackageLocal& r) { r.dir = "~/x"; }));
}

TEST(PackageDialogState, SavesOfOneFrameBuildOnEachOther) {
  TestApp app;
  app->settings.packages["demo"].dir = "~/old";
  std::vector<UiAction> actions;
  // Two results taken in one frame: the second starts from the first's
  // record, not from the window's, which changes only after the frame.
  EXPECT_TRUE(save_package_local(*app, actions, "demo", [](PackageLocal& r) { r.dir = "~/x"; }));
  EXPECT_TRUE(
      save_package_local(*app, actions, "demo", [](PackageLocal& r) { r.version = "1.2.0"; }));
  EXPECT_EQ(app->settings.packages.at("demo").dir, "~/old");
  EXPECT_EQ(package_record_now(*app, actions, "demo").dir, "~/x");
  EXPECT_EQ(package_record_now(*app, actions, "other"), PackageLocal{});
  window_testing::apply_window_actions(*app, actions);
  EXPECT_EQ(app->settings.packages.at("demo").dir, "~/x");
  EXPECT_EQ(app->settings.packages.at("demo").version, "1.2.0");
}

TEST(PackageDialogState, DockerPartOfAReleaseFromItsPointerOrItsReleaseList) {
  TestApp app;
  AppEntry entry = docker_app();
  entry.channels[Channel::Stable] = pointer("1.0.0", release_with_variant("from-pointer"));
  entry.channels[Channel::Beta] = pointer("2.0.0");
  ASSERT_TRUE(docker_release_for_version(*app, entry, v("1.0.0")));
  EXPECT_EQ(docker_release_for_version(*app, entry, v("1.0.0"))->variants[0].id, "from-pointer");
  // Without a pointer that has it, only a loaded release list knows it.
  EXPECT_FALSE(docker_release_for_version(*app, entry, v("2.0.0")));
  app->releases.emplace("demo", tl::unexpected(std::string("failed")));
  EXPECT_FALSE(docker_release_for_version(*app, entry, v("2.0.0")));

  ReleaseIndex index;
  for (const char* version : {"2.0.0", "1.5.0"}) {
    ReleaseInfo info;
    info.version = v(version);
    info.docker = release_with_variant(version);
    index.releases.push_back(info);
  }
  app->releases.insert_or_assign("demo", index);
  EXPECT_EQ(docker_release_for_version(*app, entry, v("2.0.0"))->variants[0].id, "2.0.0");
  EXPECT_EQ(docker_release_for_version(*app, entry, v("1.5.0"))->variants[0].id, "1.5.0");
  // Versions match in all five parts: build metadata included.
  EXPECT_FALSE(docker_release_for_version(*app, entry, v("1.5.0+b1")));
  EXPECT_FALSE(docker_release_for_version(*app, entry, v("3.0.0")));
}

TEST(PackageDialogState, VariantTextsInTheLanguageInUse) {
  struct Case {
    const char* name;
    const char* name_de;
    bool german;
    const char* shown;
  } cases[] = {
      {" Basic ", "Einfach", false, "Basic"},
      {"Basic", " Einfach ", true, "Einfach"},
      {"Basic", "  ", true, "Basic"},
      {" ", "Einfach", false, "Einfach"},
  };
  for (const Case& c : cases) {
    DockerVariant variant;
    variant.name = c.name;
    variant.name_de = c.name_de;
    variant.description = c.name;
    variant.description_de = c.name_de;
    EXPECT_EQ(variant_display_name(variant, c.german), c.shown);
    EXPECT_EQ(variant_description(variant, c.german), c.shown);
  }
}

}  // namespace
}  // namespace kvx
