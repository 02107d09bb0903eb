/*
 * Points this process's HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE at two keys made below the real
 * user's Software key, so that registry calls by predefined key land there until the object goes.
 */
#include "testing/scoped_registry.hpp"

#include <windows.h>

#include <atomic>
#include <stdexcept>
#include <string>

namespace kvx::testing {

struct ScopedRegistry::State {
  std::wstring base;
  HKEY user = nullptr;
  HKEY machine = nullptr;
};

ScopedRegistry::ScopedRegistry() : state_(std::make_unique<State>()) {
  static std::atomic<int> counter{0};
  // Process id and counter keep the names apart: in process 1234 the first object's name ends in
  // "1234 0", the next one's in "1234 1".
  state_->base = L"Software\\KVX Test Registry " + std::to_wstring(GetCurrentProcessId()) + L" " +
                 std::to_wstring(counter.fetch_add(1));
  // One that a run which crashed left behind goes first.
  RegDeleteTreeW(HKEY_CURRENT_USER, state_->base.c_str());
  const std::wstring user = state_->base + L"\\HKCU", machine = state_->base + L"\\HKLM";
  // Both keys are made before the first override; after it, HKEY_CURRENT_USER would lead into the
  // test's own key.
  if (RegCreateKeyExW(HKEY_CURRENT_USER, user.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      &state_->user, nullptr) != ERROR_SUCCESS ||
      RegCreateKeyExW(HKEY_CURRENT_USER, machine.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      &state_->machine, nullptr) != ERROR_SUCCESS ||
      RegOverridePredefKey(HKEY_CURRENT_USER, state_->user) != ERROR_SUCCESS ||
      RegOverridePredefKey(HKEY_LOCAL_MACHINE, state_->machine) != ERROR_SUCCESS) {
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    throw std::runtime_error("cannot give the test a registry of its own");
  }
}

ScopedRegistry::~ScopedRegistry() {
  // The overrides end first, because the delete below must find its path in the real
  // HKEY_CURRENT_USER.
  RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
  RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
  if (state_->user) RegCloseKey(state_->user);
  if (state_->machine) RegCloseKey(state_->machine);
  RegDeleteTreeW(HKEY_CURRENT_USER, state_->base.c_str());
}

}  // namespace kvx::testing
