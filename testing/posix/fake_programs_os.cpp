// The fakes of the Linux build: shell scripts that write the emulated
// registry through kvx-reg.
#include <signal.h>
#include <sys/stat.h>

#include <sstream>

#include <fmt/format.h>

#include "testing/fake_programs.hpp"

namespace kvx::testing {
namespace {

namespace fs = std::filesystem;

// Decimal seconds as `sleep` takes them: 1050 ms gives `1.050`. The padding to three digits
// matters, as 50 ms would otherwise read `0.50`, half a second.
std::string seconds(std::chrono::milliseconds d) {
  return fmt::format("{}.{:03}", d.count() / 1000, d.count() % 1000);
}

// Shell lines that log the program's mode word and its arguments.
std::string log_call(const fs::path& log, const std::string& word) {
  // `word` goes into the script unquoted, so a caller can pass a shell expression such as
  // `"$mode"` that is expanded when the script runs. One call makes one line: `refused` with the
  // arguments `a` and `b c` gives `refused [a] [b c]`.
  if (log.empty()) return "";
  return fmt::format(
      "{{ printf '%s' {}; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; printf '\\n'; }} >> "
      "{}\n",
      word, shell_quote(log.string()));
}

// Shell lines that write the entry's values through kvx-reg.
std::string write_entry(const FakeEntry& e) {
  const std::pair<const char*, const std::string*> values[] = {
      {"DisplayName", &e.display_name},         {"DisplayVersion", &e.display_version},
      {"InstallLocation", &e.install_location}, {"DisplayIcon", &e.display_icon},
      {"UninstallString", &e.uninstall_string}, {"QuietUninstallString", &e.quiet_uninstall_string},
  };
  std::string out;
  for (const auto& [name, value] : values) {
    // An empty field is left out of the registry altogether instead of being stored as an empty
    // value.
    if (value->empty()) continue;
    out += fmt::format("\"$REG\" set {} {} {} REG_SZ {} || exit 3\n", shell_quote(e.root),
                       shell_quote(e.key_path()), name, shell_quote(*value));
  }
  return out;
}

// The lines that write or delete entries call the tool as `"$REG"`, so a script that uses them has
// to start with this.
std::string header(const fs::path& reg_tool) {
  return "#!/bin/sh\nREG=" + shell_quote(reg_tool.string()) + "\n";
}

}  // namespace

// The script picks its mode from the arguments, logs, waits, puts the programs and the uninstaller
// in place, writes the registry entry and ends. The entry comes last, so whoever sees it appear
// finds the files already there. A step of the fake itself that fails ends the script with 3.
std::string fake_installer_script(const FakeInstaller& installer, const fs::path& reg_tool) {
  // The silent arguments as the installer receives them: split at blanks.
  std::istringstream words(installer.silent_args);
  // The words are joined with single blanks because `"$*"` joins the arguments that way: `/S
  // /quiet` becomes `/S /quiet`.
  std::string silent, word;
  while (words >> word) silent += (silent.empty() ? "" : " ") + word;

  std::string s = header(reg_tool);
  s += "if [ $# -eq 0 ]; then mode=interactive\n";
  // Without silent arguments this branch is missing, so a call with any argument is refused.
  if (!silent.empty()) s += "elif [ \"$*\" = " + shell_quote(silent) + " ]; then mode=silent\n";
  s += "else\n" + log_call(installer.log, "refused") + "exit 2\nfi\n";
  s += log_call(installer.log, "\"$mode\"");
  if (installer.delay.count() > 0) s += "sleep " + seconds(installer.delay) + "\n";
  // The install folder comes from the entry, so without one neither programs nor an uninstaller
  // are written.
  if (installer.entry) {
    const FakeEntry& e = *installer.entry;
    for (const auto& program : installer.programs) {
      fs::path file = fs::path(e.install_location) / program;
      s += fmt::format("mkdir -p {} || exit 3\n", shell_quote(file.parent_path().string()));
      const std::string opened =
          installer.opened.empty()
              ? std::string()
              : "echo opened >> " + shell_quote(installer.opened.string()) + "\n";
      // The program's text is quoted as a whole, on top of the quotes it already holds around its
      // own paths. `printf '%s'` then writes it unchanged, percent signs and backslashes included.
      s +=
          fmt::format("printf '%s' {0} > {1} && chmod 755 {1} || exit 3\n",
                      shell_quote("#!/bin/sh\n" + opened + "exit 0\n"), shell_quote(file.string()));
    }
    if (!installer.uninstaller.empty()) {
      const fs::path file = fs::path(e.install_location) / installer.uninstaller;
      // Removes the folder before the key, so the entry stays if the folder cannot be removed.
      const std::string uninstaller =
          header(reg_tool) + fmt::format("rm -rf {} || exit 3\n\"$REG\" delete {} {} || exit 3\n",
                                         shell_quote(e.install_location), shell_quote(e.root),
                                         shell_quote(e.key_path()));
      s += fmt::format("mkdir -p {} || exit 3\n", shell_quote(file.parent_path().string()));
      s += fmt::format("printf '%s' {0} > {1} && chmod 755 {1} || exit 3\n",
                       shell_quote(uninstaller), shell_quote(file.string()));
    }
    s += write_entry(e);
  }
  s += fmt::format("exit {}\n", installer.exit_code);
  return s;
}

std::string fake_uninstaller_script(const FakeUninstaller& u, const fs::path& reg_tool) {
  std::string s = header(reg_tool);
  s += log_call(u.log, "uninstall");
  if (u.delay.count() > 0) s += "sleep " + seconds(u.delay) + "\n";
  // `:` is the shell's command that does nothing; it keeps the lines built below valid when the
  // entry is to stay.
  std::string remove = u.keep_entry ? std::string(":")
                                    : fmt::format("\"$REG\" delete {} {}", shell_quote(u.root),
                                                  shell_quote(u.key_path));
  // The redirections let go of the uninstaller's output, so a caller that reads it to the end does
  // not wait for the helper too.
  if (u.helper) {
    // The helper keeps the uninstaller's process group, by which the
    // launcher still finds it after the uninstaller has ended.
    s += fmt::format("( sleep {}; {} ) </dev/null >/dev/null 2>&1 &\n", seconds(u.helper_delay),
                     remove);
    if (!u.helper_pid.empty()) s += "echo $$ > " + shell_quote(u.helper_pid.string()) + "\n";
  } else {
    // Without a helper a failed removal shows as exit code 3; with one, the uninstaller ends
    // without waiting for the result.
    s += remove + " || exit 3\n";
  }
  s += fmt::format("exit {}\n", u.exit_code);
  return s;
}

std::string fake_msiexec_script(const FakeMsiexec& m, const fs::path& reg_tool) {
  std::string s = header(reg_tool);
  s += log_call(m.log, "msiexec");
  // The "package" is a text file of `name=value` lines. `root` and `key` say where the values
  // after them go, so they have to come first, and the last line needs its newline or `read` ends
  // the loop before it is used. Lines are cut at the first `=`, so a value may contain more. For
  // removal the code is attached to the switch: `/x{ABC}` leaves `{ABC}`, which is deleted under
  // both roots whether or not it is there.
  s += fmt::format(R"(case "$1" in
  /i|/I)
    root=; key=
    while IFS= read -r line; do
      name=${{line%%=*}}; value=${{line#*=}}
      case "$name" in
        root) root=$value ;;
        key) key=$value ;;
        *) "$REG" set "$root" "$key" "$name" REG_SZ "$value" || exit 3 ;;
      esac
    done < "$2" ;;
  /x*|/X*)
    code=${{1#??}}
    "$REG" delete HKCU {0}"\\$code"
    "$REG" delete HKLM {0}"\\$code" ;;
esac
exit {1}
)",
                   shell_quote(kFakeUninstallParent), m.exit_code);
  return s;
}

std::string fake_answering_program(const std::map<std::string, ArgumentAnswer>& answers,
                                   int other_exit_code) {
  // Only the first argument is compared, and its quotes make pattern characters such as `*`
  // literal. An argument without an answer prints nothing and ends with `other_exit_code`.
  std::string s = "#!/bin/sh\ncase \"$1\" in\n";
  for (const auto& [argument, answer] : answers)
    s += fmt::format("  {}) printf '%s' {}; exit {} ;;\n", shell_quote(argument),
                     shell_quote(answer.output), answer.exit_code);
  return s + fmt::format("esac\nexit {}\n", other_exit_code);
}

// The permission bits have to be exactly 0755; 0775 or 0700 does not count.
bool has_program_mode(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0777) == 0755;
}

// True means that the signal was sent; the process may still be there for a moment.
bool kill_process(uint32_t pid) {
  return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

}  // namespace kvx::testing
