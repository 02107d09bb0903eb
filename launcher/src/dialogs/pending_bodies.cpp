// Bodies of the dialogs whose own files have not landed yet: each draws
// nothing and keeps its dialog open, so Escape or a click outside closes it.
// A dialog's file replaces its entry here when it lands.
#include "launcher/src/dialogs/dialogs.hpp"

namespace kvx {

bool draw_settings_dialog(SettingsDialog&, LauncherApp&, std::vector<UiAction>&) {
  return true;
}
bool draw_news_dialog(NewsDialog&, LauncherApp&, std::vector<UiAction>&) {
  return true;
}
bool draw_sets_dialog(SetsDialog&, LauncherApp&, std::vector<UiAction>&) {
  return true;
}
bool draw_gallery_dialog(GalleryDialog&, LauncherApp&, std::vector<UiAction>&) {
  return true;
}
bool draw_document_dialog(DocumentDialog&, LauncherApp&, std::vector<UiAction>&) {
  return true;
}
bool draw_package_dialog(PackageDialog&, LauncherApp&, std::vector<UiAction>&) {
  return true;
}
bool draw_android_dialog(AndroidDialog&, LauncherApp&, std::vector<UiAction>&) {
  return true;
}

}  // namespace kvx
