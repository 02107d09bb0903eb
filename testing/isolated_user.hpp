// A user of its own for a test: HOME, the XDG folders, the platform root
// and KVX_LAUNCHER_HOME all point into one temporary folder, so nothing the
// launcher writes can reach the real user's files.
#pragma once

#include <filesystem>

#include "testing/temp_dir.hpp"

namespace kvx::testing {

class IsolatedUser {
 public:
  IsolatedUser();

  const std::filesystem::path& root() const { return tmp_.path(); }
  const std::filesystem::path& path() const { return tmp_.path(); }
  std::filesystem::path operator/(const std::string& name) const { return tmp_ / name; }
  std::filesystem::path home() const { return tmp_ / "home"; }
  // KVX_LAUNCHER_HOME: the data folder is "KVX Launcher" in it, the old
  // launcher folder "Launcher".
  std::filesystem::path launcher_base() const { return tmp_ / "base"; }

 private:
  TempDir tmp_;
  ScopedEnv home_, data_, config_, state_, cache_, desktop_, documents_, platform_, launcher_home_;
};

}  // namespace kvx::testing
