#include "launcher/src/shell/shell_native.hpp"

#ifdef _WIN32

#include <windows.h>

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_WIN32
#include <GLFW/glfw3native.h>

namespace kvx::detail {

// On Windows the OS layer needs only the window's handle.
sys::NativeWindow native_window_of(GLFWwindow* window) {
  sys::NativeWindow native;
  if (!window) return native;
  native.window = reinterpret_cast<std::uint64_t>(glfwGetWin32Window(window));
  return native;
}

}  // namespace kvx::detail

#else

#include <X11/Xlib.h>

#include <GLFW/glfw3.h>

// GLFW's native access for X11, declared as glfw3native.h declares it; that
// header would also want the RandR extension's headers, which nothing here
// uses.
extern "C" {
Display* glfwGetX11Display(void);
Window glfwGetX11Window(GLFWwindow* window);
}

namespace kvx::detail {

sys::NativeWindow native_window_of(GLFWwindow* window) {
  sys::NativeWindow native;
  if (!window) return native;
  native.display = glfwGetX11Display();
  native.window = glfwGetX11Window(window);
  return native;
}

}  // namespace kvx::detail

#endif
