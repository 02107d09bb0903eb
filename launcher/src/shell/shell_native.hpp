// The window system's own handles of a shell window, for the OS layer's
// window-manager requests. Kept apart from the shell because the window
// system's headers define names (Status, None, Bool) that clash with ours.
#pragma once

#include "sys/src/window_manager.hpp"

struct GLFWwindow;

namespace kvx::detail {

sys::NativeWindow native_window_of(GLFWwindow* window);

}  // namespace kvx::detail
