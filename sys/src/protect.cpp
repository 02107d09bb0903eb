#include "sys/src/protect.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sys/src/folders.hpp"
#include "sys/src/random.hpp"

namespace kvx::sys {
namespace {

namespace fs = std::filesystem;

constexpr size_t kKeySize = crypto_secretbox_KEYBYTES;
constexpr size_t kNonceSize = crypto_secretbox_NONCEBYTES;
constexpr size_t kMacSize = crypto_secretbox_MACBYTES;
static_assert(kKeySize == 32 && kNonceSize == 24);

// The key is wiped from memory when it is no longer needed.
struct Key {
  std::array<std::uint8_t, kKeySize> bytes{};
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  Key(Key&& other) noexcept : bytes(other.bytes) { sodium_memzero(other.bytes.data(), kKeySize); }
  ~Key() { sodium_memzero(bytes.data(), kKeySize); }
};

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

Status sodium_ready() {
  // sodium_init is safe to call from several threads; once is enough.
  static const int rc = sodium_init();
  if (rc < 0) return fail("libsodium cannot be initialised");
  return {};
}

std::string quote_path(const fs::path& p) {
  return "'" + p.string() + "'";
}

Status read_all(int fd, std::uint8_t* out, size_t size, const fs::path& path) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, out + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(fmt::format("cannot read the key file {}", quote_path(path)), errno));
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  if (done != size)
    return failf("the key file {} is shorter than {} bytes", quote_path(path), size);
  return {};
}

Status write_all(int fd, const std::uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

// The key in the file; none when there is no file. A file that exists but is
// not a 32-byte key is an error: it may be the key of earlier secrets, so it
// is never replaced.
Result<std::optional<Key>> read_key(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<Key>();
    return fail(os_error(fmt::format("cannot open the key file {}", quote_path(path)), errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    return fail(os_error(fmt::format("cannot read the key file {}", quote_path(path)), errno));
  if (!S_ISREG(st.st_mode)) return failf("the key file {} is not a regular file", quote_path(path));
  if (st.st_size != static_cast<off_t>(kKeySize))
    return failf("the key file {} has {} bytes, not {}", quote_path(path), st.st_size, kKeySize);
  Key key;
  if (auto r = read_all(fd.get(), key.bytes.data(), kKeySize, path); !r)
    return fail(std::move(r).error());
  return std::optional<Key>(std::move(key));
}

// Creates every missing folder of `dir` readable by the user only.
Status make_private_folders(const fs::path& dir) {
  fs::path prefix;
  for (const auto& part : dir) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
      return fail(os_error(fmt::format("cannot create the folder {}", quote_path(prefix)), errno));
  }
  return {};
}

// Writes a new key to a private temporary file and links it into place. The
// link never replaces a file, so of several processes creating the key at the
// same time exactly one wins, and the others read the winner's key.
Result<Key> create_key(const fs::path& path) {
  if (auto r = make_private_folders(path.parent_path()); !r) return fail(std::move(r).error());
  Key key;
  if (auto r = fill_random(key.bytes); !r)
    return failf("no random key: {}", r.error().chain_text());

  std::string tmp = (path.parent_path() / ".protect.key.XXXXXX").string();
  // mkostemp creates the file with mode 0600.
  Fd fd(::mkostemp(tmp.data(), O_CLOEXEC));
  if (fd.get() < 0)
    return fail(
        os_error(fmt::format("cannot create a file in {}", quote_path(path.parent_path())), errno));
  auto written = write_all(fd.get(), key.bytes.data(), kKeySize);
  if (written && ::fsync(fd.get()) != 0) written = fail(os_error(errno));
  int link_errno = 0;
  if (written && ::link(tmp.c_str(), path.c_str()) != 0) link_errno = errno;
  ::unlink(tmp.c_str());
  if (!written)
    return failf("cannot write the key file {}: {}", quote_path(tmp), written.error().chain_text());

  if (link_errno == EEXIST) {
    auto theirs = KVX_TRY(read_key(path));
    if (!theirs) return failf("the key file {} vanished while it was created", quote_path(path));
    return std::move(*theirs);
  }
  if (link_errno != 0)
    return fail(
        os_error(fmt::format("cannot create the key file {}", quote_path(path)), link_errno));

  // Make the new name durable too, so a crash cannot lose the key that the
  // caller is about to use.
  Fd dir(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return key;
}

Result<fs::path> key_path() {
  auto path = protect_key_path();
  if (!path) return fail("the user's configuration folder is unknown");
  return *path;
}

Result<std::vector<std::uint8_t>> seal(std::span<const std::uint8_t> data) {
  if (auto r = sodium_ready(); !r) return fail(std::move(r).error());
  fs::path path = KVX_TRY(key_path());
  auto existing = KVX_TRY(read_key(path));
  if (!existing) existing.emplace(KVX_TRY(create_key(path)));
  const Key& key = *existing;

  std::vector<std::uint8_t> out(kNonceSize + kMacSize + data.size());
  if (auto r = fill_random(std::span(out.data(), kNonceSize)); !r)
    return failf("no random nonce: {}", r.error().chain_text());
  if (crypto_secretbox_easy(out.data() + kNonceSize, data.data(), data.size(), out.data(),
                            key.bytes.data()) != 0)
    return fail("the data is too large");
  return out;
}

Result<std::vector<std::uint8_t>> open_sealed(std::span<const std::uint8_t> data) {
  if (auto r = sodium_ready(); !r) return fail(std::move(r).error());
  if (data.size() < kNonceSize + kMacSize) return fail("the data is too short");
  fs::path path = KVX_TRY(key_path());
  auto key = KVX_TRY(read_key(path));
  if (!key) return failf("there is no key file {}", quote_path(path));

  std::vector<std::uint8_t> out(data.size() - kNonceSize - kMacSize);
  if (crypto_secretbox_open_easy(out.data(), data.data() + kNonceSize, data.size() - kNonceSize,
                                 data.data(), key->bytes.data()) != 0)
    return fail("the data was protected with another key, or is damaged");
  return out;
}

}  // namespace

std::optional<fs::path> protect_key_path() {
  auto config = roaming_app_data();
  if (!config) return std::nullopt;
  return *config / "kvx-launcher" / "protect.key";
}

Result<std::vector<std::uint8_t>> protect_bytes(std::span<const std::uint8_t> data) {
  auto r = seal(data);
  if (!r) return failf("CryptProtectData failed: {}", r.error().chain_text());
  return r;
}

Result<std::vector<std::uint8_t>> unprotect_bytes(std::span<const std::uint8_t> data) {
  auto r = open_sealed(data);
  if (!r) return failf("CryptUnprotectData failed: {}", r.error().chain_text());
  return r;
}

}  // namespace kvx::sys
