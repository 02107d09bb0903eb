/*
 * Passes short messages between processes of one user through Unix sockets in a private folder. An
 * open window is a listening socket whose file name carries its class, a hash of its title and its
 * process id, so finding windows is a matter of listing the folder and parsing names. Posting
 * opens a connection, sends one packet and closes, with no reply coming back. Receiving takes one
 * connection at a time, checks which user sent it and compares the class and title inside the
 * packet with its own. Names left by ended processes are removed when a window is created or
 * looked for.
 */
#include "sys/src/ipc.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <tuple>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "sys/src/folders.hpp"
#include "sys/src/wait_access.hpp"

namespace kvx::sys {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kMagic[4] = {'K', 'V', 'X', 'W'};
constexpr uint32_t kVersion = 1;
// Magic, version, message number, wparam, lparam and the two lengths: 32 bytes in all.
// encode_window_message and decode copy each field by its own size, so a change of a field's type
// or order must be made in both and here, with a new kVersion.
constexpr size_t kHeaderSize = 4 + 4 + 4 + 8 + 8 + 2 + 2;
constexpr size_t kMaxTitle = kMaxWindowTitle;
constexpr size_t kMaxClass = kMaxWindowClass;
constexpr size_t kMaxPacket = kHeaderSize + kMaxClass + kMaxTitle;
// How long a connected sender of this user may take to send its packet.
constexpr int kSendGraceMs = 500;

// FNV-1a: a short, stable key for the title in the socket's name. Two
// titles with one key would only share a name prefix; the message itself
// names its title, which the window compares in full.
uint64_t title_key(std::string_view title) {
  uint64_t h = 0xcbf29ce484222325ull;
  // Read as unsigned char, so that bytes from 0x80 up (any non-ASCII UTF-8) are not sign-extended
  // into the upper bits of the hash.
  for (unsigned char c : title) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

// Class "Foo", title "a" and process 42 give "Foo.af63dc4c8601ec8c.42". The key is padded to 16
// digits because parse_socket_name accepts no other length.
std::string socket_name(std::string_view window_class, std::string_view title, uint32_t pid) {
  return fmt::format("{}.{:016x}.{}", window_class, title_key(title), pid);
}

struct ParsedName {
  std::string window_class;
  uint64_t key = 0;
  uint32_t pid = 0;
};

// The inverse of socket_name; none for any other name, so foreign files in the folder are neither
// listed nor removed. The temporary name that create uses, ".<class>.<key>.<pid>.new", does not
// parse either, as what follows its second dot is no plain number; a window is therefore not found
// before its rename.
std::optional<ParsedName> parse_socket_name(std::string_view name) {
  size_t a = name.find('.');
  if (a == std::string_view::npos) return std::nullopt;
  size_t b = name.find('.', a + 1);
  if (b == std::string_view::npos || b - a - 1 != 16) return std::nullopt;
  ParsedName p;
  p.window_class = std::string(name.substr(0, a));
  if (!is_valid_window_class(p.window_class)) return std::nullopt;
  std::string_view key = name.substr(a + 1, 16);
  std::string_view pid = name.substr(b + 1);
  if (std::from_chars(key.data(), key.data() + key.size(), p.key, 16).ptr != key.data() + 16)
    return std::nullopt;
  auto [end, ec] = std::from_chars(pid.data(), pid.data() + pid.size(), p.pid);
  // The whole rest must be a number. Zero is refused because kill takes 0 for the caller's own
  // process group, which would make process_alive true for it.
  if (ec != std::errc() || end != pid.data() + pid.size() || p.pid == 0) return std::nullopt;
  return p;
}

// Signal 0 sends nothing and only tests for the process; EPERM means that it exists but belongs to
// someone else. A number that the system has given to a new process counts as alive too.
bool process_alive(uint32_t pid) {
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  // The terminating null must fit as well, hence ">=": with Linux's 108-byte sun_path, a path may
  // have at most 107 bytes.
  if (p.size() >= sizeof addr.sun_path)
    return fail(fmt::format("the socket path '{}' is too long", p));
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

// The kernel's own record of the user at the other end, not something the peer states. Callers
// treat none like a foreign user.
std::optional<uid_t> peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  return cred.uid;
}

void put(std::string& out, const void* p, size_t n) {
  out.append(static_cast<const char*>(p), n);
}

// Takes the next value off the front of `in`, which stays unchanged when too few bytes are left.
// Copying with memcpy lets a field begin at an unaligned address.
template <class T>
bool take(std::string_view& in, T& value) {
  if (in.size() < sizeof value) return false;
  std::memcpy(&value, in.data(), sizeof value);
  in.remove_prefix(sizeof value);
  return true;
}

// The two views point into the packet given to decode, so they are valid only as long as its
// buffer; the message is a copy.
struct Decoded {
  std::string_view window_class;
  std::string_view title;
  WindowMessage message;
};

std::optional<Decoded> decode(std::string_view in) {
  if (in.size() < kHeaderSize || std::memcmp(in.data(), kMagic, 4) != 0) return std::nullopt;
  in.remove_prefix(4);
  uint32_t version = 0;
  Decoded d;
  uint16_t class_len = 0, title_len = 0;
  if (!take(in, version) || version != kVersion || !take(in, d.message.message) ||
      !take(in, d.message.wparam) || !take(in, d.message.lparam) || !take(in, class_len) ||
      !take(in, title_len))
    return std::nullopt;
  // The lengths must account for every remaining byte: with 3 for the class and 5 for the title,
  // exactly 8 must follow. This also keeps the substr calls below in range.
  if (in.size() != size_t{class_len} + title_len) return std::nullopt;
  d.window_class = in.substr(0, class_len);
  d.title = in.substr(class_len);
  return d;
}

void sweep_ended(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    auto parsed = parse_socket_name(it->path().filename().string());
    if (parsed && !process_alive(parsed->pid)) {
      std::error_code rm;
      fs::remove(it->path(), rm);
    }
  }
}

// Above 0 when there is something to read or the peer has hung up, 0 on timeout, below 0 on an
// error with errno set.
int poll_one(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, timeout_ms);
  } while (rc < 0 && errno == EINTR);
  return rc;
}

}  // namespace

