// Gzip-compressed tar archives made in memory, as Docker bundles are
// packed, for tests that serve a bundle or check how one is unpacked.
#pragma once

#include <string>
#include <vector>

namespace kvx::testing {

enum class TarKind { File, Folder, Symlink };

struct TarEntry {
  std::string name;  // kept exactly, "../" and all
  std::string content{};
  TarKind kind = TarKind::File;
  std::string link{};  // where a symbolic link points
};

// The entries in their order; throws when the archive cannot be started.
std::string tar_gz(const std::vector<TarEntry>& entries);

}  // namespace kvx::testing
