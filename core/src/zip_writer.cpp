/*
 * Builds a ZIP archive in one string. Adding an entry checks it, computes its checksum, tries to
 * compress it, and only then appends a local header with the data and records a ZipEntry.
 * Finishing walks those records to write the central directory, whose offsets lead back to the
 * local headers, and closes with the end record. The directory's future size is counted along the
 * way, so an entry that would push the finished archive over the limit is refused before any byte
 * is written.
 */
#include "core/src/zip_writer.hpp"

#include <algorithm>

#include <zlib.h>

#include <fmt/format.h>

#include "core/src/paths_check.hpp"

namespace kvx {
namespace {

constexpr std::uint16_t kVersion = 20;
constexpr std::uint16_t kUtf8Flag = 0x0800;
constexpr std::uint16_t kTime = 0;
// The date packs years since 1980 times 512, month times 32 and day: 0 + 32 + 1 = 33.
constexpr std::uint16_t kDate = 33;  // 1 January 1980
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
// These sizes count the fixed fields of each record without the name. They must match the put16
// and put32 calls below, or the size check in zip_add_entry goes wrong.
constexpr std::uint64_t kLocalHeaderSize = 30;
constexpr std::uint64_t kDirectoryHeaderSize = 46;
constexpr std::uint64_t kEndRecordSize = 22;

void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

// Lowest byte first, as ZIP requires: the signature 0x04034B50 comes out as 50 4B 03 04, which
// begins with "PK".
void put32(std::string& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// Raw Deflate (no zlib header or trailer) at level 6 with a 32 KiB window.
Result<std::string> deflate_raw(std::string_view in) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return fail("the compressor cannot be started");
  // The casts to zlib's narrower types hold because check_entry has already limited the contents
  // to 0x7FFFFFFF bytes.
  std::string out(deflateBound(&z, static_cast<uLong>(in.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  const uLong produced = z.total_out;
  deflateEnd(&z);
  // deflateBound leaves room for the whole stream, so one call finishes it.
  if (rc != Z_STREAM_END) return failf("compression failed ({})", rc);
  out.resize(produced);
  return out;
}

Status check_entry(const ZipWriter& writer, std::string_view name, std::string_view contents) {
  KVX_TRY(validate_relative_path(name));
  if (contents.size() > kZipMaxEntrySize) return fail("the file is larger than 2 GiB");
  // The new entry is not counted yet, so a writer already holding 65534 entries refuses the next.
  if (writer.entries.size() >= kZipMaxEntries)
    return failf("the archive would hold more than {} files", kZipMaxEntries);
  return {};
}

}  // namespace

std::uint32_t zip_crc32(std::string_view bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib counts lengths in uInt: feed large inputs in pieces.
  while (!bytes.empty()) {
    const size_t piece = std::min<size_t>(bytes.size(), 1u << 30);
    // The running value is passed back in, so the pieces give the same checksum as one pass over
    // the whole input.
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(piece));
    bytes.remove_prefix(piece);
  }
  return static_cast<std::uint32_t>(crc);
}

Status zip_add_entry(ZipWriter& writer, std::string_view name, std::string_view contents) {
  const auto refused = [&](Error reason) {
    return fail(std::move(reason).context(fmt::format("cannot add '{}' to the archive", name)));
  };
  if (auto checked = check_entry(writer, name, contents); !checked)
    return refused(std::move(checked).error());

  // The checksum covers the original contents, whichever method is chosen, since a reader checks
  // it after unpacking.
  const std::uint32_t crc = zip_crc32(contents);
  std::string compressed;
  std::uint16_t method = kStored;
  // Empty contents skip the compressor, as even an empty Deflate stream takes some bytes and could
  // not be smaller.
  if (!contents.empty()) {
    auto deflated = deflate_raw(contents);
    if (!deflated) return refused(std::move(deflated).error());
    if (deflated->size() < contents.size()) {
      compressed = std::move(*deflated);
      method = kDeflated;
    }
  }
  // A view only: `compressed` or the caller's contents must stay alive until the append below.
  const std::string_view data = method == kDeflated ? std::string_view(compressed) : contents;

  // The archive as it would be finished right after this entry: every
  // offset and size in it must fit its 32-bit field.
  const std::uint64_t buffer_after =
      writer.buffer.size() + kLocalHeaderSize + name.size() + data.size();
  const std::uint64_t directory_after = writer.directory_size + kDirectoryHeaderSize + name.size();
  // The sum is made in 64 bits, so it cannot wrap before the comparison. A first entry "a.txt"
  // with 3 stored bytes gives 30 + 5 + 3 = 38, plus a directory of 46 + 5 = 51 and the end record
  // of 22: 111 bytes.
  if (buffer_after + directory_after + kEndRecordSize > writer.size_limit)
    return refused(Error("the archive would be larger than 4 GiB"));

  ZipEntry entry;
  entry.name = std::string(name);
  entry.crc32 = crc;
  entry.compressed_size = static_cast<std::uint32_t>(data.size());
  entry.uncompressed_size = static_cast<std::uint32_t>(contents.size());
  // Taken before the header is appended, while the buffer's size is still the position where this
  // entry starts.
  entry.header_offset = static_cast<std::uint32_t>(writer.buffer.size());
  entry.method = method;

  std::string& out = writer.buffer;
  // Every refusal lies above this line, so the writer is first changed here. The buffer may move,
  // so `name` and `contents` must not point into it.
  out.reserve(buffer_after);
  put32(out, 0x04034B50);
  put16(out, kVersion);
  put16(out, kUtf8Flag);
  put16(out, method);
  put16(out, kTime);
  put16(out, kDate);
  put32(out, entry.crc32);
  put32(out, entry.compressed_size);
  put32(out, entry.uncompressed_size);
  put16(out, static_cast<std::uint16_t>(name.size()));
  put16(out, 0);
  out.append(name);
  out.append(data);

  writer.entries.push_back(std::move(entry));
  writer.directory_size = directory_after;
  return {};
}

std::string zip_finish(ZipWriter&& writer) {
  std::string out = std::move(writer.buffer);
  const auto directory_offset = static_cast<std::uint32_t>(out.size());
  // Each record repeats the values of its local header, in the order the entries were added.
  for (const ZipEntry& e : writer.entries) {
    put32(out, 0x02014B50);
    put16(out, kVersion);
    // The version appears twice: the one that made the entry, then the one needed to unpack it.
    put16(out, kVersion);
    put16(out, kUtf8Flag);
    put16(out, e.method);
    put16(out, kTime);
    put16(out, kDate);
    put32(out, e.crc32);
    put32(out, e.compressed_size);
    put32(out, e.uncompressed_size);
    put16(out, static_cast<std::uint16_t>(e.name.size()));
    put16(out, 0);  // extra field length
    put16(out, 0);  // comment length
    put16(out, 0);  // disk number start
    put16(out, 0);  // internal attributes
    put32(out, 0);  // external attributes
    put32(out, e.header_offset);
    out.append(e.name);
  }
  const auto directory_size = static_cast<std::uint32_t>(out.size() - directory_offset);
  // Fits 16 bits because check_entry stops at kZipMaxEntries.
  const auto count = static_cast<std::uint16_t>(writer.entries.size());
  put32(out, 0x06054B50);
  put16(out, 0);
  put16(out, 0);
  // The count is written for this disk and for the whole archive, which are the same in a
  // single-file archive. With no entries, the result is just this 22-byte record.
  put16(out, count);
  put16(out, count);
  put32(out, directory_size);
  put32(out, directory_offset);
  put16(out, 0);
  // The buffer has been moved out, so the records describing it are dropped too; size_limit keeps
  // its value.
  writer.entries.clear();
  writer.directory_size = 0;
  return out;
}

}  // namespace kvx