Result<fs::path> message_window_folder() {
  fs::path root = KVX_TRY(platform_root());
  fs::path folder = root / "windows";
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec)
    return fail(os_error(fmt::format("cannot create the folder '{}'", root.string()), ec.value()));
  // The mode goes with mkdir, so the folder is never open to others, even briefly. One that exists
  // already passes here and is judged by the checks below.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(os_error(fmt::format("cannot create the folder '{}'", folder.string()), errno));
  // Whoever can enter this folder can reach every window in it, so it must
  // be this user's own and closed to everyone else.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0)
    return fail(os_error(fmt::format("cannot read the folder '{}'", folder.string()), errno));
  // lstat does not follow links, so a link in the folder's place fails S_ISDIR. Any right for
  // group or others is refused: 0750 & 077 leaves 050.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return failf("the message folder '{}' is not a private folder of this user", folder.string());
  return folder;
}

// ---- MessageWindow --------------------------------------------------------

struct MessageWindow::Native {
  fs::path path;
  uint64_t inode = 0;
  int fd = -1;

  Native() = default;
  Native(const Native&) = delete;
  Native& operator=(const Native&) = delete;
  ~Native() {
    if (fd < 0) return;
    // Removes the socket only while the name still is this window's.
    struct stat st {};
    // The path is empty until create has renamed the socket, so a failed create only closes the
    // descriptor here. The name is removed before the close, so that it does not outlast its
    // listener.
    if (!path.empty() && ::lstat(path.c_str(), &st) == 0 && st.st_ino == inode)
      ::unlink(path.c_str());
    ::close(fd);
  }
};

