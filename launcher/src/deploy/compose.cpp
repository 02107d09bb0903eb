#include "launcher/src/deploy/compose.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "base/src/files.hpp"
#include "base/src/path_text.hpp"
#include "base/src/utf8.hpp"
#include "core/src/paths_check.hpp"
#include "core/src/texts.hpp"
#include "launcher/src/engine/engine.hpp"
#include "sys/src/launch.hpp"

namespace kvx {

namespace fs = std::filesystem;

namespace {

// Rendered env files hold the passwords the user entered: only the user may
// read them. Downloaded files keep the usual permissions.
constexpr unsigned kReplacementMode = 0600;
constexpr unsigned kFileMode = 0666;

// Writes one file of the variant below the project folder. The path is
// checked to stay inside the folder, and no symbolic link below the folder
// is followed, so neither a crafted path nor a link left in the folder can
// make the runner write anywhere else.
Status write_project_file(const fs::path& folder, const ComposeFile& file,
                          const std::map<std::string, std::string>& replacements) {
  const auto& [relative, own_text] = file;
  KVX_TRY(validate_relative_path(relative));
  const fs::path full = join_relative_path(folder, relative);

  const size_t slash = relative.rfind('/');
  const std::string_view path(relative);
  const std::string_view parent = slash == std::string::npos ? "" : path.substr(0, slash);
  const std::string_view name = slash == std::string::npos ? path : path.substr(slash + 1);
  OpenFolder open_parent = KVX_TRY(open_folder_beneath(folder, parent));

  auto replacement = replacements.find(relative);
  bool replaced = replacement != replacements.end();
  const std::string& text = replaced ? replacement->second : own_text;
  auto written = write_file_in(open_parent, name, text, replaced ? kReplacementMode : kFileMode);
  // The atomic write names its temporary file; the user needs the target
  // and the system's reason only.
  if (!written)
    return fail(
        written.error().root_cause().context(fmt::format("cannot write {}", path_to_utf8(full))));
  return {};
}

// The compose files the project's containers were created from, one label
// per container. Docker that cannot be asked lists nothing: the run then
// starts without taking anything down.
std::vector<std::string> container_config_files(const fs::path& folder,
                                                std::string_view project_name) {
  auto run = sys::run_in_folder(
      "docker",
      {"ps", "-a", "--filter", fmt::format("label=com.docker.compose.project={}", project_name),
       "--format", "{{.Label \"com.docker.compose.project.config_files\"}}"},
      folder);
  if (!run || run->exit_code != 0) return {};

  std::string text = lossy_utf8(run->out);
  std::vector<std::string> labels;
  for (std::string_view line : split_lines(text))
    if (std::string_view label = trim_unicode(line); !label.empty()) labels.emplace_back(label);
  return labels;
}

}  // namespace

std::string comparable_path(std::string_view path) {
  std::string out = ascii_lower(trim_unicode(path));
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

Result<std::string> compose_run(const fs::path& project_folder,
                                const std::vector<ComposeFile>& files,
                                const std::map<std::string, std::string>& replacements,
                                std::string_view project_name, std::string_view compose_file,
                                bool pull) {
  std::error_code ec;
  fs::create_directories(project_folder, ec);
  if (ec)
    return fail(
        os_error(fmt::format("cannot create {}", path_to_utf8(project_folder)), ec.value()));

  for (const auto& file : files) KVX_TRY(write_project_file(project_folder, file, replacements));

  const std::string project(project_name);
  const std::string compose(compose_file);
  if (pull) KVX_TRY(run_docker(project_folder, {"compose", "-p", project, "-f", compose, "pull"}));

  // A container made from another compose file belongs to another variant
  // of the app; Compose would otherwise leave it running beside this one.
  const std::string own =
      comparable_path(lossy_utf8(path_to_utf8(join_relative_path(project_folder, compose_file))));
  auto labels = container_config_files(project_folder, project_name);
  bool other_variant = std::any_of(labels.begin(), labels.end(), [&](const std::string& label) {
    return comparable_path(label) != own;
  });
  if (other_variant)
    KVX_TRY(run_docker(project_folder, {"compose", "-p", project, "down", "--remove-orphans"}));

  KVX_TRY(run_docker(project_folder,
                     {"compose", "-p", project, "-f", compose, "up", "-d", "--remove-orphans"}));
  return tr_fmt("Started in {}", path_to_utf8(project_folder));
}

}  // namespace kvx
