// The real window's tests on Windows: the launcher's window is a top-level
// window of its process on the test program's desktop (under Wine the
// prefix's own display). It is found by its process, driven with the
// system's input (SendInput, as a user's mouse and keyboard), read back from
// the screen (BitBlt of the desktop where the window is: an OpenGL window's
// pixels are on the screen, not in a copy the window keeps) and through the
// clipboard.
// The fixture first: Winsock (through the test server's header) must come
// before windows.h, and windows.h's macros (ERROR) after the look's names.
#include "testing/launcher_window.hpp"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/src/path_text.hpp"
#include "base/src/win/wide.hpp"
#include "core/src/crypto.hpp"
#include "testing/fake_dialogs.hpp"
#include "testing/fake_programs.hpp"
#include "testing/fake_tool.hpp"
#include "testing/launcher_window_os.hpp"
#include "testing/run_program.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_program.hpp"
#include "testing/win/shell_commands.hpp"
#include "testing/win/start_process.hpp"
#include "tools/demo_repository.hpp"
#include "ui/src/qr.hpp"

namespace kvx::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// GLFW's window class: the launcher's other windows (its hidden message
// window) are of other classes.
constexpr const wchar_t* kGlfwClass = L"GLFW30";
// Between two keys of typed text, so that each reaches its own frame.
constexpr auto kTypeRest = 40ms;

HWND window_of(const std::string& id) {
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::stoull(id)));
}

std::string id_of(HWND window) {
  return std::to_string(reinterpret_cast<std::uintptr_t>(window));
}

void send(std::vector<INPUT> inputs) {
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

INPUT mouse(DWORD flags, LONG dx = 0, LONG dy = 0, DWORD data = 0) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dx = dx;
  in.mi.dy = dy;
  in.mi.mouseData = data;
  in.mi.dwFlags = flags;
  return in;
}

// A key as the keyboard gives it: its virtual key and its scan code (GLFW
// tells keys by their scan code).
INPUT keyboard(WORD vk, bool up) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
  in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  switch (vk) {
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN:
    case VK_HOME:
    case VK_END:
    case VK_PRIOR:
    case VK_NEXT:
    case VK_INSERT:
    case VK_DELETE:
      in.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
      break;
    default:
      break;
  }
  return in;
}

// The virtual keys of an X key name such as "Escape", "ctrl+f" or
// "shift+Tab", modifiers first.
std::vector<WORD> virtual_keys(const std::string& name) {
  static const std::map<std::string, WORD> named = {
      {"ctrl", VK_CONTROL},    {"control", VK_CONTROL}, {"shift", VK_SHIFT},
      {"alt", VK_MENU},        {"super", VK_LWIN},      {"Escape", VK_ESCAPE},
      {"BackSpace", VK_BACK},  {"Return", VK_RETURN},   {"KP_Enter", VK_RETURN},
      {"Tab", VK_TAB},         {"space", VK_SPACE},     {"Delete", VK_DELETE},
      {"Insert", VK_INSERT},   {"Home", VK_HOME},       {"End", VK_END},
      {"Page_Up", VK_PRIOR},   {"Prior", VK_PRIOR},     {"Page_Down", VK_NEXT},
      {"Next", VK_NEXT},       {"Left", VK_LEFT},       {"Right", VK_RIGHT},
      {"Up", VK_UP},           {"Down", VK_DOWN},       {"period", VK_OEM_PERIOD},
      {"comma", VK_OEM_COMMA}, {"minus", VK_OEM_MINUS}, {"plus", VK_OEM_PLUS},
  };
  std::vector<WORD> keys;
  std::istringstream parts(name);
  for (std::string part; std::getline(parts, part, '+');) {
    if (auto it = named.find(part); it != named.end()) {
      keys.push_back(it->second);
    } else if (part.size() >= 2 && part[0] == 'F' &&
               std::isdigit(static_cast<unsigned char>(part[1]))) {
      keys.push_back(static_cast<WORD>(VK_F1 + std::stoi(part.substr(1)) - 1));
    } else if (part.size() == 1 && std::isalnum(static_cast<unsigned char>(part[0]))) {
      keys.push_back(static_cast<WORD>(std::toupper(static_cast<unsigned char>(part[0]))));
    } else {
      throw std::invalid_argument("no key is named " + part);
    }
  }
  return keys;
}

