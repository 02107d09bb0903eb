// The window system (GLFW) and the few OpenGL calls of the shell, loaded
// when the window opens: the command line and the notification-area helper
// never open one, and GLFW with Xlib and the libraries they need would
// otherwise be loaded and linked by every start of the program. The shell
// and ImGui's GLFW back end keep calling GLFW as <GLFW/glfw3.h> declares
// it; these definitions pass each call on to the library.
//
// Without the library, glfwInit fails with "cannot load libglfw.so.3: ..."
// through the error callback, as it fails without a display; nothing else
// is called before glfwInit succeeds, and a call that is made anyway does
// nothing and returns 0.
#include <X11/Xlib.h>

#include <GLFW/glfw3.h>

#include <atomic>
#include <string>
#include <type_traits>

#include "sys/src/shared_library.hpp"

// GLFW's native access for X11, declared as glfw3native.h declares it (that
// header would also want the RandR extension's headers).
extern "C" {
// C linkage gives these two the plain symbol names that GLFW's own header would. The definitions
// near the end of the KVX_GLFW list take over that linkage from here, as a later definition keeps
// the linkage of the first declaration.
Display* glfwGetX11Display(void);
// Xlib's Window is an integer id and not a pointer, so without the library the caller gets 0,
// which X11 calls None.
Window glfwGetX11Window(GLFWwindow* window);
}

namespace kvx {
namespace {

// The one library object that the forwarders and the two hand-written functions share. Being a
// function-local static, it is built by whichever call comes first, and the language makes that
// safe when threads race for it. Calling this at program start would undo the late loading.
sys::SharedLibrary& glfw() {
  // The name carries the major version because that is the file a run-time install provides; the
  // bare libglfw.so usually comes with the development package. The 3 has to agree with the
  // glfw3.h whose signatures are used below.
  static sys::SharedLibrary library("libglfw.so.3");
  return library;
}

// The callback the program set, for the failure to load GLFW itself.
std::atomic<GLFWerrorfun> g_error_callback{nullptr};

// What a call returns without the library.
template <typename R>
R nothing() {
  // R{} is zero for numbers and null for pointers: 0.0 for glfwGetTime, a null cursor for
  // glfwCreateStandardCursor. For void the branch is discarded at compile time and the body is
  // empty, which lets the macro write one return statement for both kinds.
  if constexpr (!std::is_void_v<R>) return R{};
}

// An OpenGL function of the current context. The shell calls OpenGL only
// on its UI thread with the window's context current, where GLFW hands out
// the same functions for the whole run.
template <typename F>
F* gl(const char* name) {
  // This goes through the glfwGetProcAddress defined below, so without the library it gives null
  // and KVX_GL skips the call. KVX_GL keeps the first answer in a static, null included, so the
  // first use of each OpenGL function already needs the current context.
  return reinterpret_cast<F*>(glfwGetProcAddress(name));
}

}  // namespace
}  // namespace kvx

