#include "core/src/tar_reader.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <fstream>
#include <utility>

namespace kvx {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBlock = 512;
// Compressed bytes read from a file at a time.
constexpr std::size_t kInputChunk = 65536;

std::uint64_t padding_of(std::uint64_t size) {
  return (kBlock - size % kBlock) % kBlock;
}

// A NUL-terminated field, or the whole field when it fills its bytes.
std::string_view field_text(const char* field, std::size_t length) {
  return std::string_view(field, std::find(field, field + length, '\0') - field);
}

// A numeric header field: octal digits after optional blanks, ended by
// blanks or NULs (an empty field is 0), or the base-256 form of large values
// (first byte 0x80, then the value big-endian). Anything else, negative
// values among them, is no number.
std::optional<std::uint64_t> header_number(const char* field, std::size_t length) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(field);
  if (bytes[0] & 0x80) {
    if (bytes[0] != 0x80) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 1; i < length; ++i) {
      if (value >> 56) return std::nullopt;
      value = value << 8 | bytes[i];
    }
    return value;
  }
  std::size_t i = 0;
  while (i < length && field[i] == ' ') ++i;
  std::uint64_t value = 0;
  for (; i < length && field[i] >= '0' && field[i] <= '7'; ++i)
    value = value * 8 + (field[i] - '0');
  for (; i < length; ++i)
    if (field[i] != ' ' && field[i] != '\0') return std::nullopt;
  return value;
}

// The header's checksum: the sum of its bytes with the checksum field
// counted as blanks. Old writers summed signed chars; both are accepted.
bool checksum_matches(const char* header) {
  const std::optional<std::uint64_t> stored = header_number(header + 148, 8);
  if (!stored) return false;
  std::int64_t unsigned_sum = 0;
  std::int64_t signed_sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    const char c = i >= 148 && i < 156 ? ' ' : header[i];
    unsigned_sum += static_cast<unsigned char>(c);
    signed_sum += static_cast<signed char>(c);
  }
  return std::int64_t(*stored) == unsigned_sum || std::int64_t(*stored) == signed_sum;
}

TarEntryKind kind_of(char type) {
  switch (type) {
    case '0':
    case '\0':
    case '7':  // contiguous file: a regular file to every reader of today
      return TarEntryKind::File;
    case '1':
      return TarEntryKind::HardLink;
    case '2':
      return TarEntryKind::Symlink;
    case '5':
    case 'D':  // a folder with the list of its names as content
      return TarEntryKind::Folder;
    default:
      return TarEntryKind::Other;
  }
}

// The name of a ustar header: the prefix field, when the header is of the
// POSIX kind and has one, a '/' and the name field. GNU headers use the
// prefix's bytes for other things.
std::string header_path(const char* header) {
  const std::string_view name = field_text(header, 100);
  const bool posix = std::string_view(header + 257, 6) == std::string_view("ustar\0", 6);
  const std::string_view prefix = posix ? field_text(header + 345, 155) : std::string_view();
  if (prefix.empty()) return std::string(name);
  std::string path(prefix);
  path += '/';
  path += name;
  return path;
}

// What extended headers say about the entry that follows them.
struct Pending {
  std::optional<std::string> path;
  std::optional<std::string> link;
  std::optional<std::uint64_t> size;
  bool any() const { return path || link || size; }
};

std::optional<std::uint64_t> decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (value > (UINT64_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + std::uint64_t(c - '0');
  }
  return value;
}

// Pax records: "<length> <key>=<value>\n", the length counting the whole
// record. Only the keys that place the entry's content are taken; an empty
// value takes back what an earlier header set.
bool parse_pax(std::string_view data, Pending& pending) {
  while (!data.empty()) {
    if (data.find_first_not_of('\0') == std::string_view::npos) break;  // padding
    std::size_t digits = 0;
    std::uint64_t length = 0;
    for (; digits < data.size() && data[digits] >= '0' && data[digits] <= '9'; ++digits) {
      length = length * 10 + std::uint64_t(data[digits] - '0');
      if (length > data.size()) return false;
    }
    if (digits == 0 || digits >= data.size() || data[digits] != ' ' || length < digits + 3 ||
        data[length - 1] != '\n')
      return false;
    const std::string_view record = data.substr(digits + 1, length - digits - 2);
    const std::size_t equals = record.find('=');
    if (equals == std::string_view::npos || equals == 0) return false;
    const std::string_view key = record.substr(0, equals);
    const std::string_view value = record.substr(equals + 1);
    if (key == "path") {
      pending.path = value.empty() ? std::nullopt : std::optional<std::string>(value);
    } else if (key == "linkpath") {
      pending.link = value.empty() ? std::nullopt : std::optional<std::string>(value);
    } else if (key == "size") {
      if (value.empty()) {
        pending.size.reset();
      } else {
        pending.size = decimal(value);
        if (!pending.size) return false;
      }
    }
    data.remove_prefix(length);
  }
  return true;
}

}  // namespace

