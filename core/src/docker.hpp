// Docker projects on the user's server: the `.env` templates a variant ships,
// the finished `.env` files made from the values the user entered, and the
// setup and update scripts that fetch, check, unpack and start a variant.
//
// Everything here is a pure text function except `random_secret`, which reads
// the system's random source. The scripts are pasted by the user into a shell
// on their server, so every word in them that comes from data is quoted with
// `shell_quote` and every environment file goes into a quoted here-document.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/src/error.hpp"

namespace kvx {

// ---- Environment files --------------------------------------------------

// What a variable holds, judged from the words of its key.
enum class EnvKind { Other, Secret, Port };

// One variable of a `.env` template.
struct EnvVariable {
  std::string key;
  std::string value;      // the template's default, quotes removed
  std::string help;       // the comment lines directly above it; may be empty
  bool optional = false;  // the template had it commented out ("# KEY=VALUE")
  EnvKind kind = EnvKind::Other;
};

// A key and its raw value as a line sets them.
using EnvAssignment = std::pair<std::string, std::string>;

// The kind of a key: Secret when one of its "_"-separated words (ASCII upper
// case) is PASSWORD, PASS, PASSWD, PWD, SECRET, TOKEN, KEY, APIKEY or SALT;
// else Port when one word is PORT; else Other.
EnvKind env_kind(std::string_view key);

// A line (already trimmed) that sets a variable, with an optional "export "
// in front: the key (letters, digits and "_", not beginning with a digit) and
// the trimmed text after the first "=". None for any other line.
std::optional<EnvAssignment> parse_env_line(std::string_view line);

// The text of a comment line after its "#" when it is a commented-out
// variable: as `parse_env_line`, and the key only of upper-case letters,
// digits and "_" (so "# Set the mode=fast" stays a comment).
std::optional<EnvAssignment> parse_commented_env_line(std::string_view text);

// The variables of a template in template order, each once by key; an active
// line takes the place of a commented-out one of the same key that came
// before it. Never fails: what is not a variable is skipped.
std::vector<EnvVariable> read_env_template(std::string_view text);

// A value as it is written on the right of "=": unchanged when it holds only
// safe characters, else single-quoted, else (with a single quote inside)
// double-quoted with backslash, double quote and dollar sign escaped.
std::string format_env_value(std::string_view value);

// The template with the entered values put into the lines that set them.
// Lines end in a line feed; comments and lines without a value are copied.
// The text holds the user's passwords: a caller that saves it writes the file
// readable by the owner only (write_file_atomic with mode 0600).
std::string render_env_file(std::string_view template_text,
                            const std::map<std::string, std::string>& values);

// A word quoted for a POSIX shell. A leading "~/" (and "~" alone) stays
// outside the quotes so that the shell still expands the home folder.
std::string shell_quote(std::string_view word);

// A random text of n characters from an alphabet of 57 letters and digits
// without look-alikes, every one drawn from the system's random source: the
// source is asked again until n characters are made. A failing random source
// is its error, never a text; so is one that gives only bytes that cannot be
// used for many rounds in a row ("the random source gives no usable bytes").
Result<std::string> random_secret(size_t n);

// ---- Setup and update scripts -------------------------------------------

// One environment file of a variant: its relative path, and the finished text
// when the user filled it in (none: it comes from its ".example" copy).
struct EnvFileInput {
  std::string name;
  std::optional<std::string> content;
};

// What a setup or update script is built from.
struct DockerScriptInput {
  std::vector<EnvFileInput> env_files;
  std::string folder;         // the project folder on the server, as entered
  std::string project;        // the Compose project name
  std::string bundle_url;     // the address of the variant's bundle
  std::string bundle_sha256;  // 64 lower-case hexadecimal digits
  std::string compose_file;   // the variant's Compose file path
};

// What a variant's Compose file needs.
struct ComposeScan {
  std::vector<std::string> env_files;  // the variant's env files the Compose file uses
  bool uses_other_files = false;       // it refers to other files of the variant
  bool needs_build = false;            // a service has "build:" and no "image:"
};

// The text lower-cased and reduced to a-z, 0-9, "_" and "-", without leading
// "_" or "-". May be empty.
std::string normalize_project_name(std::string_view text);

// The Compose project name of a folder: its last component, normalized; else
// the fallback, normalized; else "kvx". Never empty.
std::string compose_project_name(std::string_view folder, std::string_view fallback);

// The script that sets a variant up in the project folder: download, check,
// unpack, write or keep the environment files, stop a copy of the project
// started from another folder, start. It runs in a subshell and stops at the
// first failing command.
std::string docker_setup_command(const DockerScriptInput& input);

// The script that updates a variant: as the setup script, but environment
// files already on the server are always kept, and the images are pulled
// before the start.
std::string docker_update_command(const DockerScriptInput& input);

// Which of the variant's files the Compose file refers to, and whether a
// service must be built.
ComposeScan scan_compose_file(std::string_view compose_text, std::string_view compose_path,
                              const std::vector<std::string>& file_paths,
                              const std::vector<std::string>& env_files);

// The names of the services under "services:", sorted, each once.
std::vector<std::string> compose_service_names(std::string_view compose_text);

}  // namespace kvx