// Every top-level window of GLFW's class that the process shows.
struct Search {
  DWORD pid = 0;
  HWND found = nullptr;
};

BOOL CALLBACK take_shown(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  if (pid == search->pid && IsWindowVisible(window) && wcscmp(name, kGlfwClass) == 0) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

// Every shown window of GLFW's class whose program is the launcher's.
BOOL CALLBACK take_launchers(HWND window, LPARAM param) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  if (!IsWindowVisible(window) || wcscmp(name, kGlfwClass) != 0) return TRUE;
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return TRUE;
  wchar_t image[MAX_PATH * 2] = {};
  DWORD size = MAX_PATH * 2;
  const bool read = QueryFullProcessImageNameW(process, 0, image, &size) != FALSE;
  CloseHandle(process);
  if (read && _wcsicmp(fs::path(image).filename().c_str(), L"kvx-launcher.exe") == 0)
    reinterpret_cast<std::vector<std::string>*>(param)->push_back(id_of(window));
  return TRUE;
}

HWND shown_window(DWORD pid) {
  Search search{pid, nullptr};
  EnumWindows(take_shown, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The pixels of a rectangle of the screen, as RGBA.
RgbaImage capture_screen(int x, int y, int width, int height) {
  RgbaImage image;
  if (width <= 0 || height <= 0) return image;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap && bits) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    if (BitBlt(memory, 0, 0, width, height, screen, x, y, SRCCOPY)) {
      GdiFlush();
      image.width = static_cast<std::uint32_t>(width);
      image.height = static_cast<std::uint32_t>(height);
      image.pixels.resize(size_t(width) * size_t(height) * 4);
      const auto* from = static_cast<const std::uint8_t*>(bits);
      for (size_t i = 0; i < image.pixels.size(); i += 4) {
        image.pixels[i] = from[i + 2];
        image.pixels[i + 1] = from[i + 1];
        image.pixels[i + 2] = from[i];
        image.pixels[i + 3] = 255;
      }
    }
    SelectObject(memory, old);
  }
  if (bitmap) DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return image;
}

}  // namespace

// ---- BackgroundProgram ------------------------------------------------------

BackgroundProgram::BackgroundProgram(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const std::map<std::string, std::string>& env,
                                     const fs::path& output)
    : output_(output) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out = CreateFileW(output.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE null_in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr);
  PROCESS_INFORMATION process{};
  if (start_process(program, args, env, null_in, out, out, 0, process)) {
    CloseHandle(process.hThread);
    pid_ = static_cast<int>(process.dwProcessId);
    handle_ = std::shared_ptr<void>(process.hProcess, [](void* h) { CloseHandle(h); });
  }
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  if (null_in != INVALID_HANDLE_VALUE) CloseHandle(null_in);
}

BackgroundProgram::~BackgroundProgram() {
  if (!handle_ || code_) return;
  // A window that a test left open (it failed half-way) is ended at once.
  if (wait(0ms)) return;
  TerminateProcess(handle_.get(), 1);
  WaitForSingleObject(handle_.get(), 5000);
}

