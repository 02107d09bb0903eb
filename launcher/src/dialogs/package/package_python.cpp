// The scrolled body of the package dialog (description, screenshots, then
// the Docker or the Python body, then the documents) and the Python body:
// the pip and pipx commands to copy, "Check this PC" and "Version you use".
#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>

#include "base/src/utf8.hpp"
#include "core/src/catalog_query.hpp"
#include "core/src/i18n.hpp"
#include "core/src/texts.hpp"
#include "launcher/src/dialogs/body_parts.hpp"
#include "launcher/src/dialogs/details_dialog.hpp"
#include "launcher/src/dialogs/dialog_frame.hpp"
#include "launcher/src/dialogs/dialogs.hpp"
#include "launcher/src/dialogs/package/package_common.hpp"
#include "launcher/src/dialogs/package/package_dialog.hpp"
#include "launcher/src/repo/pending_jobs.hpp"
#include "ui/src/fonts.hpp"
#include "ui/src/toast.hpp"
#include "ui/src/widgets.hpp"

namespace kvx {

namespace dp = dialog_parts;

namespace {

// Small controls beside one of the toolkit's 32-point buttons stand centred
// on it.
constexpr float kButtonHeight = 32;
// row_top must be read before the button is drawn, as drawing moves the cursor. A control 16 high
// starts 8 below it; one taller than 32 starts at row_top itself, because the offset is not
// allowed below 0.
void centre_beside_button(float row_top, float height) {
  ImGui::SetCursorPosY(row_top + std::max(0.0f, (kButtonHeight - height) / 2));
}

Color installed_color() {
  return light_dark(rgb(0x219351), SUCCESS);
}

// Dereferences entry.pypi, so it may run only for an entry that has one; package_panel_body checks
// this.
void install_section(const LauncherApp& app, const AppEntry& entry, PackageDialogState& state,
                     std::vector<UiAction>& actions) {
  const Palette& p = palette();
  caption(tr("Install"));
  // Comes before state.release is read, so the notes and commands below follow a change it makes
  // to the state within the same frame.
  offered_versions(app, entry, state);
  if (state.release)
    if (std::optional<std::string> notes = release_notes_text(app, entry.id, *state.release)) {
      ImGui::Dummy(ImVec2(0, 4));
      wrapped_label(*notes, body_font(12.5f), p.body_text);
    }
  ImGui::Dummy(ImVec2(0, 6));
  bool copied = false;
  for (const CopyCommand& c : python_install_commands(entry.pypi->package, state.release)) {
    wrapped_label(c.label, body_font(12.5f), p.muted_text);
    // code_frame also draws the command, so it has to run for each one. A short-circuiting ||
    // would leave out the frames after the one that was clicked.
    copied |= code_frame(c.command, c.key);
  }
  if (copied)
    actions.push_back(UiAction{UiAction::ShowToast{
        ToastKind::Info, entry.name, std::string(tr("The command is in the clipboard."))}});
}

void check_row(const LauncherApp& app, const AppEntry& entry, PackageDialogState& state) {
  // Taken before the click is handled, so the button turns disabled in the following frame.
  const bool running = state.pc_check_job.has_value();
  const float top = ImGui::GetCursorPosY();
  if (button(tr("Check this PC"), ButtonStyle::plain(), !running).clicked) {
    // Drops the previous answer, which would otherwise stand beside the spinner of the new check.
    state.pc_check.reset();
    // The package name is copied into the job because the job can run longer than this frame.
    state.pc_check_job = spawn(app.worker ? app.worker->gui : RepaintRequest{},
                               [name = entry.pypi->package] { return python_package_job(name); });
  }
  // Looks at the state again instead of using running, so the spinner shows in the frame of the
  // click.
  if (state.pc_check_job) {
    ImGui::SameLine();
    centre_beside_button(top, 16);
    dp::spinner_in(16, ACCENT);
  }
  if (!state.pc_check) return;
  ImGui::SameLine();
  centre_beside_button(top, body_font(12.5f).size);
  // The result has three outcomes: the check failed, it found the package, or it ran and found
  // nothing. A found 1.2.3 reads "v1.2.3 is installed" with the method in brackets.
  if (!*state.pc_check)
    dp::label(state.pc_check->error(), body_font(12.5f), error_text_color(), true);
  else if (const std::optional<PythonPackage>& found = **state.pc_check)
    dp::label(tr_fmt("v{} is installed ({})", found->version.to_string(), found->method),
              body_font(12.5f), installed_color());
  else
    dp::label(tr("Not installed on this PC."), body_font(12.5f), palette().muted_text);
}

}  // namespace

std::vector<CopyCommand> python_install_commands(std::string_view package,
                                                 const std::optional<Version>& version) {
  const std::optional<std::string> spec = python_package_spec(package, version);
  // Without a usable package spec there are no commands, and install_section draws none.
  if (!spec) return {};
  // The double quotes keep the spec one word in the shell, so characters such as < or > in it are
  // not taken as redirections. A spec of demo gives: py -m pip install --upgrade "demo".
  const std::string quoted = fmt::format("\"{}\"", *spec);
  // The middle value is the key that tells the copy frames apart. pipx needs --force because it
  // otherwise leaves an installed program as it is.
  return {
      {std::string(tr("With pip on Windows")), "pip-win", "py -m pip install --upgrade " + quoted},
      {std::string(tr("With pip on Linux and macOS")), "pip-unix",
       "python3 -m pip install --upgrade " + quoted},
      {std::string(tr("With pipx (programs with their own environment)")), "pipx",
       "pipx install --force " + quoted},
  };
}

VersionFieldSave version_field_save(std::string_view text) {
  const std::string_view trimmed = trim_unicode(text);
  // An empty field can be saved and clears the recorded version.
  if (trimmed.empty()) return {true, std::nullopt};
  // The parsed version is written out again, so the settings hold its normal form and not the text
  // as typed.
  if (std::optional<Version> version = parse_version_lenient(trimmed))
    return {true, version->to_string()};
  // A text that cannot be read as a version disables the button, which keeps it out of the
  // settings.
  return {false, std::nullopt};
}

void version_you_use_row(const LauncherApp& app, const AppEntry& entry, PackageDialogState& state,
                         std::vector<UiAction>& actions) {
  ImGui::PushID("kvx-version-you-use");
  const float top = ImGui::GetCursorPosY();
  centre_beside_button(top, 24);
  form_label(tr("Version you use"));
  {
    ScopedFont mono(mono_font(12.5f));
    // GetFrameHeight depends on the current font, so it is asked after the monospaced font is set.
    centre_beside_button(top, ImGui::GetFrameHeight());
    dp::text_field("##version", state.version_in_use, 120, "1.2.3");
  }
  ImGui::SameLine();
  // The field was moved down to be centred; the button needs the top of the row again.
  ImGui::SetCursorPosY(top);
  // Evaluated after the field is drawn, so a character typed in this frame already decides whether
  // Save is enabled.
  const VersionFieldSave save = version_field_save(state.version_in_use);
  if (button(tr("Save"), ButtonStyle::plain(), save.enabled).clicked)
    save_package_local(app, actions, entry.id,
                       [&](PackageLocal& local) { local.version = save.version; });
  ImGui::PopID();
}

void apply_pc_check_result(const LauncherApp& app, const AppEntry& entry, PackageDialogState& state,
                           PcCheckResult result, std::vector<UiAction>& actions) {
  state.pc_check = std::move(result);
  // A failed check or a package that was not found leaves the recorded version alone, because the
  // program may be in use on another machine.
  if (!*state.pc_check || !**state.pc_check) return;
  const std::string version = (**state.pc_check)->version.to_string();
  state.version_in_use = version;
  // checks_pc is set together with the version, so it depends on a check that found the package;
  // typing a version by hand does not touch it.
  save_package_local(app, actions, entry.id, [&](PackageLocal& local) {
    local.version = version;
    local.checks_pc = true;
  });
}

void package_panel_body(const LauncherApp& app, ViewCache& cache, const AppEntry& entry,
                        PackageDialogState& state, std::vector<UiAction>& actions) {
  const std::string description = localized_description(entry, is_german());
  if (!description.empty()) wrapped_label(description, body_font(13.5f), palette().body_text);
  if (!entry.screenshots.empty()) {
    ImGui::Dummy(ImVec2(0, 10));
    screenshots_strip(app, cache, entry, actions);
  }
  // Tested before the kind of app: without a channel there is nothing to install, and both bodies
  // are left out. An entry that is neither Docker nor has pypi data shows just the description,
  // the screenshots and the documents.
  if (entry.channels.empty()) {
    ImGui::Dummy(ImVec2(0, 10));
    muted_label(tr("There is no release yet."));
  } else if (entry.kind == AppKind::Docker) {
    package_dialog_body(app, entry, state, actions);
  } else if (entry.pypi) {
    install_section(app, entry, state, actions);
    caption(tr("This PC"));
    check_row(app, entry, state);
    version_you_use_row(app, entry, state, actions);
    muted_label(
        tr("Used elsewhere (e.g. on a server)? Enter the version you run – the launcher shows "
           "when an update is available."));
  }
  documents_section(entry, actions);
}

}  // namespace kvx
