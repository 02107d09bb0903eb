#include "testing/test_registry.hpp"

#include <atomic>
#include <stdexcept>
#include <string>

#include <windows.h>

#include "base/src/path_text.hpp"
#include "base/src/win/wide.hpp"
#include "testing/temp_dir.hpp"
#include "testing/win/registry_roots.hpp"

namespace kvx::testing {
namespace {

constexpr const wchar_t* kCryptography = L"Software\\Microsoft\\Cryptography";

// The key with everything below it.
void delete_tree(const std::wstring& key) {
  RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
}

// The machine's keys that the system's own functions read in this process
// come along: the cryptographic providers, without which data protection
// (CryptProtectData) finds none.
bool copy_machine_keys(HKEY machine) {
  HKEY from = nullptr, to = nullptr;
  bool ok = true;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCryptography, 0, KEY_READ, &from) == ERROR_SUCCESS &&
      RegCreateKeyExW(machine, kCryptography, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &to,
                      nullptr) == ERROR_SUCCESS)
    ok = RegCopyTreeW(from, nullptr, to) == ERROR_SUCCESS;
  if (from) RegCloseKey(from);
  if (to) RegCloseKey(to);
  return ok;
}

}  // namespace

struct TestRegistry::State {
  ScopedEnv platform;
  std::wstring base;
  std::unique_ptr<ScopedEnv> key_variable;
};

TestRegistry::TestRegistry(const std::filesystem::path& platform_folder)
    : state_(new State{ScopedEnv("KVX_PLATFORM_ROOT", path_to_utf8(platform_folder)), {}, {}}) {
  static std::atomic<int> counter{0};
  const std::string base = "Software\\KVX Tests " + std::to_string(GetCurrentProcessId()) + " " +
                           std::to_string(counter.fetch_add(1));
  state_->base = win::wide(base);
  // What a crashed run of a process with the same id left.
  delete_tree(state_->base);
  if (!map_registry_roots(state_->base, copy_machine_keys)) {
    delete_tree(state_->base);
    throw std::runtime_error("cannot set up the test's registry under " + base);
  }
  state_->key_variable = std::make_unique<ScopedEnv>("KVX_TEST_REGISTRY_KEY", base);
}

TestRegistry::~TestRegistry() {
  RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
  RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
  delete_tree(state_->base);
}

}  // namespace kvx::testing
