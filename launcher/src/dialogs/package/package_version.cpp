// "Version in use", the last section of the Docker body: the address of the
// user's server with its version check, and the version typed by hand.
#include <utility>

#include <imgui.h>

#include "base/src/utf8.hpp"
#include "core/src/texts.hpp"
#include "launcher/src/dialogs/body_parts.hpp"
#include "launcher/src/dialogs/package/package_common.hpp"
#include "launcher/src/dialogs/package/package_dialog.hpp"
#include "launcher/src/repo/pending_jobs.hpp"
#include "ui/src/fonts.hpp"
#include "ui/src/widgets.hpp"

namespace kvx {

namespace dp = dialog_parts;

namespace {

// Draws the address field, the self-signed option and the button that starts the check. The job is
// kept in state.version_check_job, and while one is held the button stays disabled, so a second
// check cannot start over the first. Its outcome is taken up by apply_server_check_result.
void server_check_rows(const LauncherApp& app, const VersionCheck& check,
                       PackageDialogState& state) {
  ImGui::PushID("kvx-server-check");
  form_label(tr("Address of your server"));
  {
    ScopedFont mono(mono_font(12.5f));
    dp::text_field("##address", state.server_url, 260, "https://server.example:8443");
  }
  under_field_indent();
  ImGui::Checkbox(tr("Allow a self-signed certificate").data(), &state.insecure);

  const bool running = state.version_check_job.has_value();
  // A field holding nothing but blanks trims to an empty address, which keeps the button disabled.
  const std::string address(trim_unicode(state.server_url));
  under_field_indent();
  const float top = ImGui::GetCursorPosY();
  if (button(tr("Check"), ButtonStyle::plain(), !running && !address.empty()).clicked) {
    state.check_error.reset();
    // The job gets its own copies of the check, the trimmed address and the certificate choice, so
    // typing in the field while it runs does not change what is being checked.
    state.version_check_job = spawn(app.worker ? app.worker->gui : RepaintRequest{},
                                    [check, start = ServerCheckStart{address, state.insecure}] {
                                      return server_check_job(check, start);
                                    });
  }
  if (running) {
    ImGui::SameLine();
    ImGui::SetCursorPosY(top + 8);  // centred on the 32-point button
    dp::spinner_in(16, ACCENT);
  }
  if (state.check_error) error_label(*state.check_error);
  ImGui::PopID();
}

}  // namespace

void version_in_use_section(const LauncherApp& app, const AppEntry& entry,
                            PackageDialogState& state, std::vector<UiAction>& actions) {
  caption(tr("Version in use"));
  // An entry without a version check gets no server rows and is left with the version typed by
  // hand.
  if (entry.version_check) server_check_rows(app, *entry.version_check, state);
  version_you_use_row(app, entry, state, actions);
  muted_label(
      tr("The launcher compares it with new releases and shows when an update is available."));
}

void apply_server_check_result(const LauncherApp& app, const AppEntry& entry,
                               PackageDialogState& state, ServerCheckResult result,
                               std::vector<UiAction>& actions) {
  // The result brings back the address and option it was started with. Those are what gets saved,
  // since the field may have been edited in the meantime.
  const ServerCheckStart& start = result.first;
  auto& found = result.second;
  if (!found) {
    // A failed check leaves the version in use and the saved values as they were and sets the
    // error text alone.
    state.check_error = std::move(found.error());
    return;
  }
  const std::string version = found->to_string();
  state.check_error.reset();
  state.version_in_use = version;
  save_package_local(app, actions, entry.id, [&](PackageLocal& local) {
    local.server_url = start.server_url;
    local.insecure = start.insecure;
    local.version = version;
  });
}

}  // namespace kvx
