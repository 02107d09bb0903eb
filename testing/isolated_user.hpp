// A user of its own for a test: the home folder, the desktop, the Start
// menu, the data and settings folders, the registry, the platform root and
// KVX_LAUNCHER_HOME all lie in one temporary folder, so nothing the launcher
// writes can reach the real user's files or registry.
//
// On Linux through HOME and the XDG variables. On Windows through the test's
// own registry (testing/test_registry.hpp): the user's folders are set under
// "User Shell Folders" there and the profiles' folder under the test's
// machine key, which the shell's known folders read.
#pragma once

#include <filesystem>

#include "testing/temp_dir.hpp"
#include "testing/test_registry.hpp"

namespace kvx::testing {

class IsolatedUser {
 public:
  IsolatedUser();

  const std::filesystem::path& root() const { return tmp_.path(); }
  const std::filesystem::path& path() const { return tmp_.path(); }
  std::filesystem::path operator/(const std::string& name) const { return tmp_ / name; }
  // The home folder (created): "home" on Linux; on Windows the profile
  // folder that the system names for the user, below "users".
  const std::filesystem::path& home() const { return home_; }
  // KVX_LAUNCHER_HOME: the data folder is "KVX Launcher" in it, the old
  // launcher folder "Launcher".
  std::filesystem::path launcher_base() const { return tmp_ / "base"; }

 private:
  TempDir tmp_;
  TestRegistry registry_;
  ScopedEnv home_variable_, data_, config_, state_, cache_, desktop_, documents_, launcher_home_;
  std::filesystem::path home_;
};

}  // namespace kvx::testing