std::optional<int> BackgroundProgram::wait(std::chrono::milliseconds limit) {
  if (code_ || !handle_) return code_;
  if (WaitForSingleObject(handle_.get(), static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
    return std::nullopt;
  DWORD code = 0;
  code_ = GetExitCodeProcess(handle_.get(), &code) ? static_cast<int>(code) : -1;
  return code_;
}

std::string BackgroundProgram::output() const {
  return read_file(output_);
}

namespace {

// ntdll's suspension of a whole process (every thread, as SIGSTOP holds a
// Linux process), looked up at run time: it is not in the import
// libraries.
using ProcessCall = LONG(NTAPI*)(HANDLE);

ProcessCall ntdll_call(const char* name) {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll ? reinterpret_cast<ProcessCall>(reinterpret_cast<void*>(GetProcAddress(ntdll, name)))
               : nullptr;
}

}  // namespace

bool BackgroundProgram::hold() const {
  static const ProcessCall suspend = ntdll_call("NtSuspendProcess");
  return handle_ && suspend && suspend(handle_.get()) >= 0;
}

bool BackgroundProgram::go_on() const {
  static const ProcessCall resume = ntdll_call("NtResumeProcess");
  return handle_ && resume && resume(handle_.get()) >= 0;
}

// ---- WindowSession ------------------------------------------------------------

namespace {

// What a window is, for a message: its class, title and program's id.
std::string describe(HWND window) {
  if (!window) return "no window";
  wchar_t name[64] = {}, title[128] = {};
  GetClassNameW(window, name, 64);
  GetWindowTextW(window, title, 128);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  return "the window \"" + win::utf8(title) + "\" of class " + win::utf8(name) + " (process " +
         std::to_string(pid) + ")";
}

// Whether the window's thread has taken the keyboard focus into it: the
// system names the foreground window at once, but the window takes the
// focus only when its thread handles the activation, and keys sent before
// that reach no window.
bool has_focus(HWND window) {
  GUITHREADINFO thread{};
  thread.cbSize = sizeof thread;
  return GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &thread) &&
         thread.hwndFocus == window;
}

// Puts the window above the others and gives it the foreground and the
// focus; false when it did not get them within `limit`.
bool take_foreground(HWND window, std::chrono::milliseconds limit) {
  // Above the windows of other tests on the prefix's one desktop (boxes,
  // dialogs, console windows), so that neither the pointer's clicks nor the
  // screenshots meet them.
  SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  const auto deadline = Clock::now() + limit;
  while (GetForegroundWindow() != window) {
    if (Clock::now() >= deadline) return false;
    SetForegroundWindow(window);
    std::this_thread::sleep_for(30ms);
  }
  while (!has_focus(window)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

}  // namespace

// The process whose window takes the input: after each input the session
// waits until it has taken everything in its queue (WaitForInputIdle), the
// way a user's next move comes after the window has answered.
//
// Under Wine the desktop is a program of its own (explorer.exe /desktop):
// the first program that needs a desktop starts it, and the Wine server
// ends it a second after its last user has gone. Ended between two of the
// suite's launchers, it made the next launcher fail to make its window
// ("Failed to create helper window: Resource type not found"). So the
// session is a user of the desktop, with a message-only window, from its
// start to the suite's end.
struct WindowSession::State {
  State() {
    // Made while a desktop that is ending goes, a window fails: the next
    // try starts a new desktop.
    const auto deadline = Clock::now() + 10s;
    while (!keeper && Clock::now() < deadline) {
      keeper = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
      if (!keeper) std::this_thread::sleep_for(100ms);
    }
  }
  ~State() {
    if (keeper) DestroyWindow(keeper);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  std::shared_ptr<void> process{};
  HWND keeper = nullptr;
  // The window given the focus last: the one that keys and clicks are for.
  HWND window = nullptr;

  void settle() const {
    if (process) WaitForInputIdle(process.get(), 2000);
  }

  // Keys go to the foreground window, whichever it is. Other tests share the
  // prefix's desktop, and a message box, save dialog or console window of
  // theirs takes the foreground when it opens (and leaves it to none of ours
  // when it closes): a key sent then went to it, not to the launcher. So the
  // launcher's window gets the foreground back before each input, as a user
  // would click back into it.
  void front() const {
    if (!window || !IsWindow(window)) return;
    const HWND other = GetForegroundWindow();
    if (other == window && has_focus(window)) return;
    if (!take_foreground(window, 5s))
      std::fprintf(stderr, "the launcher's window did not get the foreground back from %s\n",
                   describe(other).c_str());
  }
};

WindowSession::WindowSession() : state_(std::make_unique<State>()) {}
WindowSession::~WindowSession() = default;

bool WindowSession::ok() const {
  return GetSystemMetrics(SM_CXSCREEN) > 0;
}

std::string WindowSession::problem() const {
  return ok() ? std::string() : "the desktop has no screen";
}

std::map<std::string, std::string> WindowSession::env(
    std::map<std::string, std::string> env) const {
  return env;
}

std::optional<std::string> WindowSession::wait_for_window(const BackgroundProgram& program,
                                                          std::chrono::milliseconds limit) const {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (HWND window = shown_window(static_cast<DWORD>(program.pid()))) {
      if (HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                       static_cast<DWORD>(program.pid())))
        state_->process = std::shared_ptr<void>(process, [](void* h) { CloseHandle(h); });
      return id_of(window);
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(30ms);
  }
}

void WindowSession::activate(const std::string& window) const {
  state_->window = window_of(window);
  take_foreground(state_->window, 5s);
}

std::optional<WindowGeometry> WindowSession::geometry(const std::string& window) const {
  HWND w = window_of(window);
  RECT client{};
  POINT corner{0, 0};
  if (!GetClientRect(w, &client) || !ClientToScreen(w, &corner)) return std::nullopt;
  return WindowGeometry{corner.x, corner.y, client.right - client.left, client.bottom - client.top};
}

bool WindowSession::resize(const std::string& window, int width, int height) const {
  HWND w = window_of(window);
  // The window's frame (none for the launcher's own undecorated one) comes
  // on top of the inner size.
  RECT outer{}, inner{};
  if (!GetWindowRect(w, &outer) || !GetClientRect(w, &inner)) return false;
  const int extra_x = (outer.right - outer.left) - inner.right;
  const int extra_y = (outer.bottom - outer.top) - inner.bottom;
  if (!SetWindowPos(w, nullptr, 0, 0, width + extra_x, height + extra_y,
                    SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE))
    return false;
  const auto deadline = Clock::now() + 5s;
  for (;;) {
    auto g = geometry(window);
    if (g && g->width == width && g->height == height) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(30ms);
  }
}

bool WindowSession::close(const std::string& window) const {
  return PostMessageW(window_of(window), WM_CLOSE, 0, 0) != 0;
}

bool WindowSession::shown(const BackgroundProgram& program) const {
  return shown_window(static_cast<DWORD>(program.pid())) != nullptr;
}

std::vector<std::string> WindowSession::launcher_windows() const {
  std::vector<std::string> windows;
  EnumWindows(take_launchers, reinterpret_cast<LPARAM>(&windows));
  return windows;
}

std::optional<WindowGeometry> WindowSession::work_area() const {
  RECT area{};
  if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0)) return std::nullopt;
  return WindowGeometry{area.left, area.top, area.right - area.left, area.bottom - area.top};
}

bool WindowSession::minimize(const std::string& window) const {
  return ShowWindowAsync(window_of(window), SW_MINIMIZE) != FALSE;
}

bool WindowSession::minimized(const std::string& window) const {
  return IsIconic(window_of(window)) != FALSE;
}

bool WindowSession::set_maximized(const std::string& window, bool maximized) const {
  return ShowWindowAsync(window_of(window), maximized ? SW_MAXIMIZE : SW_RESTORE) != FALSE;
}

bool WindowSession::active(const std::string& window) const {
  return GetForegroundWindow() == window_of(window);
}

bool WindowSession::sizing_from(const std::string& window, Edge /*edge*/) const {
  // The system's size loop runs on the window's thread, which it marks as
  // in a move or size. Which edge it sizes from the cursor would tell, but
  // under Wine a cursor's handle is the process's own (the launcher's size
  // arrow is not this process's), so the test's geometry tells the edge.
  HWND w = window_of(window);
  GUITHREADINFO thread{};
  thread.cbSize = sizeof thread;
  return GetGUIThreadInfo(GetWindowThreadProcessId(w, nullptr), &thread) &&
         (thread.flags & GUI_INMOVESIZE) && thread.hwndCapture == w;
}

void WindowSession::mouse_move(int x, int y) const {
  // Absolute positions are given on a scale of 0 to 65535 across the
  // primary screen, which the system turns back into pixels by cutting off
  // the fraction: rounded up, the scaled value lands on the pixel itself (to
  // the nearest, some landed one short, and the wait below never saw the
  // pointer arrive and sent the move again until its time ran out).
  const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
  const auto scaled = [](int at, int size) {
    return static_cast<LONG>((static_cast<long long>(at) * 65536 + size - 1) / size);
  };
  const INPUT move =
      mouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, scaled(x, width), scaled(y, height));
  send({move});
  // Under Wine the move warps the X pointer, and the display's report of an
  // earlier move may come back after it and put the pointer there again: the
  // pointer is where it was sent only once it has stayed there a moment.
  const auto deadline = Clock::now() + 3s;
  auto sent = Clock::now();
  int still = 0;
  while (still < 3 && Clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    POINT at{};
    GetCursorPos(&at);
    if (at.x == x && at.y == y) {
      ++still;
      continue;
    }
    still = 0;
    if (Clock::now() - sent > 200ms) {
      send({move});
      sent = Clock::now();
    }
  }
  state_->settle();
}

