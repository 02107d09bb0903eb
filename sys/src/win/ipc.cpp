// Message windows on Windows: hidden top-level windows of the system, each
// run by a thread of its own that takes the posted messages into a queue.
// The thread is what lets any thread of the program receive: a window's
// messages reach only the thread that created it.
#include "sys/src/ipc.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <utility>

#include <windows.h>

#include "sys/src/win/wait_access.hpp"
#include "sys/src/win/wide.hpp"

namespace kvx::sys {
namespace {

using Clock = std::chrono::steady_clock;

// The property that marks a window as a message window, so that other
// windows with the same title (the program's own main window, say) are
// never taken for one.
constexpr wchar_t kMarker[] = L"KVX.MessageWindow";

// The message windows this process has open, by class and title. Made on
// first use: a window may be opened before this file's globals are.
struct OpenWindows {
  std::mutex mu;
  std::set<std::pair<std::string, std::string>> names;
};
OpenWindows& open_windows() {
  static OpenWindows open;
  return open;
}

std::wstring class_name_of(HWND window) {
  wchar_t buf[kMaxWindowClass + 2] = {};
  const int n = GetClassNameW(window, buf, static_cast<int>(std::size(buf)));
  return std::wstring(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

std::wstring title_of(HWND window) {
  // InternalGetWindowText never sends the window a message, so a window of
  // a thread that hangs cannot hold the search up.
  std::wstring buf(kMaxWindowTitle + 2, L'\0');
  const int n = InternalGetWindowText(window, buf.data(), static_cast<int>(buf.size()));
  buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return buf;
}

// The user (SID) a process runs as; empty when it cannot be read.
std::vector<BYTE> process_user(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> info(size);
  if (size == 0 || !GetTokenInformation(token, TokenUser, info.data(), size, &size)) info.clear();
  CloseHandle(token);
  return info;
}

const std::vector<BYTE>& own_user() {
  static const std::vector<BYTE> user = process_user(GetCurrentProcess());
  return user;
}

// Whether the process runs as this process's user. One that cannot be
// looked at counts as another user's.
bool same_user(DWORD pid) {
  if (pid == GetCurrentProcessId()) return true;
  const std::vector<BYTE>& mine = own_user();
  if (mine.empty()) return false;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return false;
  std::vector<BYTE> theirs = process_user(process);
  CloseHandle(process);
  if (theirs.empty()) return false;
  return EqualSid(reinterpret_cast<const TOKEN_USER*>(mine.data())->User.Sid,
                  reinterpret_cast<const TOKEN_USER*>(theirs.data())->User.Sid) != 0;
}

struct Found {
  std::wstring title;
  std::string title8;
  std::vector<WindowRef> windows;
};

BOOL CALLBACK collect(HWND window, LPARAM param) {
  auto& found = *reinterpret_cast<Found*>(param);
  if (!GetPropW(window, kMarker) || title_of(window) != found.title) return TRUE;
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid == 0 || !same_user(pid)) return TRUE;
  std::string cls = win::utf8(class_name_of(window));
  if (!is_valid_window_class(cls)) return TRUE;
  found.windows.push_back(WindowRef{std::move(cls),
                                    found.title8,
                                    static_cast<uint32_t>(pid),
                                    {},
                                    reinterpret_cast<uint64_t>(window)});
  return TRUE;
}

}  // namespace

struct MessageWindow::Native {
  std::mutex mu;
  std::deque<WindowMessage> queue;
  // Set while the queue holds messages: what receive and the event wait
  // wait on.
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HWND window = nullptr;
  std::atomic<bool> stop{false};
  std::thread pump;
  // Catching up with the window's thread (see catch_up).
  UINT sync_message = RegisterWindowMessageW(L"KVX.MessageWindow.CatchUp");
  std::atomic<uint64_t> sync_sent{0};
  uint64_t sync_seen = 0;  // under mu
  std::condition_variable synced;
  std::pair<std::string, std::string> name;

  Native() = default;
  Native(const Native&) = delete;
  Native& operator=(const Native&) = delete;

  ~Native() {
    if (pump.joinable()) {
      stop.store(true);
      // Any message wakes the thread, which then sees the flag; when the
      // queue is full, the messages in it wake it as well.
      PostMessageW(window, WM_NULL, 0, 0);
      pump.join();
    }
    if (ready) CloseHandle(ready);
    OpenWindows& open = open_windows();
    std::lock_guard lock(open.mu);
    open.names.erase(name);
  }

