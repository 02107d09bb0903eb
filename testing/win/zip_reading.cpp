/*
 * Pulls one entry out of a zip archive and checks the whole archive while doing so. The archive is
 * read into memory, the end record gives the place of the central directory, and every entry
 * listed there is compared with its local header, unpacked and checked against its CRC-32. The
 * first mismatch ends the walk with code 1 and a reason; otherwise the result is code 0 with the
 * entry's contents.
 */
#include "testing/zip_reading.hpp"

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "base/src/path_text.hpp"
#include "testing/temp_dir.hpp"

namespace kvx::testing {
namespace {

// Little-endian number, built from the highest byte down: the bytes 2E 01 with width 2 give
// 0x012E, which is 302. Nothing is bounds-checked here, so callers first make sure that the range
// lies inside `bytes`.
std::uint32_t le(std::string_view bytes, size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
  return value;
}

// Raw Deflate data inflated to exactly `size` bytes; none when it is not.
std::optional<std::string> inflate_raw(std::string_view data, std::uint32_t size) {
  z_stream z{};
  // Negative window bits select raw Deflate without a zlib header, as zip entries store it.
  if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
  std::string out(size, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  // All three must hold: the stream ended, it filled the stated size, and no packed bytes are left
  // over.
  const bool whole = rc == Z_STREAM_END && z.total_out == size && z.avail_in == 0;
  inflateEnd(&z);
  return whole ? std::optional(out) : std::nullopt;
}

Outcome refused(std::string why) {
  return {1, "", std::move(why)};
}

}  // namespace

Outcome unzip_entry(const std::filesystem::path& archive, const std::string& name) {
  const std::string zip = read_file(archive);
  const std::string_view bytes = zip;
  // The end record: its signature, searched from the end (no comment is
  // written, but a reader allows one).
  std::optional<size_t> end;
  if (bytes.size() >= 22) {
    const size_t lowest = bytes.size() > 22 + 0xFFFF ? bytes.size() - 22 - 0xFFFF : 0;
    // Starts at size - 22, the last place where a whole record fits, since the decrement happens
    // before the body. With 100 bytes the first `at` is 78.
    for (size_t at = bytes.size() - 21; at-- > lowest;) {
      if (le(bytes, at, 4) == 0x06054b50) {
        end = at;
        break;
      }
    }
  }
  if (!end) return refused(path_to_utf8(archive) + ": no end record");
  const std::uint32_t count = le(bytes, *end + 10, 2);
  const std::uint32_t directory_size = le(bytes, *end + 12, 4);
  size_t at = le(bytes, *end + 16, 4);
  // Offsets count from the start of the file, so an archive with something put in front without
  // adjusting them is refused.
  if (at + directory_size != *end) return refused("the central directory is not before the end");
  std::optional<std::string> wanted;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (at + 46 > *end || le(bytes, at, 4) != 0x02014b50)
      return refused(fmt::format("entry {}: no central directory header", i));
    const std::uint32_t method = le(bytes, at + 10, 2);
    const std::uint32_t crc = le(bytes, at + 16, 4);
    const std::uint32_t packed = le(bytes, at + 20, 4);
    const std::uint32_t size = le(bytes, at + 24, 4);
    const std::uint32_t name_size = le(bytes, at + 28, 2);
    const size_t next = at + 46 + name_size + le(bytes, at + 30, 2) + le(bytes, at + 32, 2);
    const size_t local = le(bytes, at + 42, 4);
    if (next > *end) return refused(fmt::format("entry {}: cut short", i));
    const std::string_view entry = bytes.substr(at + 46, name_size);
    if (local + 30 > bytes.size() || le(bytes, local, 4) != 0x04034b50)
      return refused(fmt::format("{}: no local header", entry));
    const size_t local_name = le(bytes, local + 26, 2);
    const size_t data = local + 30 + local_name + le(bytes, local + 28, 2);
    // Once this passes, the packed data lies wholly before the entry's directory header, so the
    // substr calls below cannot be cut short.
    if (bytes.substr(local + 30, local_name) != entry || data + packed > at)
      return refused(fmt::format("{}: the local header does not match", entry));
    std::optional<std::string> contents;
    if (method == 0 && packed == size)
      contents = std::string(bytes.substr(data, packed));
    else if (method == 8)
      contents = inflate_raw(bytes.substr(data, packed), size);
    // Also reached for a stored entry whose two sizes differ, as neither branch fills `contents`
    // then.
    if (!contents) return refused(fmt::format("{}: cannot be unpacked (method {})", entry, method));
    const auto sum = static_cast<std::uint32_t>(crc32(
        crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(contents->data()), contents->size()));
    if (sum != crc) return refused(fmt::format("{}: wrong CRC-32", entry));
    // The walk goes on after a match, so a damaged later entry still fails the call; of two
    // entries with the same name the last wins.
    if (entry == name) wanted = std::move(contents);
    at = next;
  }
  if (at != *end) return refused("the central directory holds more than its entries");
  if (!wanted) return refused(name + ": not in the archive");
  return {0, std::move(*wanted), ""};
}

}  // namespace kvx::testing
