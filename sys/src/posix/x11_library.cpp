// Xlib, loaded when the window first makes an X call of its own (its
// window system loads Xlib with the window, so the library is in the
// process by then): the command line never makes one, and Xlib with the
// libraries it needs would otherwise be loaded and linked by every start
// of the program. The window manager's requests and the window's cursors
// keep calling Xlib as <X11/Xlib.h> declares it; these definitions pass
// each call on to the library. Without the library a call does nothing and
// returns 0.
#include <X11/Xlib.h>

#include "sys/src/shared_library.hpp"

namespace kvx::sys {
namespace {

SharedLibrary& xlib() {
  static SharedLibrary library("libX11.so.6");
  return library;
}

template <typename R>
R nothing() {
  return R{};
}

}  // namespace
}  // namespace kvx::sys

#define KVX_XLIB(ret, name, params, args)                                          \
  ret name params {                                                                \
    static auto* const forward = kvx::sys::xlib().function<decltype(name)>(#name); \
    if (!forward) return kvx::sys::nothing<ret>();                                 \
    return forward args;                                                           \
  }

KVX_XLIB(Cursor, XCreateFontCursor, (Display * display, unsigned int shape), (display, shape))
KVX_XLIB(int, XDefineCursor, (Display * display, Window window, Cursor cursor),
         (display, window, cursor))
KVX_XLIB(int, XFlush, (Display * display), (display))
KVX_XLIB(int, XFree, (void* data), (data))
KVX_XLIB(int, XFreeCursor, (Display * display, Cursor cursor), (display, cursor))
KVX_XLIB(int, XGetWindowProperty,
         (Display * display, Window window, Atom property, long offset, long length, Bool remove,
          Atom type, Atom* actual_type, int* actual_format, unsigned long* count,
          unsigned long* after, unsigned char** data),
         (display, window, property, offset, length, remove, type, actual_type, actual_format,
          count, after, data))
KVX_XLIB(Atom, XInternAtom, (Display * display, const char* name, Bool only_if_exists),
         (display, name, only_if_exists))
KVX_XLIB(Status, XSendEvent,
         (Display * display, Window window, Bool propagate, long mask, XEvent* event),
         (display, window, propagate, mask, event))
KVX_XLIB(XErrorHandler, XSetErrorHandler, (XErrorHandler handler), (handler))
KVX_XLIB(int, XSync, (Display * display, Bool discard), (display, discard))
KVX_XLIB(int, XUndefineCursor, (Display * display, Window window), (display, window))
KVX_XLIB(int, XUngrabPointer, (Display * display, Time time), (display, time))
