// What a test saw of a tar.gz archive through the program's reader: each
// entry's path, kind, link and content, comparable and printable.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/tar_reader.hpp"

namespace kvx::testing {

struct Seen {
  std::string path;
  TarEntryKind kind = TarEntryKind::File;
  std::string content{};
  std::string link{};
  bool operator==(const Seen&) const = default;
};

inline void PrintTo(const Seen& s, std::ostream* os) {
  *os << fmt::format("{{{}, kind {}, {} bytes, link {}}}", s.path, int(s.kind), s.content.size(),
                     s.link);
}

// Every entry with its content, read `piece` bytes at a time; every other
// entry's content is left for next() to skip.
inline Result<std::vector<Seen>> read_all(TarGzReader& reader, std::size_t piece = 65536,
                                          std::size_t every = 1) {
  std::vector<Seen> seen;
  std::string buffer(piece, '\0');
  for (std::size_t i = 0;; ++i) {
    const std::optional<TarEntryInfo> entry = KVX_TRY(reader.next());
    if (!entry) break;
    Seen s{entry->path, entry->kind, "", entry->link};
    if (i % every == 0) {
      for (;;) {
        const std::size_t n = KVX_TRY(reader.read(buffer.data(), buffer.size()));
        if (n == 0) break;
        s.content.append(buffer, 0, n);
      }
      EXPECT_EQ(s.content.size(), entry->size) << entry->path;
    }
    seen.push_back(std::move(s));
  }
  return seen;
}

}  // namespace kvx::testing
