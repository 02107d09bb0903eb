// The fakes of the Windows build: the tests' fake program
// (testing/win/fake_program.cpp) with its behaviour appended to its bytes.
#include <windows.h>

#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "base/src/path_text.hpp"
#include "testing/fake_programs.hpp"

namespace kvx::testing {
namespace {

namespace fs = std::filesystem;

// The program's bytes followed by the behaviour's lines, their length and
// the mark the program looks for at its end.
std::string fake_program(const std::string& behaviour) {
  static const std::string program = read_file(KVX_FAKE_PROGRAM_PATH);
  if (program.empty()) throw std::runtime_error("cannot read " KVX_FAKE_PROGRAM_PATH);
  return program + behaviour + fmt::format("{:010}KVXFAKE1", behaviour.size());
}

std::string line(std::string_view name, const std::string& value) {
  return fmt::format("{}={}\n", name, value);
}

std::string log_line(const fs::path& log) {
  return log.empty() ? std::string() : line("log", path_to_utf8(log));
}

}  // namespace

std::string fake_installer_script(const FakeInstaller& installer, const fs::path& /*reg_tool*/) {
  // The silent arguments as the installer receives them: split at blanks.
  std::istringstream words(installer.silent_args);
  std::string silent, word;
  while (words >> word) silent += (silent.empty() ? "" : " ") + word;

  std::string b = line("kind", "installer") + line("silent", silent) + log_line(installer.log) +
                  line("delay", std::to_string(installer.delay.count())) +
                  line("exit", std::to_string(installer.exit_code));
  if (installer.entry) {
    const FakeEntry& e = *installer.entry;
    for (const auto& program : installer.programs)
      b += line("program",
                path_to_utf8(path_from_utf8(e.install_location) / path_from_utf8(program)));
    if (!installer.opened.empty()) b += line("opened", path_to_utf8(installer.opened));
    b += line("root", e.root) + line("key", e.key_path());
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
  return fake_program(b);
}

std::string fake_uninstaller_script(const FakeUninstaller& u, const fs::path& /*reg_tool*/) {
  std::string b = line("kind", "uninstaller") + log_line(u.log) +
                  line("delay", std::to_string(u.delay.count())) +
                  line("exit", std::to_string(u.exit_code)) + line("root", u.root) +
                  line("key", u.key_path) + line("keep", u.keep_entry ? "1" : "0") +
                  line("helper", u.helper ? "1" : "0") +
                  line("helper_delay", std::to_string(u.helper_delay.count()));
  if (!u.helper_pid.empty()) b += line("helper_id", path_to_utf8(u.helper_pid));
  return fake_program(b);
}

std::string fake_msiexec_script(const FakeMsiexec& m, const fs::path& /*reg_tool*/) {
  return fake_program(line("kind", "msiexec") + log_line(m.log) +
                      line("exit", std::to_string(m.exit_code)));
}

std::string fake_answering_program(const std::map<std::string, FakeAnswer>& answers,
                                   int other_exit_code) {
  // An answer's output may hold line ends: it is given as hexadecimal.
  std::string b = line("kind", "answers") + line("exit", std::to_string(other_exit_code));
  for (const auto& [argument, answer] : answers) {
    std::string hex;
    for (unsigned char c : answer.output) hex += fmt::format("{:02x}", c);
    b += line("answer:" + argument, fmt::format("{} {}", answer.exit_code, hex));
  }
  return fake_program(b);
}

bool has_program_mode(const fs::path& path) {
  return fs::is_regular_file(path);
}

bool kill_process(uint32_t pid) {
  HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
  if (!process) return false;
  const bool ended =
      TerminateProcess(process, 1) && WaitForSingleObject(process, 5000) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

}  // namespace kvx::testing
