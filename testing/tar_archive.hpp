// Gzip-compressed tar archives made in memory, as Docker bundles are
// packed, for tests that serve a bundle or check how one is unpacked.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kvx::testing {

enum class TarKind {
  File,
  Folder,
  Symlink,
  HardLink,
  CharDevice,
  // A pax extended header: `content` is written as its records, exactly
  // (see pax_record), and applies to the entry after it.
  PaxHeader,
};

// How a name or link target too long for the ustar fields is stored.
enum class TarLongNames { Pax, Gnu };

struct TarEntry {
  std::string name;  // kept exactly, "../" and all
  std::string content{};
  TarKind kind = TarKind::File;
  std::string link{};  // where a link points
};

// The tar stream of the entries in their order: ustar headers (a long name
// split into the prefix and name fields where it fits, else in a pax or GNU
// long-name header before the entry), contents padded to 512 bytes, and the
// two zero blocks of the end.
std::string tar(const std::vector<TarEntry>& entries, TarLongNames long_names = TarLongNames::Pax);

// One pax record: "<length> <key>=<value>\n".
std::string pax_record(std::string_view key, std::string_view value);

// One gzip member holding `bytes`; throws when zlib fails.
std::string gzip(std::string_view bytes);

// gzip(tar(entries)).
std::string tar_gz(const std::vector<TarEntry>& entries,
                   TarLongNames long_names = TarLongNames::Pax);

}  // namespace kvx::testing
