// The package dialog's section "On your server": copy the setup or update
// command, save the variant as a ZIP archive, or run it on this PC.
#include "launcher/src/dialogs/package/package_server.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include <imgui.h>

#include "base/src/files.hpp"
#include "base/src/path_text.hpp"
#include "base/src/strings.hpp"
#include "base/src/utf8.hpp"
#include "core/src/i18n.hpp"
#include "core/src/paths_check.hpp"
#include "core/src/texts.hpp"
#include "core/src/zip_writer.hpp"
#include "launcher/src/controller/events.hpp"
#include "launcher/src/dialogs/body_parts.hpp"
#include "launcher/src/dialogs/package/package_common.hpp"
#include "launcher/src/dialogs/package/package_dialog.hpp"
#include "launcher/src/foundation/paths.hpp"
#include "launcher/src/net/repo.hpp"
#include "launcher/src/views/placed_buttons.hpp"
#include "sys/src/dialogs.hpp"
#include "ui/src/fonts.hpp"
#include "ui/src/theme.hpp"
#include "ui/src/widgets.hpp"

namespace kvx {

namespace fs = std::filesystem;
namespace dp = dialog_parts;

namespace {

// Turns the dialog's folder, variant and env forms into four outcomes: a setup command, an update
// command, a ZIP archive or a run on this PC. server_section derives the folder, project name and
// bundle address from the state in each frame and builds the larger inputs on a click. The
// finished env files travel as pairs of name and text, and the name decides which downloaded file
// a text replaces. The two commands go to the clipboard, the ZIP is written at once, and the local
// run is a background job whose result apply_compose_result records.
const std::string* rendered_text(const std::vector<std::pair<std::string, std::string>>& rendered,
                                 std::string_view name) {
  for (const auto& [file, text] : rendered)
    if (file == name) return &text;
  return nullptr;
}

bool any_secret(const std::vector<EnvFileForm>& forms) {
  // Rows already built are recognised by having one help entry more than there are variables: 3
  // variables need 4. Rows not filled yet have 0 entries and fail even for a form without
  // variables (0 against 1), so they are computed here for the answer.
  for (const EnvFileForm& form : forms)
    if (form.rows.help_lines_before.size() == form.variables.size() + 1
            ? form.rows.any_secret
            : env_form_rows(form.variables).any_secret)
      return true;
  return false;
}

bool file_exists(const fs::path& path) {
  // With the error code exists() does not throw; a path that cannot be examined counts as absent.
  std::error_code ec;
  return fs::exists(path, ec);
}

}  // namespace

// ---- Decisions ------------------------------------------------------------------

std::string server_folder(std::string_view dir, std::string_view app_id) {
  std::string folder = trimmed(dir);
  // An empty or blank field means a folder named after the app in the home folder: "demo" gives
  // "~/demo".
  if (folder.empty()) folder = "~/" + std::string(app_id);
  return folder;
}

std::string bundle_address(std::string_view repository_base, std::string_view app_id,
                           const Version& version, std::string_view variant_id) {
  // An empty address means that there is no bundle to point to; server_section passes on the same
  // empty text when the repository or the release is missing.
  if (repository_base.empty()) return {};
  std::string base(without_trailing_slashes(repository_base));
  std::string path =
      fill_placeholders("apps/{}/{}/docker/{}.tar.gz", app_id, version.to_string(), variant_id);
  // Together with the trimmed base this leaves one slash at the joint: a base "B/" with demo,
  // 1.2.0 and full gives "B/apps/demo/1.2.0/docker/full.tar.gz".
  const size_t start = path.find_first_not_of('/');
  path.erase(0, start == std::string::npos ? path.size() : start);
  return base + "/" + path;
}

std::vector<std::pair<std::string, std::string>> rendered_env_files(
    const std::vector<EnvFileForm>& forms) {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(forms.size());
  // The form's name is kept as the key by which rendered_text finds the text later.
  for (const EnvFileForm& form : forms)
    out.emplace_back(form.name, render_env_file(form.template_text, form.values));
  return out;
}

std::optional<OlderSetup> older_setup(const PackageLocal* saved, std::string_view project_name,
                                      std::string_view app_id) {
  if (!saved) return std::nullopt;
  std::string folder = trimmed(saved->dir);
  // A record without a folder cannot tell where the app was set up, so there is nothing to warn
  // about.
  if (folder.empty()) return std::nullopt;
  const std::string older_project = compose_project_name(folder, app_id);
  // Compares project names and not folders, because Compose tells installations apart by project.
  // Both names come from compose_project_name with the same app id, so two spellings that lead to
  // one project raise no warning.
  if (older_project == project_name) return std::nullopt;
  // The folder can be moved here because the project name was already derived from it. The name is
  // quoted for the shell, as the user pastes the line into a terminal.
  return OlderSetup{std::move(folder),
                    fill_placeholders("docker compose -p {} down", shell_quote(older_project))};
}

DockerScriptInput server_script_input(
    const DockerVariant& variant, const std::vector<std::pair<std::string, std::string>>& rendered,
    std::string server_folder, std::string project_name, std::string bundle_url, bool with_texts) {
  DockerScriptInput input;
  for (const std::string& name : variant.env_files) {
    EnvFileInput file{name, std::nullopt};
    // With with_texts false the content stays empty, so an update command cannot carry the entered
    // values. A name without a rendered text stays empty as well.
    if (with_texts)
      if (const std::string* text = rendered_text(rendered, name)) file.content = *text;
    input.env_files.push_back(std::move(file));
  }
  input.folder = std::move(server_folder);
  input.project = std::move(project_name);
  input.bundle_url = std::move(bundle_url);
  input.bundle_sha256 = variant.bundle.sha256;
  input.compose_file = variant.compose;
  return input;
}

std::string setup_clipboard_text(std::string_view command) {
  // Shells set up to ignore lines with a leading space keep this command, which can hold
  // passwords, out of their history. Trimming first makes it exactly one space.
  return " " + trimmed(command);
}

std::string update_clipboard_text(std::string_view command) {
  // No leading space is needed here: the update command is built without the texts of the env
  // files.
  return trimmed(command);
}

std::string zip_file_name(std::string_view app_id, const Version& version) {
  return fill_placeholders("{}-{}.zip", app_id, version.to_string());
}

Result<std::string> variant_zip_archive(
    std::string_view app_id, const std::vector<DownloadedFile>& files,
    const std::vector<std::pair<std::string, std::string>>& rendered) {
  ZipWriter writer;
  for (const DownloadedFile& file : files) {
    // An env file goes into the archive with the entered values in place of the downloaded
    // template. A rendered text whose name is not among the downloaded files is not added.
    const std::string* text = rendered_text(rendered, file.name);
    // The app id as the top folder keeps the files together when unpacked, for example
    // "demo/compose.yml". The first entry that fails ends the function with its error.
    KVX_TRY(zip_add_entry(writer, fill_placeholders("{}/{}", app_id, file.name),
                          text ? std::string_view(*text) : std::string_view(file.bytes)));
  }
  return zip_finish(std::move(writer));
}

Status save_variant_zip(const fs::path& target, std::string_view app_id,
                        const std::vector<DownloadedFile>& files,
                        const std::vector<std::pair<std::string, std::string>>& rendered) {
  // The archive is complete in memory before the target is touched, so an error while building it
  // leaves an existing file as it was.
  const std::string archive = KVX_TRY(variant_zip_archive(app_id, files, rendered));
  // Mode 0600 lets only the owner read the file on Unix, since the env files inside can hold
  // passwords.
  return write_file_atomic(target, archive, 0600);
}

std::string_view local_run_label(bool compose_file_exists) {
  return compose_file_exists ? tr("Update on this PC") : tr("Start on this PC");
}

ComposeRunRequest local_run_request(
    const fs::path& local_folder, std::string_view app_id, const DockerVariant& variant,
    const std::vector<DownloadedFile>& files,
    const std::vector<std::pair<std::string, std::string>>& rendered, bool compose_file_exists) {
  ComposeRunRequest request;
  request.project_folder = local_folder;
  // The downloaded contents go in unchanged; the finished env files are handed over separately as
  // replacements under the same names.
  for (const DownloadedFile& file : files) request.files.emplace_back(file.name, file.bytes);
  for (const auto& [name, text] : rendered) request.replacements.emplace(name, text);
  // Derived from the folder on this PC and not from the server folder typed in the dialog, so the
  // local run has a project name of its own.
  request.project_name = compose_project_name(path_to_utf8(local_folder), app_id);
  request.compose_file = variant.compose;
  // An existing compose file means an earlier setup, and then new images are pulled. This is the
  // same condition that makes the button say "Update".
  request.pull = compose_file_exists;
  return request;
}

// ---- The section -----------------------------------------------------------------

namespace {

void save_zip(const AppEntry& entry, const PackageDialogState& state,
              const std::vector<DownloadedFile>& files,
              const std::vector<std::pair<std::string, std::string>>& rendered,
              std::vector<UiAction>& actions) {
  // Without a chosen release the suggested name uses a default version; it is a suggestion that
  // the user can change.
  const std::optional<sys::SaveTarget> target =
      sys::ask_save_path(zip_file_name(entry.id, state.release.value_or(Version{})), "ZIP", "zip");
  // A cancelled dialog is no failure and shows no message.
  if (!target) return;
  if (Status saved = save_variant_zip(target->path, entry.id, files, rendered); !saved) {
    actions.push_back(UiAction{UiAction::ShowToast{ToastKind::Error, std::string(tr("Save as ZIP")),
                                                   saved.error().chain_text()}});
    return;
  }
  actions.push_back(UiAction{UiAction::ShowToast{
      ToastKind::Success, entry.name, tr_fmt("Saved to {}", path_to_utf8(target->path))}});
}

}  // namespace

void server_section(const LauncherApp& app, const AppEntry& entry, PackageDialogState& state,
                    const DockerVariant& variant, std::vector<UiAction>& actions) {
  // Read before the buttons, so the spinner starts in the frame after the click.
  const bool run_running = state.compose_job.has_value();
  static const std::vector<DownloadedFile> kNoFiles;
  const std::vector<DownloadedFile>& files = state.files && *state.files ? **state.files : kNoFiles;

  // Uses the text as it was before the field below is drawn; an edit changes the folder and
  // project from the next frame on.
  const std::string folder = server_folder(state.dir, entry.id);
  const std::string project = compose_project_name(folder, entry.id);
  const std::string bundle =
      app.worker && app.worker->repo && state.release
          ? bundle_address(app.worker->repo->base, entry.id, *state.release, variant.id)
          : std::string();
  // The finished env files are made only when a command needs them: a long
  // template would cost every frame as much as rendering it.
  const auto rendered = [&] { return rendered_env_files(state.env_files); };
  const fs::path local_folder = docker_folder(app.paths.dir, entry.id);
  // Looked up again in each frame, so the label changes from "Start" to "Update" once the compose
  // file is there.
  const bool compose_exists = file_exists(join_relative_path(local_folder, variant.compose));

  caption(tr("On your server"));
  muted_label(
      tr("Docker often runs on another machine (a server or NAS). Run the command in a terminal "
         "there – it needs docker compose and curl or wget."));
  ImGui::Dummy(ImVec2(0, 6));
  form_label(tr("Folder on the server"));
  {
    ScopedFont mono(mono_font(12.5f));
    dp::text_field("##kvx-pkg-dir", state.dir, 260);
  }

  const auto saved = app.settings.packages.find(entry.id);
  // Compares the last saved folder with the current one. With "~/old" saved and "~/new" typed, the
  // stop command names the old project; copying a command saves the new folder, and the warning
  // goes away.
  if (auto older = older_setup(saved == app.settings.packages.end() ? nullptr : &saved->second,
                               project, entry.id)) {
    warning_label(tr_fmt(
        "Set up last in {}. If it still runs there, stop it first – otherwise the app runs twice:",
        older->folder));
    if (code_frame(older->stop_command, "stop-old"))
      actions.push_back(UiAction{UiAction::ShowToast{
          ToastKind::Info, entry.name, std::string(tr("The command is in the clipboard."))}});
  }

  ImGui::Dummy(ImVec2(0, 6));
  // Set by either copy button, so that the saving and the message below are written once for both.
  std::optional<std::string_view> copied;
  dp::WrapRow row;
  const std::string_view setup_label = tr("Copy setup command");
  // WrapRow needs the width before the button is drawn to decide whether it still fits on the
  // line; each control in this row announces itself this way.
  row.next(button_size(setup_label).x);
  if (button(setup_label, ButtonStyle::solid(ACCENT)).clicked) {
    // Passes true, so this command includes the finished env files and can set up an empty folder.
    const std::string command = docker_setup_command(
        server_script_input(variant, rendered(), folder, project, bundle, true));
    ImGui::SetClipboardText(setup_clipboard_text(command).c_str());
    copied = tr("The setup command is in the clipboard.");
  }
  const std::string_view update_label = tr("Copy update command");
  row.next(button_size(update_label).x);
  const Response update = button(update_label, ButtonStyle::plain());
  tooltip(update, tr("Downloads the new files and restarts – your settings stay."));
  if (update.clicked) {
    const std::string command = docker_update_command(
        server_script_input(variant, rendered(), folder, project, bundle, false));
    ImGui::SetClipboardText(update_clipboard_text(command).c_str());
    copied = tr("The update command is in the clipboard.");
  }
  const std::string_view zip_label = tr("Save as ZIP…");
  row.next(button_size(zip_label).x);
  if (button(zip_label, ButtonStyle::plain()).clicked)
    save_zip(entry, state, files, rendered(), actions);
  // docker_available can also be unset. Comparing with true hides the button both while the answer
  // is unknown and when Docker is absent.
  if (state.docker_available == true) {
    const std::string_view run_label = local_run_label(compose_exists);
    row.next(button_size(run_label).x);
    const Response run = button(run_label, ButtonStyle::plain(), !state.compose_job);
    tooltip(run, path_to_utf8(local_folder));
    // Tests the job again so that a click cannot start a second run beside the first.
    if (run.clicked && !state.compose_job) {
      // The job gets its own request, because files and forms in the dialog can change while it
      // runs. start keeps the variant and release of this moment for the record, and mutable
      // allows the request to be moved out.
      state.compose_job = spawn(app.worker ? app.worker->gui : RepaintRequest{},
                                [request = local_run_request(local_folder, entry.id, variant, files,
                                                             rendered(), compose_exists),
                                 start = ComposeRunStart{variant.id, state.release}]() mutable {
                                  return compose_run_job(std::move(request), start);
                                });
    }
  }
  if (run_running) {
    row.next(16);
    dp::spinner_in(16, ACCENT);
  }

  if (copied) {
    // Copying is taken as the sign that the folder is in use. The typed text is saved and not the
    // default, so an empty field stays empty and older_setup later ignores it.
    save_package_local(app, actions, entry.id, [&](PackageLocal& record) {
      record.dir = trimmed(state.dir);
      record.variant = state.variant;
    });
    actions.push_back(
        UiAction{UiAction::ShowToast{ToastKind::Info, entry.name, std::string(*copied)}});
  }
  if (any_secret(state.env_files))
    muted_label(tr("The setup command contains your passwords – run it only on your server."));
}

void apply_compose_result(const LauncherApp& app, const AppEntry& entry, PackageDialogState& state,
                          ComposeResult result, std::vector<UiAction>& actions) {
  const ComposeRunStart& start = result.first;
  auto& outcome = result.second;
  // On failure the record keeps its previous variant and version, as the new ones are not known to
  // run.
  if (!outcome) {
    actions.push_back(UiAction{
        UiAction::ShowToast{ToastKind::Error, tr_fmt("{} failed", entry.name), outcome.error()}});
    return;
  }
  // Saves what the run was started with and not what the dialog shows now. If no release was
  // chosen, the old version stays in the record.
  save_package_local(app, actions, entry.id, [&](PackageLocal& record) {
    record.variant = start.variant_id;
    if (start.release) record.version = start.release->to_string();
  });
  // The save above is still an action in the list, so the record is read with that list to fill
  // the version field. A record without a version empties the field.
  state.version_in_use = package_record_now(app, actions, entry.id).version.value_or(std::string());
  actions.push_back(
      UiAction{UiAction::ShowToast{ToastKind::Success, entry.name, std::move(*outcome)}});
}

}  // namespace kvx
