#include "testing/test_registry.hpp"

#include <optional>

#include "base/src/path_text.hpp"
#include "testing/temp_dir.hpp"

namespace kvx::testing {

// The emulated registry lives in the platform folder, which is the test's.
struct TestRegistry::State {
  ScopedEnv platform;
};

TestRegistry::TestRegistry(const std::filesystem::path& platform_folder)
    : state_(new State{ScopedEnv("KVX_PLATFORM_ROOT", path_to_utf8(platform_folder))}) {}

TestRegistry::~TestRegistry() = default;

// KVX_PLATFORM_ROOT is inherited with the rest of the environment.
ParentTestRegistry::ParentTestRegistry() = default;
ParentTestRegistry::~ParentTestRegistry() = default;

}  // namespace kvx::testing