struct TarGzReader::State {
  // The input: a file, read a chunk at a time, or bytes in memory.
  std::ifstream file;
  bool from_file = false;
  std::string_view memory;
  std::unique_ptr<char[]> chunk;
  bool input_end = false;

  z_stream z{};
  bool z_ready = false;
  bool member_ended = false;
  bool produced = false;  // any byte inflated yet

  std::uint64_t offset = 0;     // bytes of the tar stream taken so far
  std::uint64_t remaining = 0;  // of the current entry's content
  std::uint64_t padding = 0;    // after it, up to the next block
  bool finished = false;
  std::optional<Error> failed;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (z_ready) inflateEnd(&z);
  }

  Status refill() {
    if (from_file) {
      file.read(chunk.get(), kInputChunk);
      const auto n = static_cast<std::size_t>(file.gcount());
      if (n == 0) {
        if (file.bad()) return fail("cannot read the file");
        input_end = true;
      }
      z.next_in = reinterpret_cast<Bytef*>(chunk.get());
      z.avail_in = static_cast<uInt>(n);
    } else {
      const std::size_t n = std::min<std::size_t>(memory.size(), UINT_MAX);
      if (n == 0) input_end = true;
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(memory.data()));
      z.avail_in = static_cast<uInt>(n);
      memory.remove_prefix(n);
    }
    return {};
  }

  // Inflates into `out` until at least one byte came; 0 only where the
  // compressed data ends cleanly after a whole gzip member.
  Result<std::size_t> inflate_some(char* out, std::size_t size) {
    if (!z_ready) {
      if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return fail("out of memory");
      z_ready = true;
    }
    const auto wanted = static_cast<uInt>(std::min<std::size_t>(size, UINT_MAX));
    z.next_out = reinterpret_cast<Bytef*>(out);
    z.avail_out = wanted;
    while (z.avail_out == wanted) {
      if (z.avail_in == 0 && !input_end) KVX_TRY(refill());
      if (member_ended) {
        // Another member may follow. Bytes that cannot start one (the zero
        // padding some writers add) end the data, as gzip itself takes them.
        if (z.avail_in == 0 || z.next_in[0] != 0x1f) return 0;
        inflateReset(&z);
        member_ended = false;
      }
      if (z.avail_in == 0) {
        if (!produced && z.total_in == 0) return fail("not a gzip-compressed file");
        return fail("the archive is cut short");
      }
      const uInt before_in = z.avail_in;
      const int rc = inflate(&z, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        member_ended = true;
      } else if (rc == Z_MEM_ERROR) {
        return fail("out of memory");
      } else if (rc == Z_DATA_ERROR && !produced && z.msg &&
                 std::string_view(z.msg) == "incorrect header check") {
        return fail("not a gzip-compressed file");
      } else if (rc != Z_OK && !(rc == Z_BUF_ERROR && z.avail_in == 0)) {
        return fail(std::string("the archive is damaged: ") + (z.msg ? z.msg : "inflate failed"));
      } else if (rc == Z_OK && z.avail_in == before_in && z.avail_out == wanted) {
        return fail("the archive is damaged: inflate made no progress");
      }
      if (z.avail_out != wanted) produced = true;
    }
    return std::size_t(wanted - z.avail_out);
  }

  // Fills `out` from the tar stream; fewer bytes only at the end of data.
  Result<std::size_t> take(char* out, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
      const std::size_t n = KVX_TRY(inflate_some(out + got, size - got));
      if (n == 0) break;
      got += n;
    }
    offset += got;
    return got;
  }

  Status skip(std::uint64_t size) {
    std::array<char, 16384> scratch;
    while (size > 0) {
      const std::size_t step = std::size_t(std::min<std::uint64_t>(size, scratch.size()));
      if (KVX_TRY(take(scratch.data(), step)) != step) return fail("the archive is cut short");
      size -= step;
    }
    return {};
  }

  // Inflates what follows the end of the tar stream, so that a damaged or
  // cut-short end of the gzip data (its checksum, its length) is found too.
  Status drain() {
    std::array<char, 16384> scratch;
    while (KVX_TRY(inflate_some(scratch.data(), scratch.size())) != 0) {
    }
    return {};
  }

  // The content of an extended header, with its padding skipped.
  Result<std::string> take_extended(std::uint64_t size, std::uint64_t at) {
    if (size > kTarMaxExtendedHeader)
      return failf("extended header larger than 1 MiB at byte {}", at);
    std::string data(std::size_t(size), '\0');
    if (KVX_TRY(take(data.data(), data.size())) != data.size())
      return fail("the archive is cut short");
    KVX_TRY(skip(padding_of(size)));
    return data;
  }

  Result<std::optional<TarEntryInfo>> next_entry() {
    // Apart: a size near 2^64 plus its padding would wrap around.
    KVX_TRY(skip(remaining));
    KVX_TRY(skip(padding));
    remaining = padding = 0;
    Pending pending;
    for (;;) {
      const std::uint64_t at = offset;
      std::array<char, kBlock> header;
      const std::size_t got = KVX_TRY(take(header.data(), header.size()));
      if (got == 0 && !pending.any()) {
        // Writers may leave out the closing blocks; the gzip stream ended
        // whole, so nothing is missing.
        KVX_TRY(drain());
        finished = true;
        return std::nullopt;
      }
      if (got < header.size()) return fail("the archive is cut short");
      if (std::all_of(header.begin(), header.end(), [](char c) { return c == '\0'; })) {
        KVX_TRY(drain());
        finished = true;
        return std::nullopt;
      }
      if (!checksum_matches(header.data())) return failf("bad header checksum at byte {}", at);
      const std::optional<std::uint64_t> size = header_number(header.data() + 124, 12);
      if (!size) return failf("bad size field at byte {}", at);
      const char type = header[156];
      if (type == 'x') {
        const std::string data = KVX_TRY(take_extended(*size, at));
        if (!parse_pax(data, pending)) return failf("bad pax header at byte {}", at);
        continue;
      }
      if (type == 'g') {
        // Global attributes (times, a character set) change nothing here.
        KVX_TRY(skip(*size));
        KVX_TRY(skip(padding_of(*size)));
        continue;
      }
      if (type == 'L' || type == 'K') {
        const std::string data = KVX_TRY(take_extended(*size, at));
        std::string text(field_text(data.data(), data.size()));
        (type == 'L' ? pending.path : pending.link) = std::move(text);
        continue;
      }
      TarEntryInfo entry;
      entry.kind = kind_of(type);
      entry.path = pending.path ? std::move(*pending.path) : header_path(header.data());
      entry.link = pending.link ? std::move(*pending.link)
                                : std::string(field_text(header.data() + 157, 100));
      entry.size = pending.size ? *pending.size : *size;
      remaining = entry.size;
      padding = padding_of(entry.size);
      return entry;
    }
  }

  // Keeps the first error: after it the stream's position is unknown.
  template <class T>
  Result<T> remember(Result<T> result) {
    if (!result) failed = result.error();
    return result;
  }
};

