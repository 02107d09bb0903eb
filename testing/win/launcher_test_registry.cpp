// Linked into the copy of the launcher program that the launcher's tests
// start (the same main, library and resources as kvx-launcher.exe): before
// main, a copy started by a test with a registry of its own
// (KVX_TEST_REGISTRY_KEY) maps its registry roots onto the test's keys, as
// the test's process and its fake programs do. Without the variable it is
// the program as shipped. On Linux the registry is the platform folder's,
// which the environment already gives.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "testing/win/registry_roots.hpp"

namespace {

bool use_the_tests_registry() {
  const wchar_t* base = _wgetenv(kvx::testing::kTestRegistryVariable);
  if (!base || !*base) return true;
  if (kvx::testing::map_registry_roots(base)) return true;
  // Going on would change the user's real registry.
  std::fputs("cannot map the registry onto the test's keys\n", stderr);
  std::_Exit(99);
}

[[maybe_unused]] const bool kTheTestsRegistry = use_the_tests_registry();

}  // namespace