  static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  // Registers the class for message windows once; an error when the
  // process already uses that class name for windows of another kind.
  static Status register_class(const std::wstring& name);

  // Waits (up to a second) until the window's thread has queued every
  // message posted to the window before this call: a message posted a
  // moment ago is then already there for a look without waiting, as a
  // window's own queue would have it. Posted messages of one window keep
  // their order, so a message of its own that comes through marks the
  // point.
  void catch_up() {
    if (sync_message == 0 || !window) return;
    const uint64_t ticket = ++sync_sent;
    if (!PostMessageW(window, sync_message, static_cast<WPARAM>(ticket), 0)) return;
    std::unique_lock lock(mu);
    synced.wait_for(lock, std::chrono::seconds(1), [&] { return sync_seen >= ticket; });
  }

  void push(const WindowMessage& m) {
    std::lock_guard lock(mu);
    queue.push_back(m);
    SetEvent(ready);
  }

  // The window's thread: creates the window, then takes every message
  // posted to it into the queue until the owner closes it.
  void run(const std::wstring& cls, const std::wstring& title, std::promise<Status>& created) {
    // No styles and no size: a top-level window that is never shown. Not a
    // message-only window: Windows' FindWindowW and broadcasts leave those
    // out.
    HWND w = CreateWindowExW(0, cls.c_str(), title.c_str(), 0, 0, 0, 0, 0, nullptr, nullptr,
                             GetModuleHandleW(nullptr), this);
    if (!w) {
      created.set_value(fail(win::last_error().context("cannot create the message window")));
      return;
    }
    if (!SetPropW(w, kMarker, reinterpret_cast<HANDLE>(1))) {
      created.set_value(fail(win::last_error().context("cannot mark the message window")));
      DestroyWindow(w);
      return;
    }
    window = w;
    created.set_value(Status{});
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
      if (stop.load()) break;
      if (m.hwnd == w && sync_message != 0 && m.message == sync_message) {
        std::lock_guard lock(mu);
        sync_seen = std::max<uint64_t>(sync_seen, m.wParam);
        synced.notify_all();
        continue;
      }
      if (m.hwnd == w) {
        push({m.message, static_cast<uint64_t>(m.wParam), static_cast<uint64_t>(m.lParam)});
        continue;
      }
      DispatchMessageW(&m);
    }
    RemovePropW(w, kMarker);
    DestroyWindow(w);
  }
};

LRESULT CALLBACK MessageWindow::Native::proc(HWND window, UINT message, WPARAM wparam,
                                             LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  // Posted messages never get here: the window's thread queues them. A
  // close sent by another program is a message for the owner too, not an
  // order to destroy the window under it.
  if (message == WM_CLOSE) {
    if (auto* native = reinterpret_cast<Native*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
      native->push({kWmClose, static_cast<uint64_t>(wparam), static_cast<uint64_t>(lparam)});
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Registers the class for message windows once; an error when the process
// already uses that class name for windows of another kind.
Status MessageWindow::Native::register_class(const std::wstring& name) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  if (GetClassInfoExW(instance, name.c_str(), &existing)) {
    if (existing.lpfnWndProc == proc) return {};
    return failf("the window class {} is in use for other windows", win::utf8(name));
  }
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = instance;
  wc.lpszClassName = name.c_str();
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return fail(win::last_error().context("cannot register the window class " + win::utf8(name)));
  return {};
}

Result<std::filesystem::path> message_window_folder() {
  return fail("message windows are windows of the system on Windows, in no folder");
}

MessageWindow::MessageWindow() = default;
MessageWindow::MessageWindow(MessageWindow&& other) noexcept = default;
MessageWindow& MessageWindow::operator=(MessageWindow&& other) noexcept = default;
MessageWindow::~MessageWindow() = default;

Result<MessageWindow> MessageWindow::create(std::string window_class, std::string title) {
  if (!is_valid_window_class(window_class))
    return failf("'{}' is not a valid window class", window_class);
  if (title.size() > kMaxWindowTitle) return fail("the window title is too long");
  const std::wstring cls = win::wide(window_class);
  KVX_TRY(Native::register_class(cls));

  auto native = std::make_unique<Native>();
  if (!native->ready) return fail(win::last_error().context("cannot create an event"));
  {
    OpenWindows& open = open_windows();
    std::lock_guard lock(open.mu);
    if (!open.names.emplace(window_class, title).second)
      return failf("this process already has a window of class {} with that title", window_class);
    native->name = {window_class, title};
  }
  std::promise<Status> created;
  std::future<Status> result = created.get_future();
  Native* n = native.get();
  native->pump =
      std::thread([n, cls, wtitle = win::wide(title), &created] { n->run(cls, wtitle, created); });
  Status ok = result.get();
  if (!ok) {
    native->pump.join();
    return fail(std::move(ok).error());
  }
  MessageWindow w;
  w.class_ = std::move(window_class);
  w.title_ = std::move(title);
  w.native_ = std::move(native);
  return w;
}

WindowRef MessageWindow::ref() const {
  return {class_,
          title_,
          static_cast<uint32_t>(GetCurrentProcessId()),
          {},
          native_ ? reinterpret_cast<uint64_t>(native_->window) : 0};
}

HANDLE detail::WaitAccess::ready_event(const MessageWindow& window) {
  return window.native_ ? window.native_->ready : nullptr;
}

void detail::WaitAccess::catch_up(const MessageWindow& window) {
  if (window.native_) window.native_->catch_up();
}

Result<std::optional<WindowMessage>> MessageWindow::receive(std::chrono::milliseconds timeout) {
  if (!native_) return fail("the message window is closed");
  Native& n = *native_;
  const auto deadline = Clock::now() + timeout;
  bool caught_up = false;
  for (;;) {
    {
      std::lock_guard lock(n.mu);
      if (!n.queue.empty()) {
        WindowMessage m = n.queue.front();
        n.queue.pop_front();
        if (n.queue.empty()) ResetEvent(n.ready);
        return std::optional<WindowMessage>(m);
      }
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      // Before "none": what was posted up to now is taken in first.
      if (caught_up) return std::optional<WindowMessage>();
      n.catch_up();
      caught_up = true;
      continue;
    }
    const DWORD wait = static_cast<DWORD>(std::min<int64_t>(left.count(), INFINITE - 1));
    if (WaitForSingleObject(n.ready, wait) == WAIT_FAILED)
      return fail(win::last_error().context("cannot wait for messages"));
  }
}

std::vector<WindowRef> find_windows(std::string_view title) {
  Found found{win::wide(title), std::string(title), {}};
  if (title.size() > kMaxWindowTitle) return {};
  EnumWindows(collect, reinterpret_cast<LPARAM>(&found));
  std::sort(found.windows.begin(), found.windows.end(), [](const WindowRef& a, const WindowRef& b) {
    return std::tie(a.pid, a.window_class) < std::tie(b.pid, b.window_class);
  });
  return std::move(found.windows);
}

std::optional<WindowRef> find_window(std::string_view window_class, std::string_view title) {
  for (auto& w : find_windows(title))
    if (w.window_class == window_class) return std::move(w);
  return std::nullopt;
}

Status post_message(const WindowRef& window, const WindowMessage& message) {
  if (!is_valid_window_class(window.window_class) || window.title.size() > kMaxWindowTitle)
    return fail("not a valid window");
  // A window handle is used again after its window is gone: the window must
  // still be the message window of that process, class and title.
  HWND target = reinterpret_cast<HWND>(window.handle);
  DWORD pid = 0;
  if (!target || !IsWindow(target) || !GetWindowThreadProcessId(target, &pid) ||
      pid != window.pid || !GetPropW(target, kMarker) ||
      class_name_of(target) != win::wide(window.window_class) ||
      title_of(target) != win::wide(window.title))
    return failf("cannot reach the window {}: it is gone", window.window_class);
  if (!same_user(pid)) return failf("the window {} belongs to another user", window.window_class);
  // Only a process that may take the foreground itself may let another
  // one take it: the window asked to come forward gets that right here.
  if (message.message == kWmBringToFront) AllowSetForegroundWindow(pid);
  if (!PostMessageW(target, message.message, static_cast<WPARAM>(message.wparam),
                    static_cast<LPARAM>(message.lparam)))
    return fail(win::last_error().context(
        fmt::format("cannot post to the window {}", window.window_class)));
  return {};
}

}  // namespace kvx::sys
