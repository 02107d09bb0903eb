// The Compose project name, the setup and update scripts, and the two small
// readers of a Compose file.
#include <algorithm>

#include <fmt/format.h>

#include "base/src/strings.hpp"
#include "base/src/utf8.hpp"
#include "core/src/docker.hpp"
#include "core/src/docker_text.hpp"

namespace kvx {

using docker_text::indentation;
using docker_text::starts_with;
using docker_text::trim_end;

namespace {

// The bundle is always saved under this name in the project folder.
constexpr std::string_view kBundle = "kvx-bundle.tar.gz";

constexpr size_t kUnset = static_cast<size_t>(-1);

bool is_blank(std::string_view s) {
  return trim_unicode(s).empty();
}

// ---- Script pieces ------------------------------------------------------

void add_fetch_pieces(std::vector<std::string>& out, const DockerScriptInput& in) {
  std::string folder = shell_quote(in.folder);
  std::string url = shell_quote(in.bundle_url);
  std::string bundle(kBundle);
  out.push_back("mkdir -p " + folder);
  out.push_back("cd " + folder);
  out.push_back("curl -fsSL -o " + bundle + " " + url + " || wget -qO " + bundle + " " + url);
  // The digest is hexadecimal, so quoting it with the bundle name gives the
  // plain 'digest  name' line that sha256sum reads; quoting still keeps a
  // damaged digest from ever reaching the shell as code.
  out.push_back("echo " + shell_quote(in.bundle_sha256 + "  " + bundle) + " | sha256sum -c -");
  out.push_back("tar xzf " + bundle);
  out.push_back("rm " + bundle);
}

std::string keep_or_create_piece(std::string_view name) {
  std::string q = shell_quote(name);
  return "[ -f " + q + " ] || cp " + shell_quote(std::string(name) + ".example") + " " + q;
}

// The first of KVX_ENV, KVX_ENV_, KVX_ENV__, ... that is no line of the
// content, so the content can never end the here-document early.
std::string heredoc_terminator(std::string_view content) {
  std::vector<std::string_view> lines = split_lines(content);
  std::string terminator = "KVX_ENV";
  while (std::find(lines.begin(), lines.end(), terminator) != lines.end()) terminator += '_';
  return terminator;
}

std::string write_env_piece(std::string_view name, std::string_view content) {
  while (!content.empty() && content.back() == '\n') content.remove_suffix(1);
  std::string q = shell_quote(name);
  std::string terminator = heredoc_terminator(content);
  // The file holds the user's passwords: it is made afresh under a umask that
  // leaves it readable by the owner only (an old file keeps its mode when it
  // is only truncated). The quoted terminator keeps the shell from expanding
  // anything in the content.
  std::string piece = "(umask 077 && rm -f " + q + " && cat > " + q + " <<'" + terminator + "'\n";
  if (!content.empty()) piece.append(content).append("\n");
  piece += terminator + "\n)";
  return piece;
}

std::string compose_base(const DockerScriptInput& in) {
  return "docker compose -p " + shell_quote(in.project) + " -f " + shell_quote(in.compose_file);
}

// Takes the project down when any of its containers was started from a
// Compose file other than this folder's, so it can be started from here.
std::string stop_elsewhere_piece(const DockerScriptInput& in) {
  return "if docker ps -a --filter " +
         shell_quote("label=com.docker.compose.project=" + in.project) + " --format " +
         shell_quote("{{.Label \"com.docker.compose.project.config_files\"}}") +
         " | grep -qvxF \"$PWD\"/" + shell_quote(in.compose_file) + "; then docker compose -p " +
         shell_quote(in.project) + " down --remove-orphans; fi";
}

// Runs the whole script in a subshell that stops at the first failing
// command and leaves the user's shell where it was.
std::string wrap_script(const std::vector<std::string>& pieces) {
  return "(\nset -e\n" + fmt::to_string(fmt::join(pieces, "\n")) + "\n)\n";
}

// ---- Compose files ------------------------------------------------------

// The lines of a Compose file without comment lines and trailing comments.
std::vector<std::string_view> clean_compose_lines(std::string_view text) {
  std::vector<std::string_view> kept;
  for (std::string_view line : split_lines(text)) {
    std::string_view content = trim_unicode(line);
    if (!content.empty() && content.front() == '#') continue;
    kept.push_back(line.substr(0, line.find(" #")));
  }
  return kept;
}

bool is_mentioned(std::string_view text, std::string_view path) {
  if (text.find(path) != std::string_view::npos) return true;
  size_t slash = path.find('/');
  if (slash == std::string_view::npos) return false;
  // A file in a folder counts as used when the folder is mounted.
  std::string folder = "./" + std::string(path.substr(0, slash));
  return text.find(folder) != std::string_view::npos;
}

bool needs_build(const std::vector<std::string_view>& lines) {
  bool result = false;
  bool in_services = false;
  bool in_service = false;
  // Levels not fixed yet are kUnset.
  size_t service_level = kUnset;
  size_t key_level = kUnset;
  bool built = false;
  bool has_image = false;

  auto end_service = [&] {
    if (in_service && built && !has_image) result = true;
    in_service = false;
  };
  auto start_service = [&] {
    in_service = true;
    key_level = kUnset;
    built = false;
    has_image = false;
  };

  for (std::string_view line : lines) {
    if (is_blank(line)) continue;
    size_t indent = indentation(line);
    std::string_view content = line.substr(indent);
    if (indent == 0) {
      end_service();
      in_services = starts_with(content, "services:");
      service_level = kUnset;
      continue;
    }
    if (!in_services) continue;
    if (service_level == kUnset || indent <= service_level) {
      end_service();
      if (service_level == kUnset) service_level = indent;
      start_service();
      continue;
    }
    if (key_level == kUnset) key_level = indent;
    if (indent != key_level) continue;
    if (starts_with(content, "build:")) built = true;
    if (starts_with(content, "image:")) has_image = true;
  }
  end_service();
  return result;
}

}  // namespace

std::string normalize_project_name(std::string_view text) {
  std::string out;
  for (size_t pos = 0; pos < text.size();) {
    char32_t cp = decode_utf8(text, pos);
    // Full lower-casing: besides A-Z only two characters become letters
    // that a project name may hold: the capital I with dot above
    // (i and a combining dot) and the Kelvin sign (k).
    if (cp >= 'A' && cp <= 'Z') cp = cp - 'A' + 'a';
    if (cp == 0x0130) cp = 'i';
    if (cp == 0x212A) cp = 'k';
    if ((cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9') || cp == '_' || cp == '-')
      out += static_cast<char>(cp);
  }
  size_t first = out.find_first_not_of("_-");
  return first == std::string::npos ? std::string() : out.substr(first);
}

std::string compose_project_name(std::string_view folder, std::string_view fallback) {
  std::string_view path = trim_unicode(folder);
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  size_t cut = path.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? path : path.substr(cut + 1);
  if (!last.empty() && last != ".." && last != "." && last != "~") {
    std::string name = normalize_project_name(last);
    if (!name.empty()) return name;
  }
  std::string name = normalize_project_name(fallback);
  if (!name.empty()) return name;
  return "kvx";
}

std::string docker_setup_command(const DockerScriptInput& input) {
  std::vector<std::string> pieces;
  add_fetch_pieces(pieces, input);
  for (const EnvFileInput& file : input.env_files) {
    if (file.content)
      pieces.push_back(write_env_piece(file.name, *file.content));
    else
      pieces.push_back(keep_or_create_piece(file.name));
  }
  pieces.push_back(stop_elsewhere_piece(input));
  pieces.push_back(compose_base(input) + " up -d --remove-orphans");
  return wrap_script(pieces);
}

std::string docker_update_command(const DockerScriptInput& input) {
  std::vector<std::string> pieces;
  add_fetch_pieces(pieces, input);
  // An update never writes an environment file: the settings on the server
  // stay as they are, whatever the caller passed.
  for (const EnvFileInput& file : input.env_files)
    pieces.push_back(keep_or_create_piece(file.name));
  pieces.push_back(compose_base(input) + " pull");
  pieces.push_back(stop_elsewhere_piece(input));
  pieces.push_back(compose_base(input) + " up -d --remove-orphans");
  return wrap_script(pieces);
}

ComposeScan scan_compose_file(std::string_view compose_text, std::string_view compose_path,
                              const std::vector<std::string>& file_paths,
                              const std::vector<std::string>& env_files) {
  std::vector<std::string_view> lines = clean_compose_lines(compose_text);
  std::string cleaned;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) cleaned += '\n';
    cleaned += lines[i];
  }

  ComposeScan scan;
  for (const std::string& env : env_files)
    if (env == ".env" || is_mentioned(cleaned, env)) scan.env_files.push_back(env);
  for (const std::string& path : file_paths) {
    if (path == compose_path || contains(env_files, path)) continue;
    if (is_mentioned(cleaned, path)) {
      scan.uses_other_files = true;
      break;
    }
  }
  scan.needs_build = needs_build(lines);
  return scan;
}

std::vector<std::string> compose_service_names(std::string_view compose_text) {
  std::vector<std::string> names;
  bool in_services = false;
  size_t service_level = kUnset;
  for (std::string_view raw : split_lines(compose_text)) {
    std::string_view line = trim_end(raw.substr(0, raw.find(" #")));
    if (is_blank(line)) continue;
    size_t indent = indentation(line);
    std::string_view content = line.substr(indent);
    if (content.front() == '#') continue;
    if (indent == 0) {
      in_services = starts_with(content, "services:");
      service_level = kUnset;
      continue;
    }
    if (!in_services) continue;
    if (service_level == kUnset) service_level = indent;
    if (indent != service_level) continue;
    size_t colon = content.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = trim_unicode(content.substr(0, colon));
    while (!name.empty() && (name.front() == '"' || name.front() == '\'')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == '"' || name.back() == '\'')) name.remove_suffix(1);
    names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace kvx
