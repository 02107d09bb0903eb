/*
 * Points KVX_PLATFORM_ROOT at a path inside a temporary folder held in the state.
 */
#include "testing/scoped_registry.hpp"

#include "testing/temp_dir.hpp"

namespace kvx::testing {

struct ScopedRegistry::State {
  TempDir folder;
  // Built from folder, so it must stay declared after it.
  ScopedEnv root{"KVX_PLATFORM_ROOT", (folder / "platform").string()};
};

ScopedRegistry::ScopedRegistry() : state_(std::make_unique<State>()) {}

ScopedRegistry::~ScopedRegistry() = default;

}  // namespace kvx::testing
