// Temporary folders and environment overrides for tests.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kvx::testing {

// A fresh folder under the system's temporary folder, removed with its
// content when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // The name is UTF-8 text, as every text of the program.
  std::filesystem::path operator/(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, removes) an environment variable for the life of
// the object and restores the earlier value afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& p);
// Writes a whole file, creating its folder; throws on failure (tests only).
void write_file(const std::filesystem::path& p, const std::string& content);
// The names of a folder's entries as UTF-8, sorted.
std::vector<std::string> names_in(const std::filesystem::path& folder);

}  // namespace kvx::testing
