// A small writer of classic ZIP archives, built in memory: the Docker
// package dialog packs a variant's files into one archive that the user
// copies to a server. Entries are stored or deflated (whichever is smaller),
// named in UTF-8 and dated 1 January 1980, 00:00. No ZIP64, encryption,
// data descriptors, extra fields or comments.
//
// The classic format counts sizes and offsets in 32 bits and entries in 16
// bits. Rather than write an archive whose fields wrapped around, the writer
// refuses the entry that would not fit; every archive it finishes is whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/error.hpp"

namespace kvx {

// The most entries one archive holds. 0xFFFF itself marks a ZIP64 archive
// in the end record, so the last value below it is the limit.
inline constexpr std::uint32_t kZipMaxEntries = 0xFFFE;
// The most bytes a finished archive may have: the central directory's offset
// and size are 32-bit fields, and 0xFFFFFFFF marks ZIP64 as well.
inline constexpr std::uint64_t kZipMaxArchiveSize = 0xFFFFFFFE;
// The most bytes of one entry's contents.
inline constexpr std::uint64_t kZipMaxEntrySize = 0x7FFFFFFF;

struct ZipEntry {
  std::string name{};
  std::uint32_t crc32 = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t uncompressed_size = 0;
  std::uint32_t header_offset = 0;  // where the entry's local header starts
  std::uint16_t method = 0;         // 0 stored, 8 deflated
};

struct ZipWriter {
  std::string buffer{};  // the archive bytes written so far
  std::vector<ZipEntry> entries{};
  // The bytes the central directory will take, kept as entries are added.
  std::uint64_t directory_size = 0;
  // The size the finished archive may reach; tests lower it to reach the
  // limit with small contents.
  std::uint64_t size_limit = kZipMaxArchiveSize;
};

// Appends one file. `name` is a relative path with '/' between folders that
// passes validate_relative_path, so that unpacking cannot write outside the
// target folder. The contents are deflated (raw Deflate, level 6, 32 KiB
// window) when that makes them smaller, else stored as they are.
// Error "cannot add '<name>' to the archive" over the reason: the path
// check's text, "the file is larger than 2 GiB", "the archive would hold
// more than 65534 files", "the archive would be larger than 4 GiB", or the
// compressor's failure. A refused entry leaves the writer as it was.
Status zip_add_entry(ZipWriter& writer, std::string_view name, std::string_view contents);

// Appends the central directory and the end record and gives the archive.
std::string zip_finish(ZipWriter&& writer);

// The ZIP format's CRC-32 (reflected polynomial 0xEDB88320, initial value
// and final XOR 0xFFFFFFFF).
std::uint32_t zip_crc32(std::string_view bytes);

}  // namespace kvx
