/*
 * Builds tar streams and gzip members wholly in memory. tar() turns each entry into a header block
 * plus, for kinds that carry content, padded data, and puts an extra long-name entry in front when
 * a name or link does not fit the fixed fields. header() repeats the prefix split that tar()
 * tested, so both rely on ustar_split giving the same answer. tar_gz() hands the finished stream
 * to gzip().
 */
#include "testing/tar_archive.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <stdexcept>

namespace kvx::testing {
namespace {

constexpr size_t kBlock = 512;

char type_flag(TarKind kind) {
  switch (kind) {
    case TarKind::Folder:
      return '5';
    case TarKind::Symlink:
      return '2';
    case TarKind::HardLink:
      return '1';
    case TarKind::CharDevice:
      return '3';
    case TarKind::PaxHeader:
      return 'x';
    case TarKind::File:
      break;
  }
  return '0';
}

// Where a name too long for the name field splits into prefix and name (at
// a '/', prefix at most 155 bytes, name at most 100), if anywhere.
std::optional<size_t> ustar_split(std::string_view name) {
  // The first fitting slash wins: a 150-byte name with slashes at 20 and 60 splits at 60, since
  // 129 bytes would remain after the first but only 89 after the second. A leading or trailing
  // slash is passed over, as one half would be empty.
  for (size_t slash = name.find('/'); slash != std::string_view::npos;
       slash = name.find('/', slash + 1)) {
    if (slash > 155) break;
    if (slash > 0 && name.size() - slash - 1 <= 100 && slash + 1 < name.size()) return slash;
  }
  return std::nullopt;
}

void put(std::string& block, size_t offset, std::string_view text, size_t room) {
  std::copy_n(text.begin(), std::min(text.size(), room), block.begin() + std::ptrdiff_t(offset));
}

// One ustar header; the name and link must fit their fields (a longer one
// is cut, as writers do beside an extended header that holds it whole).
std::string header(std::string_view name, std::string_view link, char type, uint64_t size) {
  // The zero fill supplies the NUL after texts shorter than their field.
  std::string h(kBlock, '\0');
  if (name.size() > 100) {
    if (auto split = ustar_split(name)) {
      put(h, 345, name.substr(0, *split), 155);
      name.remove_prefix(*split + 1);
    }
  }
  put(h, 0, name, 100);
  put(h, 100, type == '5' ? "0000755" : "0000644", 8);
  put(h, 108, "0000000", 8);
  put(h, 116, "0000000", 8);
  put(h, 124, fmt::format("{:011o}", size), 12);
  put(h, 136, "00000000000", 12);
  // The checksum counts its own field as eight spaces, so they go in before the sum and are
  // overwritten after it. The largest possible sum, 512 * 255 = 130560, is 377000 in octal and
  // fits the six digits.
  put(h, 148, "        ", 8);
  h[156] = type;
  put(h, 157, link, 100);
  // Written as one literal, "\000" would be a single octal escape. The explicit length carries the
  // text past its NUL.
  put(h, 257,
      std::string_view("ustar\0"
                       "00",
                       8),
      8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  put(h, 148, fmt::format("{:06o}", sum), 6);
  h[154] = '\0';
  h[155] = ' ';
  return h;
}

void append_content(std::string& out, std::string_view content) {
  out += content;
  // The outer modulo spares full blocks: 700 bytes get 324 zeros, 512 or 0 bytes get none.
  out.append((kBlock - content.size() % kBlock) % kBlock, '\0');
}

}  // namespace

std::string pax_record(std::string_view key, std::string_view value) {
  // The length counts its own digits: try the digits of the rest first.
  const size_t rest = key.size() + value.size() + 3;  // ' ', '=', '\n'
  size_t length = rest + std::to_string(rest).size();
  // Adding the digits can lengthen the number itself: a rest of 98 gives 100, which has three
  // digits, so the length becomes 101.
  if (std::to_string(length).size() != std::to_string(rest).size()) ++length;
  return fmt::format("{} {}={}\n", length, key, value);
}

std::string tar(const std::vector<TarEntry>& entries, TarLongNames long_names) {
  std::string out;
  for (const TarEntry& e : entries) {
    const char type = type_flag(e.kind);
    const bool long_name = e.name.size() > 100 && !ustar_split(e.name);
    const bool long_link = e.link.size() > 100;
    if (long_names == TarLongNames::Pax && (long_name || long_link)) {
      std::string records;
      if (long_name) records += pax_record("path", e.name);
      if (long_link) records += pax_record("linkpath", e.link);
      // The cut keeps this name within 91 bytes, so it needs no split.
      out += header("PaxHeaders/" + e.name.substr(0, 80), "", 'x', records.size());
      append_content(out, records);
    } else if (long_names == TarLongNames::Gnu) {
      if (long_link) {
        // The size includes the NUL that ends the stored text.
        out += header("././@LongLink", "", 'K', e.link.size() + 1);
        append_content(out, e.link + '\0');
      }
      if (long_name) {
        out += header("././@LongLink", "", 'L', e.name.size() + 1);
        append_content(out, e.name + '\0');
      }
    }
    const bool has_content = e.kind == TarKind::File || e.kind == TarKind::PaxHeader;
    out += header(e.name, e.link, type, has_content ? e.content.size() : 0);
    if (has_content) append_content(out, e.content);
  }
  out.append(2 * kBlock, '\0');
  return out;
}

std::string gzip(std::string_view bytes) {
  z_stream z{};
  // 15 + 16: a gzip wrapper around the Deflate stream.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("cannot start the compression");
  std::string out;
  char buffer[65536];
  int rc = Z_OK;
  do {
    if (z.avail_in == 0 && !bytes.empty()) {
      const size_t n = std::min<size_t>(bytes.size(), UINT_MAX);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
      z.avail_in = static_cast<uInt>(n);
      bytes.remove_prefix(n);
    }
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    // Z_FINISH begins once the last chunk is handed over, even if zlib has not read it all, and
    // stays in use until the stream ends.
    rc = deflate(&z, bytes.empty() ? Z_FINISH : Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
  } while (rc == Z_OK || rc == Z_BUF_ERROR);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("cannot compress");
  return out;
}

std::string tar_gz(const std::vector<TarEntry>& entries, TarLongNames long_names) {
  return gzip(tar(entries, long_names));
}

}  // namespace kvx::testing
