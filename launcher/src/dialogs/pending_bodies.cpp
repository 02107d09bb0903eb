// Bodies of the dialogs whose own files have not landed yet: each draws
// nothing and keeps its dialog open, so Escape or a click outside closes it.
// A dialog's file replaces its entry here when it lands.
#include "launcher/src/dialogs/dialogs.hpp"

namespace kvx {

bool draw_android_dialog(AndroidDialog&, LauncherApp&, std::vector<UiAction>&) {
  return true;
}

}  // namespace kvx
