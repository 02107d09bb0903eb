// The bodies of the window's dialogs, one per kind of `Dialog`. The
// dispatcher (dialog_frame.hpp) calls the body of the open dialog once per
// frame inside the dialog's modal area.
//
// Every body draws its dialog for one frame, reads the window's state, edits
// only its own payload and pushes what the user asked for into `actions`,
// which the window applies after drawing. It answers whether the dialog
// stays open: false closes it (the window then restores what the dialog
// replaced, see frame.hpp).
#pragma once

#include <vector>

#include "core/src/catalog.hpp"
#include "launcher/src/controller/dialog_state.hpp"

namespace kvx {

struct LauncherApp;
struct UiAction;

bool draw_details_dialog(DetailsDialog& dialog, LauncherApp& app, std::vector<UiAction>& actions);
bool draw_release_notes_dialog(ReleaseNotesDialog& dialog, LauncherApp& app,
                               std::vector<UiAction>& actions);
bool draw_select_version_dialog(SelectVersionDialog& dialog, LauncherApp& app,
                                std::vector<UiAction>& actions);
bool draw_uninstall_dialog(UninstallDialog& dialog, LauncherApp& app,
                           std::vector<UiAction>& actions);
bool draw_settings_dialog(SettingsDialog& dialog, LauncherApp& app, std::vector<UiAction>& actions);
bool draw_install_launcher_dialog(InstallLauncherDialog& dialog, LauncherApp& app,
                                  std::vector<UiAction>& actions);
bool draw_document_dialog(DocumentDialog& dialog, LauncherApp& app, std::vector<UiAction>& actions);
bool draw_package_dialog(PackageDialog& dialog, LauncherApp& app, std::vector<UiAction>& actions);
bool draw_android_dialog(AndroidDialog& dialog, LauncherApp& app, std::vector<UiAction>& actions);
bool draw_news_dialog(NewsDialog& dialog, LauncherApp& app, std::vector<UiAction>& actions);
bool draw_sets_dialog(SetsDialog& dialog, LauncherApp& app, std::vector<UiAction>& actions);
bool draw_gallery_dialog(GalleryDialog& dialog, LauncherApp& app, std::vector<UiAction>& actions);

// The strip of an app's screenshot thumbnails that the details dialog
// shows; a click on one pushes OpenGallery.
void screenshots_strip(LauncherApp& app, const AppEntry& entry, std::vector<UiAction>& actions);

}  // namespace kvx
