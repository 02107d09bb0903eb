// A signed update repository made from its source folder: the steps of
// kvx-demo-repo (tools/demo_repo.cpp), apart from its command line and key
// file, so that the window tests of the Windows build, which cannot run the
// Linux tool, make the demo repository the same way in their own process.
//
// Steps, in order:
//  1. The source is copied to the output folder.
//  2. Every folder directly below a folder named "docker" is packed into a
//     gzip-compressed tar archive beside it ("docker/basic/" gives
//     "docker/basic.tar.gz"), its files at the top of the archive, in name
//     order, with fixed times and owners, so equal sources give equal bytes.
//  3. Every "<name>.wxs" file gets its Windows Installer package
//     "<name>.msi" beside it, made by `build_installer`.
//  4. In every JSON file, an object member "$file": "<path>" (relative to
//     the output) is replaced by the members "size" and "sha256" of that
//     file, so the sources never carry digests that go stale.
//  5. With `grow`, catalog.json's "apps" list gets copies of its first app
//     of kind "app" (ids "bulk-1", "bulk-2", ...; names, summaries, install
//     settings and releases only) until the catalog holds that many apps.
//  6. catalog.json, news.json and every apps/<id>/releases.json are read
//     with the launcher's own checks; a file that the launcher would refuse
//     stops the run.
//  7. Every JSON file gets its signature file ("<file>.sig", the Base64 of
//     the Ed25519 signature) made with the key of `seed`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/src/error.hpp"

namespace kvx::tools {

struct RepositoryBuild {
  // The catalog's size for the benchmarks; none: as the source has it.
  std::optional<std::size_t> grow{};
  // Makes the package `package` from its source `source` (both inside the
  // output folder, the files the source names beside it).
  std::function<Status(const std::filesystem::path& source, const std::filesystem::path& package)>
      build_installer{};
};

// Makes the repository in `output`, which must not exist yet or be an empty
// folder, signed with the Ed25519 key of the 32-byte `seed`; gives the public
// key in Base64, as the launcher's configuration names it.
Result<std::string> build_repository(const std::filesystem::path& source,
                                     const std::filesystem::path& output,
                                     const std::array<std::uint8_t, 32>& seed,
                                     const RepositoryBuild& how);

}  // namespace kvx::tools
