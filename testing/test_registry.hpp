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

}  // namespace kvx::testing