Result<MessageWindow> MessageWindow::create(std::string window_class, std::string title) {
  if (!is_valid_window_class(window_class))
    return failf("'{}' is not a valid window class", window_class);
  if (title.size() > kMaxTitle) return fail("the window title is too long");
  fs::path folder = KVX_TRY(message_window_folder());
  sweep_ended(folder);

  const uint32_t pid = static_cast<uint32_t>(::getpid());
  std::string name = socket_name(window_class, title, pid);
  fs::path path = folder / name;
  fs::path temp = folder / ("." + name + ".new");
  sockaddr_un addr = KVX_TRY(socket_address(path));
  // Both addresses are checked before anything is created. The temporary name is five bytes
  // longer, so it is the one that sets the limit on the path's length.
  sockaddr_un temp_addr = KVX_TRY(socket_address(temp));

  // A socket of that name that answers is a window of this process that is
  // still open; one that does not answers to nobody and is replaced.
  if (auto existing = find_window(window_class, title); existing && existing->pid == pid) {
    int probe = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // A probe that connects leaves a closed connection in the open window's queue; receive takes
    // it, reads no bytes and drops it.
    bool live =
        probe >= 0 && ::connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    if (probe >= 0) ::close(probe);
    if (live)
      return failf("this process already has a window of class {} with that title", window_class);
  }

  MessageWindow w;
  w.class_ = std::move(window_class);
  w.title_ = std::move(title);
  auto native = std::make_unique<Native>();
  native->fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (native->fd < 0) return fail(os_error("cannot create a message socket", errno));
  ::unlink(temp.c_str());
  // Bound and listening under a temporary name, then renamed: a socket
  // under its real name always answers while its process lives, so one
  // that refuses a connection is known to be left over.
  if (::bind(native->fd, reinterpret_cast<const sockaddr*>(&temp_addr), sizeof temp_addr) != 0)
    return fail(os_error(fmt::format("cannot bind the socket '{}'", temp.string()), errno));
  // Up to this backlog, senders can connect and send before receive is called. Once the queue is
  // full, the non-blocking connect in post_message fails instead of waiting.
  if (::listen(native->fd, 16) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail(os_error("cannot listen on a message socket", err));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail(os_error(fmt::format("cannot create the socket '{}'", path.string()), err));
  }
  struct stat st {};
  // A rename keeps the inode, so this is the bound socket's own. If lstat fails, the inode stays 0
  // and the destructor leaves the name alone.
  if (::lstat(path.c_str(), &st) == 0) native->inode = st.st_ino;
  native->path = std::move(path);
  w.native_ = std::move(native);
  return w;
}

MessageWindow::MessageWindow() = default;
MessageWindow::MessageWindow(MessageWindow&& other) noexcept = default;
MessageWindow& MessageWindow::operator=(MessageWindow&& other) noexcept = default;
MessageWindow::~MessageWindow() = default;

WindowRef MessageWindow::ref() const {
  return {class_, title_, static_cast<uint32_t>(::getpid()), native_ ? native_->path : fs::path()};
}

detail::PollWant detail::WaitAccess::poll_want(const MessageWindow& window) {
  // The listening socket is readable when a sender is waiting to be taken.
  return {window.native_ ? window.native_->fd : -1, POLLIN, -1};
}

// Takes connections until one brings a valid packet for this window or the time is up; others are
// dropped without an error. A timeout of zero still collects a message that is already waiting.
Result<std::optional<WindowMessage>> MessageWindow::receive(std::chrono::milliseconds timeout) {
  if (!native_) return fail("the message window is closed");
  const int fd = native_->fd;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Time that has run out becomes 0, because a negative timeout would make poll wait forever;
    // the upper bound keeps the value within an int.
    int wait_ms = static_cast<int>(std::clamp<int64_t>(left.count(), 0, 1 << 30));
    int rc = poll_one(fd, wait_ms);
    if (rc < 0) return fail(os_error("cannot wait for messages", errno));
    if (rc == 0) return std::optional<WindowMessage>();

    int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      // The sender may have gone between poll and accept; the loop then waits again for the time
      // that is left.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
        continue;
      return fail(os_error("cannot take a message", errno));
    }
    std::optional<WindowMessage> got;
    auto uid = peer_uid(conn);
    // The user is checked first, so a foreign connection costs no wait. The grace period comes on
    // top of the timeout: with 100 ms, a silent sender that connects at 90 ms holds the call until
    // about 590 ms.
    if (uid && *uid == ::geteuid() && poll_one(conn, kSendGraceMs) > 0) {
      std::string buf(kMaxPacket + 1, '\0');
      ssize_t n;
      do {
        // The accepted connection is a blocking one, hence MSG_DONTWAIT. One recv gives one whole
        // packet, and the buffer's spare byte keeps a cut, overlong packet from passing for one of
        // the maximum size.
        n = ::recv(conn, buf.data(), buf.size(), MSG_DONTWAIT);
      } while (n < 0 && errno == EINTR);
      if (n > 0) {
        auto d = decode(std::string_view(buf.data(), static_cast<size_t>(n)));
        if (d && d->window_class == class_ && d->title == title_) got = d->message;
      }
    }
    ::close(conn);
    if (got) return got;
    if (Clock::now() >= deadline) return std::optional<WindowMessage>();
  }
}

