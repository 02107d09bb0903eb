/*
 * Supplies what the open dialog needs beyond its plain fields: a number for each opening, a name
 * for each kind, the special members of the two boxed dialogs and the settings form's starting
 * values.
 */
#include "launcher/src/controller/dialog_state.hpp"

#include <atomic>

#include "core/src/clock_time.hpp"
#include "core/src/crypto.hpp"
#include "launcher/src/controller/package_state.hpp"

namespace kvx {

namespace {

// Has one overload for each alternative of Dialog::Kind and no catch-all, so a kind added without
// a name does not compile.
struct DialogNames {
  std::string_view operator()(const DetailsDialog&) const { return "details"; }
  std::string_view operator()(const ReleaseNotesDialog&) const { return "release-notes"; }
  std::string_view operator()(const SelectVersionDialog&) const { return "select-version"; }
  std::string_view operator()(const UninstallDialog&) const { return "uninstall"; }
  std::string_view operator()(const SettingsDialog&) const { return "settings"; }
  std::string_view operator()(const InstallLauncherDialog&) const { return "install-launcher"; }
  std::string_view operator()(const DocumentDialog&) const { return "document"; }
  std::string_view operator()(const PackageDialog&) const { return "package"; }
  std::string_view operator()(const AndroidDialog&) const { return "android"; }
  std::string_view operator()(const NewsDialog&) const { return "news"; }
  std::string_view operator()(const SetsDialog&) const { return "sets"; }
  std::string_view operator()(const GalleryDialog&) const { return "gallery"; }
};

}  // namespace

std::uint64_t next_dialog_number() {
  static std::atomic<std::uint64_t> next{0};
  // The first number is 1. The atomic increment keeps two threads from getting the same one.
  return ++next;
}

std::string_view dialog_name(const Dialog& dialog) {
  return std::visit(DialogNames{}, dialog.kind);
}

// Defaulted here, not in the header, because destroying or replacing the unique_ptr needs the
// complete state type.
PackageDialog::PackageDialog() = default;
PackageDialog::PackageDialog(std::unique_ptr<PackageDialogState> s) : state(std::move(s)) {}
PackageDialog::PackageDialog(PackageDialog&&) noexcept = default;
PackageDialog& PackageDialog::operator=(PackageDialog&&) noexcept = default;
PackageDialog::~PackageDialog() = default;

AndroidDialog::AndroidDialog() = default;
AndroidDialog::AndroidDialog(std::unique_ptr<AndroidDialogState> s) : state(std::move(s)) {}
AndroidDialog::AndroidDialog(AndroidDialog&&) noexcept = default;
AndroidDialog& AndroidDialog::operator=(AndroidDialog&&) noexcept = default;
AndroidDialog::~AndroidDialog() = default;

SettingsForm new_settings_form(const Settings& settings) {
  SettingsForm form;
  form.settings = settings;
  // A stored token that cannot be read becomes an empty field instead of an error.
  form.token_text = unprotect_secret(settings.portainer.api_key).value_or(std::string());
  form.time_text = settings.auto_update_time.value_or(std::string(kDefaultDailyTime));
  // A stored time that does not parse still fills the time field but leaves `daily` off. With none
  // stored the field shows the default time, and `daily` is off as well.
  form.daily = settings.auto_update_time && parse_clock_time(*settings.auto_update_time);
  return form;
}

}  // namespace kvx
