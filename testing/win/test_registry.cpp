#include "testing/test_registry.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <windows.h>

#include "base/src/env.hpp"
#include "base/src/path_text.hpp"
#include "base/src/win/wide.hpp"
#include "testing/temp_dir.hpp"
#include "testing/win/registry_roots.hpp"

namespace kvx::testing {
namespace {

constexpr const wchar_t* kCryptography = L"Software\\Microsoft\\Cryptography";

// The key with everything below it, under what HKEY_CURRENT_USER stands
// for now.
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

// Maps the two roots onto the given keys; null handles give the system's
// roots back.
bool map_roots(HKEY user, HKEY machine) {
  return RegOverridePredefKey(HKEY_CURRENT_USER, user) == ERROR_SUCCESS &&
         RegOverridePredefKey(HKEY_LOCAL_MACHINE, machine) == ERROR_SUCCESS;
}

// The keys that the two roots stand for while a registry lives.
struct Mapping {
  std::string full;  // below the system's HKEY_CURRENT_USER
  HKEY user = nullptr, machine = nullptr;
};

// The registries that live, the innermost last: the roots are mapped onto
// its keys.
std::mutex stack_mutex;
std::vector<const Mapping*>& stack() {
  static std::vector<const Mapping*> registries;
  return registries;
}

}  // namespace

struct TestRegistry::State {
  ScopedEnv platform;
  std::wstring base{};  // below the HKEY_CURRENT_USER of the time it was made
  Mapping mapping{};
  std::unique_ptr<ScopedEnv> key_variable{};
};

TestRegistry::TestRegistry(const std::filesystem::path& platform_folder)
    : state_(new State{ScopedEnv("KVX_PLATFORM_ROOT", path_to_utf8(platform_folder))}) {
  static std::atomic<int> counter{0};
  const std::string base = "Software\\KVX Tests " + std::to_string(GetCurrentProcessId()) + " " +
                           std::to_string(counter.fetch_add(1));
  std::lock_guard<std::mutex> lock(stack_mutex);
  const Mapping* outer = stack().empty() ? nullptr : stack().back();
  state_->base = win::wide(base);
  state_->mapping.full = outer ? outer->full + "\\HKCU\\" + base : base;
  // What a crashed run of a process with the same id left.
  delete_tree(state_->base);
  // Both keys are made before either root is changed: the second would
  // otherwise be made under the first. They stay open while the object
  // lives, so that an inner registry can hand the roots back to them.
  const std::wstring prefix = state_->base + L"\\";
  bool ok =
      RegCreateKeyExW(HKEY_CURRENT_USER, (prefix + L"HKCU").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, &state_->mapping.user, nullptr) == ERROR_SUCCESS &&
      RegCreateKeyExW(HKEY_CURRENT_USER, (prefix + L"HKLM").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, &state_->mapping.machine, nullptr) == ERROR_SUCCESS;
  ok = ok && copy_machine_keys(state_->mapping.machine);
  ok = ok && map_roots(state_->mapping.user, state_->mapping.machine);
  if (!ok) {
    if (outer)
      map_roots(outer->user, outer->machine);
    else
      map_roots(nullptr, nullptr);
    if (state_->mapping.user) RegCloseKey(state_->mapping.user);
    if (state_->mapping.machine) RegCloseKey(state_->mapping.machine);
    delete_tree(state_->base);
    throw std::runtime_error("cannot set up the test's registry under " + state_->mapping.full);
  }
  stack().push_back(&state_->mapping);
  state_->key_variable = std::make_unique<ScopedEnv>("KVX_TEST_REGISTRY_KEY", state_->mapping.full);
}

TestRegistry::~TestRegistry() {
  std::lock_guard<std::mutex> lock(stack_mutex);
  auto& registries = stack();
  registries.erase(std::remove(registries.begin(), registries.end(), &state_->mapping),
                   registries.end());
  if (registries.empty())
    map_roots(nullptr, nullptr);
  else
    map_roots(registries.back()->user, registries.back()->machine);
  RegCloseKey(state_->mapping.user);
  RegCloseKey(state_->mapping.machine);
  delete_tree(state_->base);
}

ParentTestRegistry::ParentTestRegistry() {
  const auto base = env_value("KVX_TEST_REGISTRY_KEY");
  if (!base || base->empty()) return;
  // As the fake programs do: both keys opened before either root changes.
  HKEY user = nullptr, machine = nullptr;
  const std::wstring prefix = win::wide(*base) + L"\\";
  joined_ = RegOpenKeyExW(HKEY_CURRENT_USER, (prefix + L"HKCU").c_str(), 0, KEY_ALL_ACCESS,
                          &user) == ERROR_SUCCESS &&
            RegOpenKeyExW(HKEY_CURRENT_USER, (prefix + L"HKLM").c_str(), 0, KEY_ALL_ACCESS,
                          &machine) == ERROR_SUCCESS &&
            map_roots(user, machine);
  if (user) RegCloseKey(user);
  if (machine) RegCloseKey(machine);
  if (!joined_) {
    map_roots(nullptr, nullptr);
    throw std::runtime_error("cannot open the registry of the test that started this program: " +
                             *base);
  }
}

ParentTestRegistry::~ParentTestRegistry() {
  if (joined_) map_roots(nullptr, nullptr);
}

}  // namespace kvx::testing
