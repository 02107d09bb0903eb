// The bodies of the window's dialogs, one per kind of `Dialog`. The
// dispatcher (dialog_frame.hpp) calls the body of the open dialog once per
// frame inside the dialog's modal area.
//
// Every body draws its dialog for one frame, reads the window's state (const:
// drawing changes nothing of the window), edits only its own payload, fills
// in the view cache (textures, laid-out texts) where it shows pictures or
// Markdown, and pushes what the user asked for, and what its finished jobs
// report, into `actions`, which the window applies after drawing. It answers whether the dialog
// stays open: false closes it (the window then restores what the dialog
// replaced, see frame.hpp).
#pragma once

#include <vector>

#include "core/src/catalog.hpp"
#include "launcher/src/controller/dialog_state.hpp"

namespace kvx {

struct LauncherApp;
struct UiAction;
struct ViewCache;

bool draw_details_dialog(DetailsDialog& dialog, const LauncherApp& app, ViewCache& cache,
                         std::vector<UiAction>& actions);
bool draw_release_notes_dialog(ReleaseNotesDialog& dialog, const LauncherApp& app,
                               std::vector<UiAction>& actions);
bool draw_select_version_dialog(SelectVersionDialog& dialog, const LauncherApp& app,
                                std::vector<UiAction>& actions);
bool draw_uninstall_dialog(UninstallDialog& dialog, const LauncherApp& app,
                           std::vector<UiAction>& actions);
bool draw_settings_dialog(SettingsDialog& dialog, const LauncherApp& app,
                          std::vector<UiAction>& actions);
bool draw_install_launcher_dialog(InstallLauncherDialog& dialog, const LauncherApp& app,
                                  std::vector<UiAction>& actions);
bool draw_document_dialog(DocumentDialog& dialog, const LauncherApp& app, ViewCache& cache,
                          std::vector<UiAction>& actions);
bool draw_package_dialog(PackageDialog& dialog, const LauncherApp& app, ViewCache& cache,
                         std::vector<UiAction>& actions);
bool draw_android_dialog(AndroidDialog& dialog, const LauncherApp& app, ViewCache& cache,
                         std::vector<UiAction>& actions);
bool draw_news_dialog(NewsDialog& dialog, const LauncherApp& app, ViewCache& cache,
                      std::vector<UiAction>& actions);
bool draw_sets_dialog(SetsDialog& dialog, const LauncherApp& app, std::vector<UiAction>& actions);
bool draw_gallery_dialog(GalleryDialog& dialog, const LauncherApp& app, ViewCache& cache,
                         std::vector<UiAction>& actions);

// The strip of an app's screenshot thumbnails that the details dialog
// shows; a click on one pushes OpenGallery.
void screenshots_strip(const LauncherApp& app, ViewCache& cache, const AppEntry& entry,
                       std::vector<UiAction>& actions);

}  // namespace kvx