// Defines one GLFW function that looks up its namesake on the first call and keeps the pointer in
// its own static, so later calls cost a null test and a jump. decltype(name) takes the type from
// the GLFW header, and #name turns the same token into the symbol to look up. Both params and args
// bring their own parentheses, which keeps their commas from splitting the macro's arguments: for
// glfwGetKey, "forward args" becomes forward(window, key). Returning a void expression is legal
// C++, so void functions need no second macro.
#define KVX_GLFW(ret, name, params, args)                                     \
  ret name params {                                                           \
    static auto* const forward = kvx::glfw().function<decltype(name)>(#name); \
    if (!forward) return kvx::nothing<ret>();                                 \
    return forward args;                                                      \
  }

// Written by hand because the callback must be remembered even when there is no library to hand it
// to: glfwInit reads it back to report that very failure.
GLFWerrorfun glfwSetErrorCallback(GLFWerrorfun callback) {
  // Storing comes before the lookup and swaps in one atomic step. Setting A and then B returns
  // null and then A, and a failed load is reported to B. A null callback is stored too and turns
  // the report off.
  const GLFWerrorfun previous = kvx::g_error_callback.exchange(callback);
  static auto* const forward =
      kvx::glfw().function<decltype(glfwSetErrorCallback)>("glfwSetErrorCallback");
  // GLFW allows this before glfwInit, so errors raised inside the library's own glfwInit reach the
  // callback as well. Its return value is dropped, since the previous callback is already known
  // from the exchange.
  if (forward) forward(callback);
  return previous;
}

// Not made with KVX_GLFW, which would return 0 without a word; here the missing library has to be
// reported first.
int glfwInit() {
  static auto* const forward = kvx::glfw().function<decltype(glfwInit)>("glfwInit");
  if (forward) return forward();
  // With no callback set, the return value is the sole sign of the failure.
  if (const GLFWerrorfun callback = kvx::g_error_callback.load()) {
    // The text lives in this local until the callback returns, so a callback that wants it later
    // must copy it.
    const std::string error = kvx::glfw().error();
    // Called directly, with the code and text arguments GLFW itself would pass, so the program's
    // handler needs no special case for a missing library.
    callback(GLFW_PLATFORM_ERROR, error.c_str());
  }
  // The null pointer stays in the static, so another glfwInit does not look the function up again:
  // it reports once more and fails the same way.
  return GLFW_FALSE;
}

// One line for each remaining GLFW function that is passed on; a newly used one needs its own line
// here, with the signature from the header. Without the library, functions that answer through
// pointers leave them untouched: glfwGetWindowSize writes neither width nor height, so a caller
// that might get that far must set them beforehand. The same holds for glGenTextures and
// glGetIntegerv in the OpenGL list further down, whose macro needs no return value because each
// function there is void.
KVX_GLFW(GLFWcursor*, glfwCreateStandardCursor, (int shape), (shape))
KVX_GLFW(GLFWwindow*, glfwCreateWindow,
         (int width, int height, const char* title, GLFWmonitor* monitor, GLFWwindow* share),
         (width, height, title, monitor, share))
KVX_GLFW(void, glfwDefaultWindowHints, (), ())
KVX_GLFW(void, glfwDestroyCursor, (GLFWcursor * cursor), (cursor))
KVX_GLFW(void, glfwDestroyWindow, (GLFWwindow * window), (window))
KVX_GLFW(void, glfwFocusWindow, (GLFWwindow * window), (window))
KVX_GLFW(const char*, glfwGetClipboardString, (GLFWwindow * window), (window))
KVX_GLFW(void, glfwGetCursorPos, (GLFWwindow * window, double* xpos, double* ypos),
         (window, xpos, ypos))
KVX_GLFW(void, glfwGetFramebufferSize, (GLFWwindow * window, int* width, int* height),
         (window, width, height))
KVX_GLFW(int, glfwGetInputMode, (GLFWwindow * window, int mode), (window, mode))
KVX_GLFW(const float*, glfwGetJoystickAxes, (int jid, int* count), (jid, count))
KVX_GLFW(const unsigned char*, glfwGetJoystickButtons, (int jid, int* count), (jid, count))
KVX_GLFW(int, glfwGetKey, (GLFWwindow * window, int key), (window, key))
KVX_GLFW(void, glfwGetMonitorContentScale, (GLFWmonitor * monitor, float* xscale, float* yscale),
         (monitor, xscale, yscale))
KVX_GLFW(void, glfwGetMonitorWorkarea,
         (GLFWmonitor * monitor, int* xpos, int* ypos, int* width, int* height),
         (monitor, xpos, ypos, width, height))
KVX_GLFW(int, glfwGetMouseButton, (GLFWwindow * window, int button), (window, button))
KVX_GLFW(GLFWmonitor*, glfwGetPrimaryMonitor, (), ())
KVX_GLFW(GLFWglproc, glfwGetProcAddress, (const char* procname), (procname))
KVX_GLFW(double, glfwGetTime, (), ())
KVX_GLFW(const GLFWvidmode*, glfwGetVideoMode, (GLFWmonitor * monitor), (monitor))
KVX_GLFW(int, glfwGetWindowAttrib, (GLFWwindow * window, int attrib), (window, attrib))
KVX_GLFW(void, glfwGetWindowContentScale, (GLFWwindow * window, float* xscale, float* yscale),
         (window, xscale, yscale))
KVX_GLFW(void, glfwGetWindowPos, (GLFWwindow * window, int* xpos, int* ypos), (window, xpos, ypos))
KVX_GLFW(void, glfwGetWindowSize, (GLFWwindow * window, int* width, int* height),
         (window, width, height))
KVX_GLFW(void*, glfwGetWindowUserPointer, (GLFWwindow * window), (window))
KVX_GLFW(void, glfwIconifyWindow, (GLFWwindow * window), (window))
KVX_GLFW(void, glfwMakeContextCurrent, (GLFWwindow * window), (window))
KVX_GLFW(void, glfwMaximizeWindow, (GLFWwindow * window), (window))
KVX_GLFW(void, glfwPollEvents, (), ())
KVX_GLFW(void, glfwPostEmptyEvent, (), ())
KVX_GLFW(void, glfwRestoreWindow, (GLFWwindow * window), (window))
KVX_GLFW(GLFWcharfun, glfwSetCharCallback, (GLFWwindow * window, GLFWcharfun callback),
         (window, callback))
KVX_GLFW(void, glfwSetClipboardString, (GLFWwindow * window, const char* string), (window, string))
KVX_GLFW(void, glfwSetCursor, (GLFWwindow * window, GLFWcursor* cursor), (window, cursor))
KVX_GLFW(GLFWcursorenterfun, glfwSetCursorEnterCallback,
         (GLFWwindow * window, GLFWcursorenterfun callback), (window, callback))
KVX_GLFW(void, glfwSetCursorPos, (GLFWwindow * window, double xpos, double ypos),
         (window, xpos, ypos))
KVX_GLFW(GLFWcursorposfun, glfwSetCursorPosCallback,
         (GLFWwindow * window, GLFWcursorposfun callback), (window, callback))
KVX_GLFW(GLFWframebuffersizefun, glfwSetFramebufferSizeCallback,
         (GLFWwindow * window, GLFWframebuffersizefun callback), (window, callback))
KVX_GLFW(void, glfwSetInputMode, (GLFWwindow * window, int mode, int value), (window, mode, value))
KVX_GLFW(GLFWkeyfun, glfwSetKeyCallback, (GLFWwindow * window, GLFWkeyfun callback),
         (window, callback))
KVX_GLFW(GLFWmonitorfun, glfwSetMonitorCallback, (GLFWmonitorfun callback), (callback))
KVX_GLFW(GLFWmousebuttonfun, glfwSetMouseButtonCallback,
         (GLFWwindow * window, GLFWmousebuttonfun callback), (window, callback))
KVX_GLFW(GLFWscrollfun, glfwSetScrollCallback, (GLFWwindow * window, GLFWscrollfun callback),
         (window, callback))
KVX_GLFW(GLFWwindowclosefun, glfwSetWindowCloseCallback,
         (GLFWwindow * window, GLFWwindowclosefun callback), (window, callback))
KVX_GLFW(GLFWwindowcontentscalefun, glfwSetWindowContentScaleCallback,
         (GLFWwindow * window, GLFWwindowcontentscalefun callback), (window, callback))
KVX_GLFW(GLFWwindowfocusfun, glfwSetWindowFocusCallback,
         (GLFWwindow * window, GLFWwindowfocusfun callback), (window, callback))
KVX_GLFW(void, glfwSetWindowIcon, (GLFWwindow * window, int count, const GLFWimage* images),
         (window, count, images))
KVX_GLFW(GLFWwindowiconifyfun, glfwSetWindowIconifyCallback,
         (GLFWwindow * window, GLFWwindowiconifyfun callback), (window, callback))
KVX_GLFW(GLFWwindowmaximizefun, glfwSetWindowMaximizeCallback,
         (GLFWwindow * window, GLFWwindowmaximizefun callback), (window, callback))
KVX_GLFW(void, glfwSetWindowPos, (GLFWwindow * window, int xpos, int ypos), (window, xpos, ypos))
KVX_GLFW(GLFWwindowrefreshfun, glfwSetWindowRefreshCallback,
         (GLFWwindow * window, GLFWwindowrefreshfun callback), (window, callback))
KVX_GLFW(void, glfwSetWindowShouldClose, (GLFWwindow * window, int value), (window, value))
KVX_GLFW(void, glfwSetWindowSize, (GLFWwindow * window, int width, int height),
         (window, width, height))
KVX_GLFW(GLFWwindowsizefun, glfwSetWindowSizeCallback,
         (GLFWwindow * window, GLFWwindowsizefun callback), (window, callback))
KVX_GLFW(void, glfwSetWindowSizeLimits,
         (GLFWwindow * window, int minwidth, int minheight, int maxwidth, int maxheight),
         (window, minwidth, minheight, maxwidth, maxheight))
KVX_GLFW(void, glfwSetWindowUserPointer, (GLFWwindow * window, void* pointer), (window, pointer))
KVX_GLFW(void, glfwShowWindow, (GLFWwindow * window), (window))
KVX_GLFW(void, glfwSwapBuffers, (GLFWwindow * window), (window))
KVX_GLFW(void, glfwSwapInterval, (int interval), (interval))
KVX_GLFW(void, glfwTerminate, (), ())
KVX_GLFW(void, glfwWaitEvents, (), ())
KVX_GLFW(void, glfwWaitEventsTimeout, (double timeout), (timeout))
KVX_GLFW(void, glfwWindowHint, (int hint, int value), (hint, value))
KVX_GLFW(void, glfwWindowHintString, (int hint, const char* value), (hint, value))
KVX_GLFW(int, glfwWindowShouldClose, (GLFWwindow * window), (window))
KVX_GLFW(Display*, glfwGetX11Display, (), ())
KVX_GLFW(Window, glfwGetX11Window, (GLFWwindow * window), (window))

#define KVX_GL(name, params, args)                               \
  void name params {                                             \
    static auto* const forward = kvx::gl<decltype(name)>(#name); \
    if (forward) forward args;                                   \
  }

KVX_GL(glBindTexture, (GLenum target, GLuint texture), (target, texture))
KVX_GL(glClear, (GLbitfield mask), (mask))
KVX_GL(glClearColor, (GLclampf red, GLclampf green, GLclampf blue, GLclampf alpha),
       (red, green, blue, alpha))
KVX_GL(glDeleteTextures, (GLsizei n, const GLuint* textures), (n, textures))
KVX_GL(glGenTextures, (GLsizei n, GLuint* textures), (n, textures))
KVX_GL(glGetIntegerv, (GLenum pname, GLint* params), (pname, params))
KVX_GL(glPixelStorei, (GLenum pname, GLint param), (pname, param))
KVX_GL(glTexImage2D,
       (GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height,
        GLint border, GLenum format, GLenum type, const GLvoid* pixels),
       (target, level, internalFormat, width, height, border, format, type, pixels))
KVX_GL(glTexParameteri, (GLenum target, GLenum pname, GLint param), (target, pname, param))
KVX_GL(glViewport, (GLint x, GLint y, GLsizei width, GLsizei height), (x, y, width, height))
