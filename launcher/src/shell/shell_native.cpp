// The one file of the launcher that knows the window system: GLFW's native
// handles of a window differ between Windows and X11.
#include "launcher/src/shell/shell_native.hpp"

#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#else
#include <X11/Xlib.h>
#endif

#include <GLFW/glfw3.h>

// GLFW's native access, declared as glfw3native.h declares it; on X11 that
// header would also want the RandR extension's headers, which nothing here
// uses.
extern "C" {
#ifdef _WIN32
HWND glfwGetWin32Window(GLFWwindow* window);
#else
Display* glfwGetX11Display(void);
Window glfwGetX11Window(GLFWwindow* window);
#endif
}

namespace kvx::detail {

sys::NativeWindow native_window_of(GLFWwindow* window) {
  sys::NativeWindow native;
  if (!window) return native;
#ifdef _WIN32
  // The window handle (HWND) alone; there is no connection to name.
  native.window = reinterpret_cast<std::uintptr_t>(glfwGetWin32Window(window));
#else
  native.display = glfwGetX11Display();
  native.window = glfwGetX11Window(window);
#endif
  return native;
}

}  // namespace kvx::detail
