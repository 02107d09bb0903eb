// The window's single dispatcher. Drawing code never runs a command: every
// button, menu entry, link and dialog pushes a UiAction into the frame's
// action list, and after drawing the frame hands each one, in push order,
// to apply_action. This is the only place where the window's UI reaches the
// worker, the engine, the platform code and the settings file.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/src/catalog.hpp"
#include "core/src/version.hpp"
#include "launcher/src/controller/gui_context.hpp"
#include "launcher/src/controller/launcher_app.hpp"
#include "launcher/src/engine/programs.hpp"
#include "launcher/src/foundation/deeplink.hpp"
#include "launcher/src/foundation/settings.hpp"
#include "ui/src/toast.hpp"

namespace kvx {

// One command; the comment names what pushes it.
struct UiAction {
  struct Install {  // main buttons and menus of app cards and rows
    std::string app_id;
  };
  struct UpdateAll {};  // toolbar
  struct OpenDetails {  // cards, rows and menus
    std::string app_id;
  };
  struct InstallVersion {  // version choice in the dialogs
    std::string app_id;
    std::optional<InstallerFile> installer{};  // none: looked up by version
    Version version{};
    bool is_beta = false;
  };
  struct Launch {  // main button and menu of an installed app
    std::string app_id;
  };
  struct OpenFolder {
    std::string app_id;
  };
  struct Reinstall {
    std::string app_id;
  };
  struct AskUninstall {
    std::string app_id;
  };
  struct Uninstall {  // the uninstall dialog's confirmation
    std::string app_id;
  };
  struct CancelJob {
    std::string app_id;
  };
  struct OpenReleaseNotes {
    std::string app_id;
  };
  struct OpenSelectVersion {
    std::string app_id;
  };
  struct ResumeUpdates {  // menu of a pinned app
    std::string app_id;
  };
  struct HideApp {
    std::string app_id;
  };
  struct OpenUrl {  // web site, source repository, store page
    std::string url;
  };
  struct OpenDocument {
    std::string app_id;
    std::string doc_id;
    bool from_details = false;  // the details dialog shows again after it
  };
  struct CheckForUpdates {};
  struct UpdateLauncher {};   // launcher update banner
  struct InstallLauncher {};  // install-launcher and settings dialogs
  struct ApplySettings {      // settings dialog
    std::unique_ptr<Settings> settings;
  };
  struct OpenSettings {};
  struct OpenPackage {  // Docker, Python and Android apps
    std::string app_id;
  };
  struct OpenNews {};
  struct DismissNews {
    std::string post_id;
  };
  struct OpenSets {};
  struct InstallSet {
    std::string set_id;
  };
  struct OpenGallery {  // screenshots of the details dialog
    std::string app_id;
    size_t index = 0;
  };
  struct ToggleWatch {  // notify controls of apps without a release
    std::string app_id;
  };
  struct ToggleBeta {
    std::string app_id;
  };
  struct CopyDiagnostics {};
  struct SetView {  // toolbar's grid and list buttons; saved
    ViewMode view = ViewMode::Grid;
  };
  struct SetSort {  // toolbar's sort choice; saved
    SortMode sort = SortMode::NameAsc;
  };
  struct OpenLogFolder {};        // settings dialog
  struct DeclineInstallOffer {};  // install-launcher dialog's "Run without installing"
  struct SetSearch {              // toolbar's search field
    std::string text;
  };
  struct SelectGroup {  // navigation row's tabs; the category filter follows
    AppGroup group = AppGroup::Programs;
  };
  struct SelectCategory {  // navigation row's category chips; none: "All"
    std::optional<std::string> category{};
  };
  struct ShowToast {  // what a dialog's command or finished job reports
    ToastKind kind = ToastKind::Info;
    std::string title;
    std::string text;
  };
  struct SavePackage {  // package and Android dialogs: the app's saved choices, whole
    std::string app_id;
    PackageLocal record{};
  };

  // In tag order 0 … 38.
  using Value =
      std::variant<Install, UpdateAll, OpenDetails, InstallVersion, Launch, OpenFolder, Reinstall,
                   AskUninstall, Uninstall, CancelJob, OpenReleaseNotes, OpenSelectVersion,
                   ResumeUpdates, HideApp, OpenUrl, OpenDocument, CheckForUpdates, UpdateLauncher,
                   InstallLauncher, ApplySettings, OpenSettings, OpenPackage, OpenNews, DismissNews,
                   OpenSets, InstallSet, OpenGallery, ToggleWatch, ToggleBeta, CopyDiagnostics,
                   SetView, SetSort, OpenLogFolder, DeclineInstallOffer, SetSearch, SelectGroup,
                   SelectCategory, ShowToast, SavePackage>;
  Value value;
};

// Applies one action to completion.
void apply_action(LauncherApp& app, GuiContext& gui, UiAction action);

// Makes sure an app's release list is loaded or on its way: a loaded list
// stays; a missing or failed one is asked for again (with a worker).
void ensure_releases(LauncherApp& app, std::string_view app_id);

// "Run without installing": the offer to install the launcher is declined
// for good, which the settings remember; a failed save shows the settings'
// Error toast and the choice holds for this run only.
void decline_install_offer(LauncherApp& app);

// The app's saved package record as it becomes: changed to `record` (added
// when there was none), and the settings saved when that changed it.
void save_package_record(LauncherApp& app, const std::string& app_id, PackageLocal record);

// Hands the settings to the background writer; a failed write shows as the
// Error toast "Settings" / "Could not save settings: {}" in a later frame.
// The settings in memory stay as they are either way.
void save_settings_with_toast(LauncherApp& app);
// The window's background writer, made on first use.
BackgroundSaver& saver(LauncherApp& app);

// The report for opening something through the desktop (a link, a folder, a
// file): its failure shows as the Error toast "{} could not be opened",
// filled with `what`, with the reason as its text.
OpenFailed open_failed_toast(LauncherApp& app, const std::string& what);
// Where such failures wait for the next frame, made on first use; for
// openers that outlive a single call, such as the Markdown views' links.
std::shared_ptr<OpenFailures> open_failures(LauncherApp& app);
// Shows the failures reported since the last frame.
void show_open_failures(LauncherApp& app);

// Brings the autostart entry and the notification-area helper in line with
// `start_with_windows`; a failure shows as the Error toast "Autostart" and
// leaves the helper alone.
void apply_startup_switches(LauncherApp& app);

// Opens a kvx:// link in the window; before the first catalog it waits in
// `waiting_link` (replacing an earlier one).
void open_deep_link(LauncherApp& app, GuiContext& gui, DeepLink link);

// The Android dialog for an app of the Android lists, else the package
// dialog of a Docker or Python app; nothing for an unknown id.
void open_package_dialog(LauncherApp& app, std::string_view app_id);

// Whether InstallVersion pins the app: the chosen version differs from the
// release the app is offered for the user's own beta choice.
bool install_version_pins(const AppEntry& app, const Settings& settings, const Version& chosen);

}  // namespace kvx