void WindowSession::mouse_down() const {
  state_->front();
  send({mouse(MOUSEEVENTF_LEFTDOWN)});
  state_->settle();
}

void WindowSession::mouse_up() const {
  state_->front();
  send({mouse(MOUSEEVENTF_LEFTUP)});
  state_->settle();
}

void WindowSession::key_down(const std::string& key) const {
  state_->front();
  std::vector<INPUT> inputs;
  for (WORD vk : virtual_keys(key)) inputs.push_back(keyboard(vk, false));
  send(inputs);
}

void WindowSession::key_up(const std::string& key) const {
  state_->front();
  std::vector<WORD> keys = virtual_keys(key);
  std::vector<INPUT> inputs;
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) inputs.push_back(keyboard(*it, true));
  send(inputs);
}

void WindowSession::type(const std::string& text) const {
  for (wchar_t unit : win::wide(text)) {
    INPUT down{};
    down.type = INPUT_KEYBOARD;
    down.ki.wScan = static_cast<WORD>(unit);
    down.ki.dwFlags = KEYEVENTF_UNICODE;
    INPUT up = down;
    up.ki.dwFlags |= KEYEVENTF_KEYUP;
    state_->front();
    send({down, up});
    std::this_thread::sleep_for(kTypeRest);
  }
}

