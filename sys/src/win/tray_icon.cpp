// The notification-area icon on Windows: Shell_NotifyIconW on behalf of a
// hidden window of the owning thread, which gets the icon's clicks as its
// callback message and the taskbar's "TaskbarCreated" broadcast. The menu is
// the program's own popup menu, shown by that window on a right click.
#include "sys/src/tray_icon.hpp"

#include <algorithm>
#include <utility>

#include <windows.h>

#include <shellapi.h>

#include "sys/src/win/wait_access.hpp"
#include "sys/src/win/wide.hpp"

namespace kvx::sys {
namespace {

constexpr wchar_t kHostClass[] = L"KVXTrayIconHost";
constexpr UINT kIconId = 1;
constexpr UINT kCallbackMessage = WM_APP + 1;

// The fields' sizes less their terminating zero.
constexpr size_t kTipUnits = 127;
constexpr size_t kInfoTitleUnits = 63;
constexpr size_t kInfoTextUnits = 255;

template <size_t N>
void copy_text(wchar_t (&field)[N], const std::string& text, size_t units) {
  const std::wstring w = win::wide(cut_utf16_units(text, std::min(units, N - 1)));
  std::fill(std::begin(field), std::end(field), L'\0');
  std::copy_n(w.begin(), std::min(w.size(), N - 1), field);
}

// A menu text: '&' marks an access key, a literal one is "&&".
std::wstring menu_label(const std::string& label) {
  std::wstring out;
  for (wchar_t c : win::wide(label)) {
    out += c;
    if (c == L'&') out += L'&';
  }
  return out;
}

// An icon of the picture nearest to the small-icon size, not smaller when
// there is a larger one (the shell scales it down); null when none can be
// made.
HICON make_icon(const std::vector<TrayIconImage>& images) {
  const uint32_t want = static_cast<uint32_t>(std::max(GetSystemMetrics(SM_CXSMICON), 1));
  const TrayIconImage* best = nullptr;
  for (const auto& image : images) {
    if (image.width == 0 || image.height == 0 ||
        image.rgba.size() != size_t{image.width} * image.height * 4)
      continue;
    const bool fits = image.width >= want;
    if (!best || (fits && (best->width < want || image.width < best->width)) ||
        (!fits && best->width < want && image.width > best->width))
      best = &image;
  }
  if (!best) return nullptr;

  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = static_cast<LONG>(best->width);
  header.bV5Height = -static_cast<LONG>(best->height);  // rows from the top
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                   &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!color) return nullptr;
  auto* out = static_cast<uint8_t*>(bits);
  for (size_t i = 0; i < size_t{best->width} * best->height; ++i) {
    out[4 * i + 0] = best->rgba[4 * i + 2];
    out[4 * i + 1] = best->rgba[4 * i + 1];
    out[4 * i + 2] = best->rgba[4 * i + 0];
    out[4 * i + 3] = best->rgba[4 * i + 3];
  }
  // With an alpha channel in the colour bitmap, the mask is not used for
  // drawing but must be there.
  std::vector<uint8_t> zeros((best->width + 15) / 16 * 2 * best->height, 0);
  HBITMAP mask = CreateBitmap(static_cast<int>(best->width), static_cast<int>(best->height), 1, 1,
                              zeros.data());
  HICON icon = nullptr;
  if (mask) {
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmMask = mask;
    info.hbmColor = color;
    icon = CreateIconIndirect(&info);
    DeleteObject(mask);
  }
  DeleteObject(color);
  return icon;
}

LRESULT CALLBACK host_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

}  // namespace

