// The registry roots of a process mapped onto the keys of one test: its
// HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE become <base>\HKCU and
// <base>\HKLM under the real current user's key (RegOverridePredefKey), for
// the calling process only. Programs that a test starts and that should see
// the test's registry map their own roots from KVX_TEST_REGISTRY_KEY
// (testing/test_registry.hpp).
#pragma once

#include <string>

#include <windows.h>

namespace kvx::testing {

inline constexpr const wchar_t* kTestRegistryVariable = L"KVX_TEST_REGISTRY_KEY";

// False when a key cannot be made or a root cannot be mapped; the roots are
// then the real ones again.
inline bool map_registry_roots(const std::wstring& base) {
  // Both keys are made before either root is changed: the second would
  // otherwise be made under the first. The calls duplicate the keys; ours
  // are closed either way.
  HKEY user = nullptr, machine = nullptr;
  const std::wstring prefix = base + L"\\";
  bool ok = RegCreateKeyExW(HKEY_CURRENT_USER, (prefix + L"HKCU").c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &user, nullptr) == ERROR_SUCCESS &&
            RegCreateKeyExW(HKEY_CURRENT_USER, (prefix + L"HKLM").c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &machine, nullptr) == ERROR_SUCCESS;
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
