/*
 * Points KVX_PLATFORM_ROOT at a temporary folder while a sandbox lives, and builds key paths under
 * one test key.
 */
#include "sys/tests/registry_sandbox.hpp"

#include "testing/temp_dir.hpp"

namespace kvx::sys {

struct RegistrySandbox::State {
  kvx::testing::TempDir dir;
  kvx::testing::ScopedEnv root{"KVX_PLATFORM_ROOT", dir.path().string()};
};

RegistrySandbox::RegistrySandbox() : state_(std::make_unique<State>()) {}
// Defined here because unique_ptr needs the complete State to delete it.
RegistrySandbox::~RegistrySandbox() = default;

std::string RegistrySandbox::key(std::string_view sub) const {
  std::string base = "Software\\KVX Tests";
  return sub.empty() ? base : base + "\\" + std::string(sub);
}

}  // namespace kvx::sys
