// Messages between the processes of one user: a process opens a hidden
// message window (its class and title say what it is and whom it serves),
// and other processes find it by title and class and post messages to it,
// like window messages, without waiting for an answer.
//
// On Windows a message window is a hidden top-level window of the system
// (never shown, so never in the taskbar), run by a thread of its own that
// the MessageWindow owns, so any one thread of the program may receive its
// messages. The window carries a property that marks it as a message
// window: only such windows are found, and only those of processes of the
// same user. A message is a posted window message (PostMessageW). The
// system gives a window no sender of a posted message; what keeps other
// users out is that windows are reached only on the user's own desktop,
// and the sender never posts to a window whose process runs as another
// user.
//
// On Linux each window is a Unix-domain socket (SOCK_SEQPACKET: one message
// per packet) in the folder "windows" under the platform root, which only
// its user may enter (mode 0700, owned by the user; anything else is
// refused). The socket's name is "<class>.<key of the title>.<pid>", one per
// window class, title and process. Both ends check the other's user id
// (SO_PEERCRED): a message from another user is dropped unread, and a
// window of another user is never written to. A message also names the
// class and title it is meant for, and a window drops one meant for
// another. The socket of a process that has ended is removed when it is
// next met.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/error.hpp"

namespace kvx::sys {

namespace detail {
struct WaitAccess;
}  // namespace detail
struct WindowRef;

// Message numbers as Windows numbers them.
inline constexpr uint32_t kWmClose = 0x0010;
inline constexpr uint32_t kWmApp = 0x8000;
// Asks a window to come to the front: restored when it is minimised, shown
// otherwise, then given the input focus. The window's owner does this on
// request; on Windows post_message first gives the owner the right to take
// the foreground, which only the sender (the program the user just used)
// can give.
inline constexpr uint32_t kWmBringToFront = 0x0006;

struct WindowMessage {
  uint32_t message = 0;
  uint64_t wparam = 0;
  uint64_t lparam = 0;

  friend bool operator==(const WindowMessage&, const WindowMessage&) = default;
};

inline constexpr size_t kMaxWindowClass = 64;
inline constexpr size_t kMaxWindowTitle = 4096;  // bytes of UTF-8

// A class is 1 to 64 characters of letters, digits, '_', '-' and '#'.
bool is_valid_window_class(std::string_view window_class);

// Linux: the folder of the message windows, created when missing: <platform
// root>/windows, mode 0700. An error when it cannot be made or is not a
// folder of this user that only this user may enter.
Result<std::filesystem::path> message_window_folder();

// A hidden message window of this process; messages to it wait until they
// are received (in its socket on Linux, in a queue of its own on Windows).
// Closing it removes its socket or window. Any one thread at a time may
// receive; the window need not be read by the thread that created it.
class MessageWindow {
 public:
  // An error when the class is not valid, the title is longer than 4096
  // bytes, this process already has a window of that class and title, or
  // the socket (the window) cannot be made.
  static Result<MessageWindow> create(std::string window_class, std::string title);

  MessageWindow(MessageWindow&& other) noexcept;
  MessageWindow& operator=(MessageWindow&& other) noexcept;
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;
  ~MessageWindow();

  const std::string& window_class() const { return class_; }
  const std::string& title() const { return title_; }
  // This window as other processes find it: what a thread of this process
  // posts to, for example to end its own wait.
  WindowRef ref() const;

  // The next message, waiting up to `timeout` for it (0: only what is
  // there; on Windows what was posted up to the call is taken in first).
  // On Linux messages from another user, unreadable ones and ones meant for
  // another class or title are dropped. None when the time is up. An event
  // loop that also serves other sources waits with wait_for_events
  // (event_wait.hpp) and then takes what came with a timeout of 0.
  Result<std::optional<WindowMessage>> receive(std::chrono::milliseconds timeout);

 private:
  friend struct detail::WaitAccess;
  MessageWindow();

  // The system's part: the listening socket, or the window with its thread
  // and queue. Closing it closes the window.
  struct Native;

  std::string class_;
  std::string title_;
  std::unique_ptr<Native> native_;
};

// A window of another process (or this one), as found, or as its own
// process addresses it (MessageWindow::ref).
struct WindowRef {
  std::string window_class{};
  std::string title{};
  uint32_t pid = 0;
  std::filesystem::path socket{};  // Linux: the window's socket
  uint64_t handle = 0;             // Windows: the window's HWND
};

// The windows of running processes whose title is `title`, of any class,
// ordered by process id; only message windows of processes of this user.
// Linux: sockets of ended processes are removed on the way; empty when the
// folder is missing or not private.
std::vector<WindowRef> find_windows(std::string_view title);
// The first window of that class and title.
std::optional<WindowRef> find_window(std::string_view window_class, std::string_view title);

// Posts a message without waiting for it to be read. An error when the
// window is gone (its socket is then removed; on Windows also when the
// handle no longer is that process's message window of that class and
// title), belongs to another user, or its queue is full.
Status post_message(const WindowRef& window, const WindowMessage& message);

namespace detail {
// Linux: the bytes of one message packet.
std::string encode_window_message(std::string_view window_class, std::string_view title,
                                  const WindowMessage& message);
}  // namespace detail

}  // namespace kvx::sys
