// The fakes of the Windows build: the tests' one fake program
// (testing/win/fake_program.cpp) with its role appended to its bytes.
#include <sstream>
#include <stdexcept>

#include "base/src/path_text.hpp"
#include "testing/fake_programs.hpp"
#include "testing/fake_tool/description.hpp"
#include "testing/win/fake_program_file.hpp"

namespace kvx::testing {
namespace {

namespace fs = std::filesystem;
using fake_tool::line;

// An empty path gives no line at all, so the description then has no "log" key rather than one
// with an empty value.
std::string log_line(const fs::path& log) {
  return log.empty() ? std::string() : line("log", path_to_utf8(log));
}

}  // namespace

std::string fake_program_with(std::string_view description) {
  // Read once per process and kept for later calls. A failed read is kept too, as an empty string,
  // so each later call throws again.
  static const std::string program = read_file(KVX_FAKE_PROGRAM_PATH);
  if (program.empty()) throw std::runtime_error("cannot read " KVX_FAKE_PROGRAM_PATH);
  return fake_tool::with_description(program, description);
}

std::string fake_installer_script(const FakeInstaller& installer, const fs::path& /*reg_tool*/) {
  // The silent arguments as the installer receives them: split at blanks.
  std::istringstream words(installer.silent_args);
  // Runs of blanks become one and those at the ends go: "  /S   /quiet " is written as "/S
  // /quiet".
  std::string silent, word;
  while (words >> word) silent += (silent.empty() ? "" : " ") + word;

  std::string b = line("kind", "installer") + line("silent", silent) + log_line(installer.log) +
                  line("delay", std::to_string(installer.delay.count())) +
                  line("exit", std::to_string(installer.exit_code));
  // Without an entry, the programs, uninstaller and opened marker are left out as well, even when
  // they are set, since the first two are placed under the entry's install location.
  if (installer.entry) {
    const FakeEntry& e = *installer.entry;
    // One "program" line each, so the key repeats. An absolute path here would replace the install
    // location instead of being joined to it.
    for (const auto& program : installer.programs)
      b += line("program",
                path_to_utf8(path_from_utf8(e.install_location) / path_from_utf8(program)));
    if (!installer.uninstaller.empty())
      b += line("uninstaller", path_to_utf8(path_from_utf8(e.install_location) /
                                            path_from_utf8(installer.uninstaller)));
    if (!installer.opened.empty()) b += line("opened", path_to_utf8(installer.opened));
    b += line("root", e.root) + line("key", e.key_path());
    // Pointers into the installer's own entry, so nothing is copied. An empty field writes no
    // line, and the "value:" prefix keeps these names apart from the description's other keys, as
    // in "value:DisplayName".
    const std::pair<const char*, const std::string*> values[] = {
        {"DisplayName", &e.display_name},
        {"DisplayVersion", &e.display_version},
        {"InstallLocation", &e.install_location},
        {"DisplayIcon", &e.display_icon},
        {"UninstallString", &e.uninstall_string},
        {"QuietUninstallString", &e.quiet_uninstall_string},
    };
    for (const auto& [name, value] : values)
      if (!value->empty()) b += line(std::string("value:") + name, *value);
  }
  return fake_program_with(b);
}

std::string fake_uninstaller_script(const FakeUninstaller& u, const fs::path& /*reg_tool*/) {
  // The two switches are always written, as "1" or "0".
  std::string b = line("kind", "uninstaller") + log_line(u.log) +
                  line("delay", std::to_string(u.delay.count())) +
                  line("exit", std::to_string(u.exit_code)) + line("root", u.root) +
                  line("key", u.key_path) + line("keep", u.keep_entry ? "1" : "0") +
                  line("helper", u.helper ? "1" : "0") +
                  line("helper_delay", std::to_string(u.helper_delay.count()));
  // Depends on the path alone, not on whether a helper is asked for.
  if (!u.helper_pid.empty()) b += line("helper_id", path_to_utf8(u.helper_pid));
  return fake_program_with(b);
}

std::string fake_msiexec_script(const FakeMsiexec& m, const fs::path& /*reg_tool*/) {
  return fake_program_with(line("kind", "msiexec") + log_line(m.log) +
                           line("exit", std::to_string(m.exit_code)));
}

std::string fake_answering_program(const std::map<std::string, ArgumentAnswer>& answers,
                                   int other_exit_code) {
  // The fake tool's role (testing/fake_tool.hpp): the answer of the first
  // argument, else none with the other code.
  std::string b = line("kind", "tool");
  // Each "answer" line opens a group that the lines after it fill, in the map's sorted order. One
  // answer for "--version" with output "1.2" and code 0, and 3 as the other code, gives: answer,
  // first --version, out 1.2, code 0, answer, code 3. The last group has no "first" line and so
  // names no argument; it must stay last.
  for (const auto& [argument, answer] : answers)
    b += line("answer", "") + line("first", argument) + line("out", answer.output) +
         line("code", std::to_string(answer.exit_code));
  return fake_program_with(b + line("answer", "") + line("code", std::to_string(other_exit_code)));
}

// Windows files have no execute bit, so being a regular file is enough; a missing path gives
// false.
bool has_program_mode(const fs::path& path) {
  return fs::is_regular_file(path);
}

}  // namespace kvx::testing