void WindowSession::scroll(int clicks, bool down) const {
  const DWORD notch = static_cast<DWORD>(down ? -WHEEL_DELTA : WHEEL_DELTA);
  for (int i = 0; i < clicks; ++i) {
    state_->front();
    send({mouse(MOUSEEVENTF_WHEEL, 0, 0, notch)});
    std::this_thread::sleep_for(20ms);
  }
}

RgbaImage WindowSession::capture(const std::string& window) const {
  auto g = geometry(window);
  if (!g) return RgbaImage{};
  return capture_screen(g->x, g->y, g->width, g->height);
}

fs::path WindowSession::screenshot(const std::string& name,
                                   const std::optional<std::string>& window) const {
  const RgbaImage image =
      window ? capture(*window)
             : capture_screen(0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
  if (image.width == 0) return {};
  auto png = encode_png(image);
  if (!png) return {};
  fs::path file = test_artefacts_dir() / path_from_utf8(name + ".png");
  write_file(file, std::string(png->begin(), png->end()));
  return file;
}

std::string WindowSession::clipboard() const {
  // The clipboard is one for the desktop: another program may hold it for
  // a moment.
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (!OpenClipboard(nullptr)) {
      std::this_thread::sleep_for(20ms);
      continue;
    }
    std::string text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
      if (const auto* units = static_cast<const wchar_t*>(GlobalLock(data))) {
        text = win::utf8(units);
        GlobalUnlock(data);
      }
    }
    CloseClipboard();
    return text;
  }
  return "";
}

// ---- The user -------------------------------------------------------------------

std::map<std::string, std::string> launcher_environment(const WindowSession& desktop,
                                                        const fs::path& root, const fs::path& home,
                                                        const fs::path& config,
                                                        const fs::path& bin) {
  std::map<std::string, std::string> env = current_environment();
  // The launcher uses the system's registry (a test registry of this
  // process is not the launcher's).
  env.erase("KVX_TEST_REGISTRY_KEY");
  env["KVX_LAUNCHER_HOME"] = path_to_utf8(home / "base");
  env["KVX_PLATFORM_ROOT"] = path_to_utf8(root / "platform");
  env["KVX_LAUNCHER_CONFIG"] = path_to_utf8(config);
  env["TEMP"] = env["TMP"] = path_to_utf8(home / "tmp");
  const auto path = std::find_if(
      env.begin(), env.end(), [](const auto& e) { return _stricmp(e.first.c_str(), "PATH") == 0; });
  const std::string rest = path == env.end() ? std::string() : ";" + path->second;
  if (path != env.end()) env.erase(path);
  env["PATH"] = path_to_utf8(bin) + rest;
  return desktop.env(std::move(env));
}

fs::path LauncherWindowTest::fake_program(const std::string& name,
                                          const std::string& script) const {
  fs::path file = root() / "bin" / name;
  write_program(file, script);
  return file;
}

fs::path LauncherWindowTest::profile() const {
  wchar_t* text = nullptr;
  fs::path folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, KF_FLAG_DONT_VERIFY, nullptr, &text)) &&
      text)
    folder = text;
  CoTaskMemFree(text);
  return folder;
}

void LauncherWindowTest::answer_saves(const fs::path& file) {
  if (!dialogs_) {
    fs::create_directories(root() / "dialogs");
    dialogs_ = std::make_unique<FakeDialogs>(root() / "dialogs");
  }
  dialogs_->answer_saves(file);
}

