// Services of the Linux build: the list in services.txt of the emulated
// system and their ImagePath values in its registry.
#include <gtest/gtest.h>

#include "launcher/src/engine/running_apps.hpp"
#include "launcher/tests/engine/running_fixture.hpp"
#include "sys/src/registry.hpp"
#include "sys/src/services.hpp"
#include "sys/src/spawn.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_program.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using engine_testing::entry;
using engine_testing::installed;
using engine_testing::Running;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

fs::path copy_sleep(const fs::path& to) {
  return testing::write_sleeping_program(to);
}

class RunningServicesLinux : public ::testing::Test {
 protected:
  TempDir dir_;
  // Depends on dir_ and so follows it; as a member it is set before a test body makes its first
  // sys call.
  ScopedEnv root_{"KVX_PLATFORM_ROOT", (dir_ / "platform").string()};
  fs::path app_dir_ = dir_ / "Apps" / "My App";
};

TEST_F(RunningServicesLinux, AServiceIsMatchedThroughItsImagePath) {
  fs::path main = copy_sleep(app_dir_ / "app-service");
  fs::path agent = copy_sleep(app_dir_ / "agent");
  ScopedEnv apps("KVX_TEST_APPS", (dir_ / "Apps").string());
  ScopedEnv unset("KVX_UNSET_VARIABLE", std::nullopt);
  // The order of these names is the order in which the snapshot is expected to list the services,
  // so the indexes 0 to 2 below depend on it.
  write_file(*sys::services_file(), "MyAgent\nUnexpanded\nElsewhere\n");
  const std::string services = std::string(sys::kServicesKey) + "\\";
  // An expandable value with a quoted program and an argument: the variable becomes the Apps
  // folder, the quotes and --run fall away, and what is left must equal the path of agent.
  ASSERT_TRUE(sys::set_value(sys::RegRoot::LocalMachine, services + "MyAgent", "ImagePath",
                             sys::RegValue::expand_sz("\"%KVX_TEST_APPS%/My App/agent\" --run"))
                  .has_value());
  ASSERT_TRUE(sys::set_value(sys::RegRoot::LocalMachine, services + "MyAgent", "DisplayName",
                             sys::RegValue::sz("My Agent"))
                  .has_value());
  // A plain text value that names an unset variable: only the quotes go, and the percent text
  // stays in the path, which therefore lies in no app folder.
  ASSERT_TRUE(sys::set_value(sys::RegRoot::LocalMachine, services + "Unexpanded", "ImagePath",
                             sys::RegValue::sz("\"%KVX_UNSET_VARIABLE%/My App/agent\""))
                  .has_value());
  ASSERT_TRUE(sys::set_value(sys::RegRoot::LocalMachine, services + "Elsewhere", "ImagePath",
                             sys::RegValue::sz("/usr/sbin/elsewhere -d"))
                  .has_value());
  InstalledApp record = installed(app_dir_, main);
  AppFolders folders = resolve_app_folder(record.install_dir, main);

  // The services list holds names alone, so the running state and pid expected below can only come
  // from this process, whose program is the one MyAgent names.
  Running running(agent);
  SnapshotCache cache;
  ProcessSnapshot snap = snapshot_processes(cache);
  ASSERT_EQ(snap.services.size(), 3u);
  EXPECT_EQ(snap.services[0].program, agent);
  EXPECT_TRUE(snap.services[0].running);
  EXPECT_EQ(snap.services[0].pid, running.child.pid());
  EXPECT_EQ(snap.services[1].program, fs::path("%KVX_UNSET_VARIABLE%/My App/agent"));
  EXPECT_EQ(snap.services[2].program, fs::path("/usr/sbin/elsewhere"));

  FolderMatches m = filter_in_folder(snap, folders);
  // Unexpanded and Elsewhere drop out because their programs are outside the app folder. The
  // display name comes from the registry value set above.
  EXPECT_EQ(m.services, (std::vector<ServiceMatch>{{"MyAgent", "My Agent", true}}));
  EXPECT_TRUE(m.others.empty()) << "the service's own process is no other program";
  EXPECT_FALSE(m.main_running);
  // A running service alone does not refuse an install.
  EXPECT_TRUE(check_app_running(entry(), &record).has_value());
}

TEST_F(RunningServicesLinux, ServicePathsAreReadAgainEveryThirtiethSnapshot) {
  write_file(*sys::services_file(), "Svc\nGone\n");
  const std::string key = std::string(sys::kServicesKey) + "\\Svc";
  ASSERT_TRUE(sys::set_value(sys::RegRoot::LocalMachine, key, "ImagePath",
                             sys::RegValue::sz("/opt/old/svc"))
                  .has_value());
  SnapshotCache cache;
  EXPECT_EQ(snapshot_processes(cache).services[0].program, fs::path("/opt/old/svc"));
  // Gone has no ImagePath, yet it gets an entry in the cache as well.
  EXPECT_TRUE(cache.service_paths.contains("Gone"));
  ASSERT_TRUE(sys::set_value(sys::RegRoot::LocalMachine, key, "ImagePath",
                             sys::RegValue::sz("/opt/new/svc"))
                  .has_value());
  write_file(*sys::services_file(), "Svc\n");
  // The call above was snapshot 1 and this loop takes 2 to 29. They must still give the old path
  // although the registry already holds the new one, which shows that they answer from the cache.
  for (uint32_t n = 2; n < 30; ++n)
    ASSERT_EQ(snapshot_processes(cache).services[0].program, fs::path("/opt/old/svc")) << n;
  // A name that left the list is dropped from the cache before the thirtieth snapshot; only the
  // reading of paths waits for it.
  EXPECT_FALSE(cache.service_paths.contains("Gone"));
  // This is snapshot 30, the one that reads ImagePath again.
  EXPECT_EQ(snapshot_processes(cache).services[0].program, fs::path("/opt/new/svc"));
  EXPECT_EQ(cache.snapshots, 30u);
}

}  // namespace
}  // namespace kvx
