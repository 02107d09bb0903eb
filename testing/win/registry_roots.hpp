// The registry of one test on Windows (testing/test_registry.hpp) as a
// process takes it on: the test's own process and the fake programs it
// starts (KVX_TEST_REGISTRY_KEY).
#pragma once

#include <windows.h>

#include <string>

namespace kvx::testing {

inline constexpr const wchar_t* kTestRegistryVariable = L"KVX_TEST_REGISTRY_KEY";

// Makes this process's HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE the keys
// "<base>\HKCU" and "<base>\HKLM" below the current user's (made when
// missing). `fill_machine` first gets the machine's key: once the roots are
// changed, the real machine's keys are out of reach. False when a step
// failed; the roots are then the real ones again.
inline bool map_registry_roots(const std::wstring& base, bool (*fill_machine)(HKEY) = nullptr) {
  // Both keys are made before either root is changed: the second would
  // otherwise be made under the first. The override duplicates the keys;
  // ours are closed either way.
  HKEY user = nullptr, machine = nullptr;
  const std::wstring prefix = base + L"\\";
  bool ok = RegCreateKeyExW(HKEY_CURRENT_USER, (prefix + L"HKCU").c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &user, nullptr) == ERROR_SUCCESS &&
            RegCreateKeyExW(HKEY_CURRENT_USER, (prefix + L"HKLM").c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &machine, nullptr) == ERROR_SUCCESS;
  ok = ok && (!fill_machine || fill_machine(machine));
  ok = ok && RegOverridePredefKey(HKEY_CURRENT_USER, user) == ERROR_SUCCESS &&
       RegOverridePredefKey(HKEY_LOCAL_MACHINE, machine) == ERROR_SUCCESS;
  if (user) RegCloseKey(user);
  if (machine) RegCloseKey(machine);
  if (!ok) {
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
  }
  return ok;
}

}  // namespace kvx::testing
