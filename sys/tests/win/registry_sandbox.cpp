#include "sys/tests/registry_sandbox.hpp"

#include <atomic>

#include <windows.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "sys/src/registry.hpp"

namespace kvx::sys {

// The real registry of the user: each sandbox has a name of its own (the
// process and a counter), and one that a crashed run left is removed first.
struct RegistrySandbox::State {
  std::string base;
};

RegistrySandbox::RegistrySandbox() : state_(std::make_unique<State>()) {
  static std::atomic<int> counter{0};
  state_->base =
      fmt::format("Software\\KVX Tests {} {}", GetCurrentProcessId(), counter.fetch_add(1));
  auto removed = delete_tree(RegRoot::CurrentUser, state_->base);
  EXPECT_TRUE(removed.has_value()) << removed.error().chain_text();
}

RegistrySandbox::~RegistrySandbox() {
  auto removed = delete_tree(RegRoot::CurrentUser, state_->base);
  EXPECT_TRUE(removed.has_value()) << removed.error().chain_text();
}

std::string RegistrySandbox::key(std::string_view sub) const {
  return sub.empty() ? state_->base : state_->base + "\\" + std::string(sub);
}

}  // namespace kvx::sys
