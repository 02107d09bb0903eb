// The decisions of the package dialog's section "On your server": the folder
// and Compose project on the user's server, the address of the variant's
// bundle, the env files with the entered values, the warning about a copy
// set up last in another folder, the texts the copy buttons put on the
// clipboard, the ZIP archive of the variant and what a run on this PC gets.
// server_section (package_dialog.hpp) draws them.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/src/error.hpp"
#include "core/src/docker.hpp"
#include "core/src/releases.hpp"
#include "core/src/version.hpp"
#include "launcher/src/controller/package_state.hpp"
#include "launcher/src/foundation/settings.hpp"
#include "launcher/src/repo/pending_jobs.hpp"

namespace kvx {

// The folder on the server: the field trimmed, "~/<app id>" when blank.
std::string server_folder(std::string_view dir, std::string_view app_id);

// Where the server fetches the variant's bundle from:
// "<repository>/apps/<app>/<version>/docker/<variant>.tar.gz"; empty without
// a repository (no worker).
std::string bundle_address(std::string_view repository_base, std::string_view app_id,
                           const Version& version, std::string_view variant_id);

// Each env form's name with its template filled with the entered values.
std::vector<std::pair<std::string, std::string>> rendered_env_files(
    const std::vector<EnvFileForm>& forms);

// The copy set up last in another folder: that folder and the command that
// stops it. None when nothing was saved or the saved folder gives the same
// Compose project as the folder in the field.
struct OlderSetup {
  std::string folder{};
  std::string stop_command{};  // "docker compose -p '<project>' down"
};
std::optional<OlderSetup> older_setup(const PackageLocal* saved, std::string_view project_name,
                                      std::string_view app_id);

// What the setup and update commands are built from. The setup command
// carries each env file's filled-in text (none for an env file the download
// lacks a form for); the update command names the env files only, so the
// files on the server stay as they are.
DockerScriptInput server_script_input(
    const DockerVariant& variant, const std::vector<std::pair<std::string, std::string>>& rendered,
    std::string server_folder, std::string project_name, std::string bundle_url, bool with_texts);

// The clipboard texts. The setup command starts with exactly one blank, so
// that shells that skip such lines keep it (and its passwords) out of their
// history; the update command is only trimmed.
std::string setup_clipboard_text(std::string_view command);
std::string update_clipboard_text(std::string_view command);

// "<app id>-<version>.zip", the name the save dialog suggests.
std::string zip_file_name(std::string_view app_id, const Version& version);

// The archive of the variant: every downloaded file in list order as
// "<app id>/<file name>", an env file with the entered values in place of
// its downloaded text. The writer's error when an entry cannot be added
// (unsafe name, too many or too large files).
Result<std::string> variant_zip_archive(
    std::string_view app_id, const std::vector<DownloadedFile>& files,
    const std::vector<std::pair<std::string, std::string>>& rendered);

// "Save as ZIP…" after the save dialog: builds the archive and writes it to
// `target` in one step, readable by the owner only since its env files may
// hold passwords. Nothing is written when building fails.
Status save_variant_zip(const std::filesystem::path& target, std::string_view app_id,
                        const std::vector<DownloadedFile>& files,
                        const std::vector<std::pair<std::string, std::string>>& rendered);

// The label of the button that runs the variant on this PC: "Update on this
// PC" once its compose file is in the local folder, else "Start on this PC".
std::string_view local_run_label(bool compose_file_exists);

// What a run on this PC gets: the downloaded files written into
// `local_folder` with the entered env files in place of their templates;
// images are pulled first when the compose file was already there.
ComposeRunRequest local_run_request(
    const std::filesystem::path& local_folder, std::string_view app_id,
    const DockerVariant& variant, const std::vector<DownloadedFile>& files,
    const std::vector<std::pair<std::string, std::string>>& rendered, bool compose_file_exists);

}  // namespace kvx
