// The registry of one test, apart from every other test's, for the test's
// process and the programs it starts (fake installers, uninstallers,
// msiexec.exe).
//
// On Linux the registry is the file-backed one of the platform folder, which
// is the test's own. On Windows it is the system's, one for all tests that
// run side by side: the current user's and the machine's roots become two
// fresh keys under HKEY_CURRENT_USER\Software\KVX Tests <pid> <n> for this
// process (RegOverridePredefKey), and KVX_TEST_REGISTRY_KEY tells the fake
// programs to do the same; the keys are removed when the object goes. The
// platform folder (KVX_PLATFORM_ROOT) is set on both.
//
// One made while another lives (a fixture's inside a user's of its own)
// lies inside the other's keys and hands them back when it goes.
#pragma once

#include <filesystem>
#include <memory>

namespace kvx::testing {

class TestRegistry {
 public:
  explicit TestRegistry(const std::filesystem::path& platform_folder);
  ~TestRegistry();
  TestRegistry(const TestRegistry&) = delete;
  TestRegistry& operator=(const TestRegistry&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// In a program that a test started to run part of it (a copy of the test
// program): the registry of that test for the life of the object. On
// Windows the keys that KVX_TEST_REGISTRY_KEY names (nothing changes when it
// is not set); on Linux the platform folder comes with the environment.
class ParentTestRegistry {
 public:
  ParentTestRegistry();
  // Not defaulted: on Windows it hands the system's roots back.
  ~ParentTestRegistry();  // NOLINT(performance-trivially-destructible)
  ParentTestRegistry(const ParentTestRegistry&) = delete;
  ParentTestRegistry& operator=(const ParentTestRegistry&) = delete;

 private:
  bool joined_ = false;
};

}  // namespace kvx::testing