// ---- Finding and posting --------------------------------------------------

std::vector<WindowRef> find_windows(std::string_view title) {
  std::vector<WindowRef> out;
  auto folder = message_window_folder();
  // A folder that cannot be used gives an empty list, the same as no windows.
  if (!folder) return out;
  const uint64_t key = title_key(title);
  std::error_code ec;
  for (fs::directory_iterator it(*folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    auto parsed = parse_socket_name(it->path().filename().string());
    if (!parsed) continue;
    if (!process_alive(parsed->pid)) {
      std::error_code rm;
      fs::remove(it->path(), rm);
      continue;
    }
    if (parsed->key != key) continue;
    std::error_code st;
    if (!fs::is_socket(it->symlink_status(st))) continue;
    // Only the key was compared, so the title here is the one asked for; the window itself rejects
    // a message whose full title differs.
    out.push_back(
        WindowRef{std::move(parsed->window_class), std::string(title), parsed->pid, it->path()});
  }
  // Directory order is arbitrary. Sorting makes the result repeatable, and find_window picks the
  // lowest process id among windows of one class.
  std::sort(out.begin(), out.end(), [](const WindowRef& a, const WindowRef& b) {
    return std::tie(a.pid, a.window_class) < std::tie(b.pid, b.window_class);
  });
  return out;
}

std::optional<WindowRef> find_window(std::string_view window_class, std::string_view title) {
  for (auto& w : find_windows(title))
    if (w.window_class == window_class) return std::move(w);
  return std::nullopt;
}

// Success means that the system has queued the packet, not that the window has read or accepted
// it. The packet stays readable after this side closes.
Status post_message(const WindowRef& window, const WindowMessage& message) {
  if (!is_valid_window_class(window.window_class) || window.title.size() > kMaxTitle)
    return fail("not a valid window");
  sockaddr_un addr = KVX_TRY(socket_address(window.socket));
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(os_error("cannot create a message socket", errno));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    int err = errno;
    ::close(fd);
    // Nobody listens on a socket under its real name only when its window
    // is gone without removing it.
    if (err == ECONNREFUSED) ::unlink(window.socket.c_str());
    return fail(os_error(fmt::format("cannot reach the window {}", window.window_class), err));
  }
  auto uid = peer_uid(fd);
  // Checked before sending, so that another user's process gets nothing of the message.
  if (!uid || *uid != ::geteuid()) {
    ::close(fd);
    return failf("the window {} belongs to another user", window.window_class);
  }
  std::string packet = detail::encode_window_message(window.window_class, window.title, message);
  ssize_t n;
  do {
    // MSG_NOSIGNAL turns a window that closes meanwhile into an EPIPE error; otherwise SIGPIPE
    // could end this program.
    n = ::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  int err = errno;
  ::close(fd);
  // A short count sets no errno, so EMSGSIZE stands in for it.
  if (n != static_cast<ssize_t>(packet.size()))
    return fail(os_error(fmt::format("cannot post to the window {}", window.window_class),
                         n < 0 ? err : EMSGSIZE));
  return {};
}

namespace detail {

std::string encode_window_message(std::string_view window_class, std::string_view title,
                                  const WindowMessage& message) {
  std::string out;
  out.reserve(kHeaderSize + window_class.size() + title.size());
  out.append(kMagic, 4);
  put(out, &kVersion, sizeof kVersion);
  put(out, &message.message, sizeof message.message);
  put(out, &message.wparam, sizeof message.wparam);
  put(out, &message.lparam, sizeof message.lparam);
  // Longer values are cut to the limits, which must themselves fit in 16 bits for the casts to
  // lose nothing. A cut class or title no longer equals the original, so a window would not match
  // it.
  uint16_t class_len = static_cast<uint16_t>(std::min(window_class.size(), kMaxClass));
  uint16_t title_len = static_cast<uint16_t>(std::min(title.size(), kMaxTitle));
  put(out, &class_len, sizeof class_len);
  put(out, &title_len, sizeof title_len);
  out.append(window_class.substr(0, class_len));
  out.append(title.substr(0, title_len));
  return out;
}

}  // namespace detail
}  // namespace kvx::sys