Result<std::string> LauncherWindowTest::protect_for_launcher(std::string_view secret) const {
  return protect_secret(secret);
}

// ---- QR codes ------------------------------------------------------------------

namespace {

// A pixel of the code's texture: black or white, as nearest sampling keeps
// them. Exactly: the dark look's dimmed window behind the dialog is nearly
// black (3, 4, 7), its surface (14, 20, 31) not far from it.
bool black(const Screen& s, int x, int y) {
  static constexpr std::uint8_t kBlack[3] = {0, 0, 0};
  return s.same(x, y, kBlack, 1);
}
bool white(const Screen& s, int x, int y) {
  static constexpr std::uint8_t kWhite[3] = {255, 255, 255};
  return s.same(x, y, kWhite, 1);
}

// Where the code's modules start and how wide they are drawn. The top-left
// finder pattern is the first (from the top) to show, across and down its
// middle, black, white, black, white, black runs of 1 : 1 : 3 : 1 : 1
// modules, with the quiet zone's white to its left; its top is where its
// left side's black begins. The code's right edge on that row is the
// top-right finder's, the last black before the white of the quiet zone
// ends (in the surface around the picture, or the screen's edge). Drawn
// smaller than its texture, a module takes 3 or 4 pixels, so the size is
// taken over the code's whole width and only the modules' middles are
// compared.
struct Placed {
  int left = 0, top = 0;
  double module = 0;
};

// The size of one module when the five runs from `from` (pixels given by
// `at`, `length` of them) are a finder's, else 0.
double finder_unit(const std::function<int(int)>& at, int from, int length) {
  int runs[5] = {};
  int i = from;
  for (int r = 0; r < 5; ++r) {
    const int want = r % 2 == 0 ? 1 : 0;
    while (i < length && at(i) == want) ++runs[r], ++i;
    if (runs[r] == 0) return 0;
  }
  const double unit = (runs[0] + runs[1] + runs[2] + runs[3] + runs[4]) / 7.0;
  const double times[5] = {1, 1, 3, 1, 1};
  for (int r = 0; r < 5; ++r)
    if (std::abs(runs[r] - unit * times[r]) > unit * 0.5 + 1) return 0;
  return unit;
}

std::optional<Placed> place_code(const Screen& s, std::uint32_t modules) {
  const int width = int(s.image.width), height = int(s.image.height);
  // 1 black, 0 white, -1 neither.
  const auto kind = [&](int x, int y) { return black(s, x, y) ? 1 : white(s, x, y) ? 0 : -1; };
  for (int y = 0; y < height; ++y) {
    for (int x = 1; x < width; ++x) {
      if (kind(x, y) != 1 || kind(x - 1, y) != 0) continue;
      const double unit = finder_unit([&](int i) { return kind(i, y); }, x, width);
      if (unit < 2) continue;
      // Three of the quiet zone's modules: drawn smaller than the texture,
      // a module takes a varying number of pixels.
      bool quiet = x - int(3 * unit) >= 0;
      for (int i = x - int(3 * unit); quiet && i < x; ++i) quiet = kind(i, y) == 0;
      if (!quiet) continue;
      // The finder's left side is black from its top to its bottom.
      const int middle = x + int(3.5 * unit);
      int top = y;
      while (top > 0 && kind(x, top - 1) == 1) --top;
      if (finder_unit([&](int i) { return kind(middle, i); }, top, height) < 2) continue;
      int right = x;
      for (int i = x; i < width && kind(i, y) >= 0; ++i)
        if (kind(i, y) == 1) right = i;
      const double module = double(right - x + 1) / modules;
      if (module < 2) continue;
      return Placed{x, top, module};
    }
  }
  return std::nullopt;
}

}  // namespace

