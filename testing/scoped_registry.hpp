// A registry of its own for a test, so that tests that write the user's or
// the machine's keys (the "Installed apps" entries, the Run value) never see
// each other's or the system's: on Linux the emulated registry in a
// temporary folder (KVX_PLATFORM_ROOT); on Windows this process's
// HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE mapped to fresh keys below
// HKCU\Software (RegOverridePredefKey), removed at the end. Only the test
// process sees it: programs it starts see the system's registry. While it
// lives, the system's own values under those roots (shell folders, the
// system's settings) are not seen by this process either.
#pragma once

#include <memory>

namespace kvx::testing {

class ScopedRegistry {
 public:
  ScopedRegistry();
  ~ScopedRegistry();
  ScopedRegistry(const ScopedRegistry&) = delete;
  ScopedRegistry& operator=(const ScopedRegistry&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kvx::testing
