// What each dialog keeps between frames and the one open dialog of the
// window. The window's state holds the dialog and the controller opens
// dialogs with a fresh state; the dialogs' bodies draw and edit it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "launcher/src/foundation/settings.hpp"
#include "ui/src/pending.hpp"

namespace kvx {

struct PackageDialogState;
struct AndroidDialogState;

struct Dialog;

// What each dialog holds. The dialogs add what they keep between frames;
// the frame itself relies only on the Document's return target and the
// Gallery's previous dialog.
//
// A dialog's own state (its form fields, its running jobs, its choices) is
// the dialog's, not the window's: the frame takes the open dialog out of
// the window and its body edits this state in place, while the window's
// state reaches the body only as const and changes through actions.
struct DetailsDialog {
  std::string app_id{};
};
struct ReleaseNotesDialog {
  std::string app_id{};
};
struct SelectVersionDialog {
  std::string app_id{};
};
struct UninstallDialog {
  std::string app_id{};
};
// The settings dialog's working copy of the settings: every control edits
// it, and only "Save" hands it to the window. It lives as long as the dialog.
struct SettingsForm {
  // The last finished connection test: its message or its error text.
  std::optional<tl::expected<std::string, std::string>> test_result{};
  Settings settings{};
  std::string token_text{};  // the Portainer access token, readable
  std::string time_text{};   // the daily time field
  // The connection test while it runs.
  std::optional<Pending<tl::expected<std::string, std::string>>> test_job{};
  bool daily = false;  // "Daily at" is chosen
  // Why the last "Save" could not keep the access token; the dialog stays
  // open and shows it.
  std::optional<std::string> save_error{};
};
// The daily time shown when none is stored.
inline constexpr std::string_view kDefaultDailyTime = "03:00";

// A fresh form from the window's settings: the token readable (empty when
// the stored one cannot be read), the stored daily time or "03:00", "Daily
// at" chosen exactly when the stored time is a valid daily time.
SettingsForm new_settings_form(const Settings& settings);

struct SettingsDialog {
  SettingsForm form{};
};
struct InstallLauncherDialog {};
struct DocumentDialog {
  std::string title{};
  std::string text{};
  bool markdown = false;
  // The app whose details (or package dialog) show again when this closes.
  std::optional<std::string> return_to{};
  // A plain text's rows as wrapped for `rows_columns` characters: (offset,
  // length) in `text`. Kept so that a long text is wrapped once, not in
  // every frame.
  std::vector<std::pair<size_t, size_t>> rows{};
  size_t rows_columns = 0;
};
// Boxed: the states are large and the open dialog moves every frame. Their
// types (package_state.hpp) are needed only where a state is made or read,
// so the special members are defined where they are complete.
struct PackageDialog {
  std::unique_ptr<PackageDialogState> state{};

  PackageDialog();
  explicit PackageDialog(std::unique_ptr<PackageDialogState> s);
  PackageDialog(PackageDialog&&) noexcept;
  PackageDialog& operator=(PackageDialog&&) noexcept;
  ~PackageDialog();
};
struct AndroidDialog {
  std::unique_ptr<AndroidDialogState> state{};

  AndroidDialog();
  explicit AndroidDialog(std::unique_ptr<AndroidDialogState> s);
  AndroidDialog(AndroidDialog&&) noexcept;
  AndroidDialog& operator=(AndroidDialog&&) noexcept;
  ~AndroidDialog();
};
struct NewsDialog {};
struct SetsDialog {};
struct GalleryDialog {
  std::string app_id{};
  size_t index = 0;
  // The dialog that was open before, shown again when the gallery closes.
  std::unique_ptr<Dialog> previous{};
};

// The one open dialog. Its kind's name is part of its GUI id.
// A number of its own for every dialog opened: the frame draws each opening
// under it, so that scroll positions and measured heights start afresh
// instead of being taken over from the dialog shown before.
std::uint64_t next_dialog_number();

struct Dialog {
  using Kind = std::variant<DetailsDialog, ReleaseNotesDialog, SelectVersionDialog, UninstallDialog,
                            SettingsDialog, InstallLauncherDialog, DocumentDialog, PackageDialog,
                            AndroidDialog, NewsDialog, SetsDialog, GalleryDialog>;
  Kind kind{};
  std::uint64_t opened = next_dialog_number();  // kept by copies: a restored dialog goes on
};

// "details", "release-notes", "select-version", "uninstall", "settings",
// "install-launcher", "document", "package", "android", "news", "sets",
// "gallery".
std::string_view dialog_name(const Dialog& dialog);

}  // namespace kvx