std::string LauncherWindowTest::qr_code(const std::string& name,
                                        const std::string& expected) const {
  const Screen s = screen();
  screenshot(name);
  if (s.empty()) return "";
  const Result<QrModules> code = encode_qr(expected);
  if (!code) return "(" + code.error().chain_text() + ")";
  const std::optional<Placed> at = place_code(s, code->size);
  if (!at) return "(no QR code)";
  // Each module's middle must be black where the code of `expected` is dark
  // and white where it is light.
  int wrong = 0;
  for (std::uint32_t row = 0; row < code->size; ++row) {
    for (std::uint32_t column = 0; column < code->size; ++column) {
      const int x = at->left + int((column + 0.5) * at->module);
      const int y = at->top + int((row + 0.5) * at->module);
      const bool dark = s.inside(x, y) && black(s, x, y);
      const bool light = s.inside(x, y) && white(s, x, y);
      if (code->is_dark(row, column) ? !dark : !light) ++wrong;
    }
  }
  if (wrong == 0) return expected;
  return fmt::format(
      "(a QR code at {}, {} of which {} of the {} modules differ from the code of {})", at->left,
      at->top, wrong, code->size * code->size, expected);
}

// ---- The demo repository -------------------------------------------------------

Result<std::string> make_demo_repository(const fs::path& source, const fs::path& output) {
  const SigningKey key = KVX_TRY(generate_signing_key());
  // The packages that wixl made at build time, at the places their sources
  // have in the demo.
  const fs::path built = path_from_utf8(KVX_DEMO_INSTALLERS_DIR);
  const auto copy_built = [&](const fs::path& /*source*/, const fs::path& package) -> Status {
    const fs::path from = built / fs::relative(package, output);
    std::error_code ec;
    if (!fs::copy_file(from, package, fs::copy_options::overwrite_existing, ec))
      return failf("no package {} was built: {}", path_to_utf8(from), ec.message());
    return {};
  };
  return tools::build_repository(source, output, key.seed, {.build_installer = copy_built});
}

// ---- The opener of web links ----------------------------------------------------

namespace {

// The launcher reads the system's registry, not a test's own: the shell's
// command of web links is replaced there while the test runs.
std::optional<ShellCommands>& link_commands() {
  static std::optional<ShellCommands> commands;
  return commands;
}

}  // namespace

fs::path LauncherWindowTest::fake_link_opener(const FakeTool& tool) const {
  const fs::path program = fake_tool("link-opener", tool);
  if (!link_commands()) link_commands().emplace();
  link_commands()->set_web_links(L"\"" + program.wstring() + L"\" \"%1\"");
  return program;
}

// ---- What a test leaves ----------------------------------------------------------

namespace {

constexpr const wchar_t* kUninstall = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

std::vector<std::wstring> uninstall_entries() {
  std::vector<std::wstring> names;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kUninstall, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return names;
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    DWORD size = 256;
    if (RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    names.emplace_back(name, size);
  }
  RegCloseKey(key);
  return names;
}

void remove_entry(const std::wstring& name) {
  RegDeleteTreeW(HKEY_CURRENT_USER, (std::wstring(kUninstall) + L"\\" + name).c_str());
}

// The entry's install folder lies in the temporary folder and is gone: a
// test's installer wrote it, and the test ended without taking it away.
bool left_by_a_test(const std::wstring& name) {
  wchar_t value[MAX_PATH * 2] = {};
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, (std::wstring(kUninstall) + L"\\" + name).c_str(),
                   L"InstallLocation", RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
    return false;
  std::error_code ec;
  const fs::path folder(value);
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec || temp.empty() || folder.empty()) return false;
  const auto [end, rest] = std::mismatch(temp.begin(), temp.end(), folder.begin(), folder.end());
  return end == temp.end() && !fs::exists(folder, ec);
}

}  // namespace

SystemTraces::SystemTraces() {
  put_back_left_shell_commands();
  for (const std::wstring& name : uninstall_entries()) {
    if (left_by_a_test(name))
      remove_entry(name);
    else
      before_.push_back(win::utf8(name));
  }
}

SystemTraces::~SystemTraces() {
  link_commands().reset();
  for (const std::wstring& name : uninstall_entries())
    if (std::find(before_.begin(), before_.end(), win::utf8(name)) == before_.end())
      remove_entry(name);
}

std::string app_installer_script(const AppInstaller& i) {
  const std::string uninstaller = program_name("uninstall");
  return fake_installer_script(
      {.silent_args = "/S",
       .entry = FakeEntry{.subkey = i.id,
                          .display_name = i.name,
                          .display_version = i.version,
                          .install_location = path_to_utf8(i.folder),
                          .uninstall_string =
                              "\"" + path_to_utf8(i.folder / path_from_utf8(uninstaller)) + "\""},
       .programs = {program_name(i.id)},
       .uninstaller = uninstaller,
       .opened = i.opened_marker},
      {});
}

}  // namespace kvx::testing
