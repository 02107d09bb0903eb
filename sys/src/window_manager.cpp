#include "sys/src/window_manager.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/cursorfont.h>

namespace kvx::sys {
namespace {

// _NET_WM_MOVERESIZE directions, as the EWMH numbers them.
constexpr long kSizeTopLeft = 0;
constexpr long kSizeTop = 1;
constexpr long kSizeTopRight = 2;
constexpr long kSizeRight = 3;
constexpr long kSizeBottomRight = 4;
constexpr long kSizeBottom = 5;
constexpr long kSizeBottomLeft = 6;
constexpr long kSizeLeft = 7;
constexpr long kMove = 8;
// Source indication: a normal application.
constexpr long kSourceApplication = 1;

Display* display_of(const NativeWindow& window) {
  return static_cast<Display*>(window.display);
}

long direction_of(MoveResize what) {
  switch (what) {
    case MoveResize::Move:
      return kMove;
    case MoveResize::North:
      return kSizeTop;
    case MoveResize::South:
      return kSizeBottom;
    case MoveResize::East:
      return kSizeRight;
    case MoveResize::West:
      return kSizeLeft;
    case MoveResize::NorthEast:
      return kSizeTopRight;
    case MoveResize::NorthWest:
      return kSizeTopLeft;
    case MoveResize::SouthEast:
      return kSizeBottomRight;
    case MoveResize::SouthWest:
      return kSizeBottomLeft;
  }
  return kMove;
}

// The single window id in a WINDOW property, or 0.
::Window window_property(Display* dpy, ::Window on, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  ::Window found = 0;
  if (XGetWindowProperty(dpy, on, property, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                         &data) == Success &&
      type == XA_WINDOW && format == 32 && count == 1 && data)
    found = *reinterpret_cast<::Window*>(data);
  if (data) XFree(data);
  return found;
}

// A window manager that has gone leaves its properties on the root window;
// only one whose check window still names itself is running.
bool window_manager_alive(Display* dpy, ::Window root) {
  Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
  ::Window wm = window_property(dpy, root, check);
  if (wm == 0) return false;
  // The check window may be gone: ask for its property without dying on
  // the BadWindow error the server would report.
  XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  ::Window self = window_property(dpy, wm, check);
  XSync(dpy, False);
  XSetErrorHandler(previous);
  return self == wm;
}

bool supports(Display* dpy, ::Window root, Atom wanted) {
  Atom supported = XInternAtom(dpy, "_NET_SUPPORTED", False);
  bool found = false;
  long offset = 0;
  for (;;) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, root, supported, offset, 1024, False, XA_ATOM, &type, &format,
                           &count, &after, &data) != Success) {
      return false;
    }
    if (type == XA_ATOM && format == 32 && data) {
      const Atom* atoms = reinterpret_cast<const Atom*>(data);
      for (unsigned long i = 0; i < count && !found; ++i) found = atoms[i] == wanted;
    }
    if (data) XFree(data);
    if (found || after == 0 || count == 0) return found;
    offset += static_cast<long>(count);
  }
}

}  // namespace

bool window_manager_moves_windows(const NativeWindow& window) {
  Display* dpy = display_of(window);
  if (!dpy) return false;
  ::Window root = DefaultRootWindow(dpy);
  return window_manager_alive(dpy, root) &&
         supports(dpy, root, XInternAtom(dpy, "_NET_WM_MOVERESIZE", False));
}

bool begin_native_move_resize(const NativeWindow& window, MoveResize what, int root_x, int root_y,
                              int button) {
  Display* dpy = display_of(window);
  if (!dpy || window.window == 0 || !window_manager_moves_windows(window)) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = static_cast<::Window>(window.window);
  event.xclient.message_type = XInternAtom(dpy, "_NET_WM_MOVERESIZE", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = root_x;
  event.xclient.data.l[1] = root_y;
  event.xclient.data.l[2] = direction_of(what);
  event.xclient.data.l[3] = button;
  event.xclient.data.l[4] = kSourceApplication;
  // The press that led here gave this program an implicit grab of the
  // pointer; the manager cannot take the pointer while it is held.
  XUngrabPointer(dpy, CurrentTime);
  XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
  XFlush(dpy);
  return true;
}

void keep_minimum_size(const NativeWindow&) {
  // The window manager reads the minimum from the size hints that the
  // window toolkit sets.
}

NativeCursor create_cursor(const NativeWindow& window, ExtraCursor kind) {
  Display* dpy = display_of(window);
  if (!dpy) return 0;
  // The core cursor font has no double-headed diagonal arrow; its corner
  // shapes are what cursor themes draw as the diagonal resize arrows.
  unsigned int shape = XC_fleur;
  if (kind == ExtraCursor::ResizeNwSe) shape = XC_bottom_right_corner;
  if (kind == ExtraCursor::ResizeNeSw) shape = XC_bottom_left_corner;
  return XCreateFontCursor(dpy, shape);
}

void set_window_cursor(const NativeWindow& window, NativeCursor cursor) {
  Display* dpy = display_of(window);
  if (!dpy || window.window == 0) return;
  if (cursor == 0)
    XUndefineCursor(dpy, static_cast<::Window>(window.window));
  else
    XDefineCursor(dpy, static_cast<::Window>(window.window), static_cast<Cursor>(cursor));
  XFlush(dpy);
}

void free_cursor(const NativeWindow& window, NativeCursor cursor) {
  Display* dpy = display_of(window);
  if (dpy && cursor != 0) XFreeCursor(dpy, static_cast<Cursor>(cursor));
}

}  // namespace kvx::sys