struct TrayIconHost::Impl {
  HWND window = nullptr;
  HICON icon = nullptr;
  bool own_icon = false;
  UINT taskbar_created = 0;
  bool registered = false;
  std::vector<TrayMenuItem> menu;
  std::vector<TrayEvent> events;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    if (registered) (void)notify(NIM_DELETE, nullptr);  // the process ends the icon anyway
    if (window) DestroyWindow(window);
    if (own_icon && icon) DestroyIcon(icon);
  }

  TrayIconResult notify(DWORD op, const TrayIconContent* content) {
    NOTIFYICONDATAW d{};
    d.cbSize = sizeof d;
    d.hWnd = window;
    d.uID = kIconId;
    if (content) {
      d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
      d.uCallbackMessage = kCallbackMessage;
      d.hIcon = icon;
      copy_text(d.szTip, content->tooltip, kTipUnits);
      if (content->balloon) {
        d.uFlags |= NIF_INFO;
        d.dwInfoFlags = NIIF_INFO;
        copy_text(d.szInfoTitle, content->balloon->title, kInfoTitleUnits);
        copy_text(d.szInfo, content->balloon->text, kInfoTextUnits);
      }
    }
    TrayIconResult result;
    result.accepted = Shell_NotifyIconW(op, &d) != FALSE;
    result.balloon_shown = result.accepted && content && content->balloon.has_value();
    return result;
  }

  // The right click: the menu at the pointer. The window must be in the
  // foreground first, or the menu stays open when the user clicks elsewhere;
  // the message afterwards lets a second right click open it again.
  void show_menu() {
    HMENU popup = CreatePopupMenu();
    if (!popup) return;
    for (const auto& item : menu) {
      if (item.separator)
        AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
      else if (item.id > 0 && item.id <= 0xFFFF)
        AppendMenuW(popup, MF_STRING, static_cast<UINT_PTR>(item.id),
                    menu_label(item.label).c_str());
    }
    POINT at{};
    GetCursorPos(&at);
    SetForegroundWindow(window);
    const int chosen = static_cast<int>(TrackPopupMenu(
        popup, TPM_RETURNCMD | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, at.x, at.y, 0, window, nullptr));
    PostMessageW(window, WM_NULL, 0, 0);
    DestroyMenu(popup);
    if (chosen != 0) events.push_back({TrayEventKind::MenuItem, chosen});
  }

  void on_callback(UINT event) {
    switch (event) {
      case WM_LBUTTONUP:
      case WM_LBUTTONDBLCLK:
        events.push_back({TrayEventKind::Activate, 0});
        break;
      case NIN_BALLOONUSERCLICK:
        events.push_back({TrayEventKind::BalloonClicked, 0});
        break;
      case WM_RBUTTONUP:
      case WM_CONTEXTMENU:
        if (menu.empty())
          events.push_back({TrayEventKind::ContextMenu, 0});
        else
          show_menu();
        break;
      default:
        break;
    }
  }
};

namespace {

LRESULT CALLBACK host_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* impl = reinterpret_cast<TrayIconHost::Impl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (impl && message == kCallbackMessage) {
    // Without a notification version the low word is the event itself.
    impl->on_callback(LOWORD(lparam));
    return 0;
  }
  if (impl && impl->taskbar_created != 0 && message == impl->taskbar_created) {
    // A new taskbar knows no icons: ours must be added again.
    impl->registered = false;
    impl->events.push_back({TrayEventKind::HostCreated, 0});
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Dispatches what waits for this thread, so that the window procedure
// collects the icon's events.
void dispatch_waiting() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

}  // namespace

Result<TrayIconHost> TrayIconHost::connect(TrayIconOptions options) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = host_proc;
  wc.hInstance = instance;
  wc.lpszClassName = kHostClass;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return fail(win::last_error().context("cannot register the icon's window class"));

  auto impl = std::make_unique<Impl>();
  impl->taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  impl->icon = make_icon(options.images);
  impl->own_icon = impl->icon != nullptr;
  if (!impl->icon) impl->icon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
  // A top-level window, never shown: "TaskbarCreated" is sent to top-level
  // windows only.
  impl->window = CreateWindowExW(0, kHostClass, win::wide(options.title).c_str(), 0, 0, 0, 0, 0,
                                 nullptr, nullptr, instance, impl.get());
  if (!impl->window) return fail(win::last_error().context("cannot create the icon's window"));
  // A program that runs elevated still hears the taskbar of the user.
  if (impl->taskbar_created != 0)
    ChangeWindowMessageFilterEx(impl->window, impl->taskbar_created, MSGFLT_ALLOW, nullptr);
  return TrayIconHost(std::move(impl));
}

TrayIconHost::TrayIconHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TrayIconHost::TrayIconHost(TrayIconHost&&) noexcept = default;
TrayIconHost& TrayIconHost::operator=(TrayIconHost&&) noexcept = default;
TrayIconHost::~TrayIconHost() = default;

Result<std::vector<TrayEvent>> TrayIconHost::process() {
  dispatch_waiting();
  if (!IsWindow(impl_->window)) return fail("the icon's window is gone");
  return std::exchange(impl_->events, {});
}

TrayIconResult TrayIconHost::add(const TrayIconContent& content) {
  impl_->menu = content.menu;
  TrayIconResult result = impl_->notify(NIM_ADD, &content);
  if (result.accepted) impl_->registered = true;
  return result;
}

TrayIconResult TrayIconHost::modify(const TrayIconContent& content) {
  impl_->menu = content.menu;
  if (!impl_->registered) return {};
  return impl_->notify(NIM_MODIFY, &content);
}

void TrayIconHost::remove() {
  // An icon the shell no longer has is gone just as well.
  if (impl_->registered) (void)impl_->notify(NIM_DELETE, nullptr);
  impl_->registered = false;
}

bool detail::WaitAccess::has_events(const TrayIconHost& host) {
  return !host.impl_->events.empty();
}

}  // namespace kvx::sys
