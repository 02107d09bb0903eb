#include "launcher/src/shell/shell_native.hpp"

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
