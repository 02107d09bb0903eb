// A streaming reader of gzip-compressed tar archives, as Docker bundles are
// packed. It understands what tar writers of today produce: ustar headers
// (with the name prefix), POSIX pax extended headers (their "path",
// "linkpath" and "size"), GNU long names and long link targets, and gzip
// streams of several members one after the other.
//
// The reader holds one input buffer, the inflater's window and at most one
// extended header (kTarMaxExtendedHeader) at a time; an entry's content is
// handed out piece by piece, so no archive is ever held whole and the
// memory used does not grow with the archive or with what it claims to
// hold. Every header's checksum is verified; a damaged or cut-short archive
// is an error, never a crash.
//
// The reader writes nothing and judges no names: an entry's path comes
// exactly as stored (absolute, with "..", with any bytes), and links,
// devices and the like are reported as what they are. What may be taken
// from an archive is the caller's decision.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/error.hpp"

namespace kvx {

// The most bytes of one pax extended header or GNU long name; a longer one
// is refused rather than held.
inline constexpr std::uint64_t kTarMaxExtendedHeader = 1 << 20;

enum class TarEntryKind {
  File,  // a regular file with its content
  Folder,
  Symlink,   // `link` names the target
  HardLink,  // `link` names the entry it repeats
  Other,     // devices, FIFOs and types this reader does not know
};

struct TarEntryInfo {
  std::string path;  // as stored, bytes and all
  TarEntryKind kind = TarEntryKind::File;
  std::uint64_t size = 0;  // bytes of content that follow the header
  std::string link{};
};

class TarGzReader {
 public:
  // Reads the file at `path`.
  // Error: "cannot open <path>" with the system's error as its cause.
  static Result<TarGzReader> open_file(const std::filesystem::path& path);
  // Reads the bytes of an archive in memory; they must outlive the reader.
  static TarGzReader from_bytes(std::string_view bytes);

  TarGzReader(TarGzReader&&) noexcept;
  TarGzReader& operator=(TarGzReader&&) noexcept;
  ~TarGzReader();

  // The next entry, skipping what is left of the current one's content; no
  // value at the end of the archive. Errors name what is wrong and where in
  // the archive's tar stream: "not a gzip-compressed file", "the archive is
  // damaged: <why>", "the archive is cut short", "bad header checksum at
  // byte <n>", "bad size field at byte <n>", "bad pax header at byte <n>",
  // "extended header larger than 1 MiB at byte <n>", "cannot read the
  // file"; after an error the reader gives only that error again.
  Result<std::optional<TarEntryInfo>> next();

  // Up to `size` bytes of the current entry's content into `buffer`; 0 at
  // its end (or before the first entry). Errors as for next().
  Result<std::size_t> read(char* buffer, std::size_t size);

 private:
  struct State;
  explicit TarGzReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kvx