TarGzReader::TarGzReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
TarGzReader::TarGzReader(TarGzReader&&) noexcept = default;
TarGzReader& TarGzReader::operator=(TarGzReader&&) noexcept = default;
TarGzReader::~TarGzReader() = default;

Result<TarGzReader> TarGzReader::open_file(const fs::path& path) {
  auto state = std::make_unique<State>();
  errno = 0;
  state->file.open(path, std::ios::binary);
  if (!state->file) {
    const int err = errno;
    const std::string context = "cannot open " + path.string();
    return fail(err ? os_error(context, err) : Error(context));
  }
  state->from_file = true;
  state->chunk = std::make_unique<char[]>(kInputChunk);
  return TarGzReader(std::move(state));
}

TarGzReader TarGzReader::from_bytes(std::string_view bytes) {
  auto state = std::make_unique<State>();
  state->memory = bytes;
  return TarGzReader(std::move(state));
}

Result<std::optional<TarEntryInfo>> TarGzReader::next() {
  State& s = *state_;
  if (s.failed) return fail(*s.failed);
  if (s.finished) return std::nullopt;
  return s.remember(s.next_entry());
}

Result<std::size_t> TarGzReader::read(char* buffer, std::size_t size) {
  State& s = *state_;
  if (s.failed) return fail(*s.failed);
  const std::size_t n = std::size_t(std::min<std::uint64_t>(size, s.remaining));
  if (n == 0) return 0;
  Result<std::size_t> got = s.take(buffer, n);
  if (got && *got != n) got = fail("the archive is cut short");
  if (got) s.remaining -= *got;
  return s.remember(std::move(got));
}

}  // namespace kvx
