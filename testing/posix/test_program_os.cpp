// The test programs as shell scripts.
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "base/src/env.hpp"
#include "testing/fake_programs.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_program.hpp"

namespace kvx::testing {
namespace {

namespace fs = std::filesystem;

// Decimal seconds for sleep, padded to three places: 1500 ms gives "1.500" and 50 ms gives
// "0.050".
std::string seconds(std::chrono::milliseconds ms) {
  return fmt::format("{}.{:03}", ms.count() / 1000, ms.count() % 1000);
}

}  // namespace

std::string program_name(std::string_view stem) {
  return std::string(stem);
}

// Builds the script as text in the order it runs: record, argument check, helper, then the tail
// with ready mark, gate, sleep and exit. Paths go through shell_quote, as they land in shell
// source.
fs::path write_test_program(const fs::path& path, const ProgramSteps& steps) {
  std::string s = "#!/bin/sh\n";
  if (!steps.record.empty()) {
    // The line is written beside the record and renamed into place, so a reader does not find a
    // half-written record. A later run replaces it.
    const std::string tmp = shell_quote(steps.record.string() + ".tmp");
    s +=
        fmt::format("echo \"$0 $*\" >> {0}; mv {0} {1}\n", tmp, shell_quote(steps.record.string()));
  }
  if (steps.only_with) {
    // An empty list accepts only a call without arguments. The braces in "${10}" matter from the
    // tenth argument on, since the shell reads "$10" as "$1" followed by a 0.
    std::string test = fmt::format("[ \"$#\" = {} ]", steps.only_with->size());
    for (size_t i = 0; i < steps.only_with->size(); ++i)
      test += fmt::format(" && [ \"${{{}}}\" = {} ]", i + 1, shell_quote((*steps.only_with)[i]));
    s += fmt::format("{} || exit {}\n", test, steps.other_code);
  }
  if (steps.helper) {
    const HelperSteps& h = *steps.helper;
    // The helper keeps the script's process group, whose id is the
    // script's own; exec keeps one process for each stage.
    std::string helper = "sleep " + seconds(h.sleep);
    // The done path is quoted for the inner sh, and the whole inner command once more for the
    // outer one. The helper sleeps twice and then touches the file.
    if (!h.done.empty())
      helper = fmt::format("sleep {}; exec sh -c {}", seconds(h.sleep),
                           shell_quote(fmt::format("sleep {}; touch {}", seconds(h.then_sleep),
                                                   shell_quote(h.done.string()))));
    else
      helper = "exec " + helper;
    // The id is written after the helper is put in the background, so whoever finds it there can
    // count on the helper having been started.
    s += fmt::format("({}) &\necho $$ > {}\n", helper, shell_quote(h.id_file.string()));
  }
  // The tail is kept apart because with hold_lock it runs under the lock; the ready mark then also
  // says that the lock is held.
  std::string tail;
  if (!steps.ready.empty()) tail += fmt::format("touch {}\n", shell_quote(steps.ready.string()));
  if (!steps.gate.empty())
    tail +=
        fmt::format("while [ ! -e {} ]; do sleep 0.05; done\n", shell_quote(steps.gate.string()));
  // "${1:-1.500}" takes the first argument as the length, or 1.500 when that is missing or empty.
  const std::string sleep = steps.sleep_from_argument
                                ? fmt::format("\"${{1:-{}}}\"", seconds(steps.sleep))
                                : seconds(steps.sleep);
  // With exit code 0 the sleep can replace the shell, as its own success gives the same code.
  // Another code needs the shell to stay for the exit line.
  if (steps.sleep_from_argument || steps.sleep.count() > 0) {
    // The last step keeps the program's process for the sleep.
    tail += (steps.exit_code == 0 ? "exec sleep " : "sleep ") + sleep + "\n";
  }
  tail += fmt::format("exit {}\n", steps.exit_code);
  // The -o option closes the lock's descriptor in the command that is run, so a process it leaves
  // behind does not keep the lock.
  if (steps.hold_lock.empty()) {
    s += tail;
  } else {
    // flock(1) holds the lock while it runs the rest, with the same
    // arguments.
    s += fmt::format("exec flock -o {} sh -c {} \"$0\" \"$@\"\n",
                     shell_quote(steps.hold_lock.string()), shell_quote(tail));
  }
  write_program(path, s);
  return path;
}

fs::path write_sleeping_program(const fs::path& path) {
  fs::create_directories(path.parent_path());
  // A copied binary makes this path the executable of the running process; for a script that would
  // be the shell.
  fs::copy_file("/bin/sleep", path, fs::copy_options::overwrite_existing);
  return path;
}

void end_program_tree(uint32_t id) {
  // A negative id signals a whole process group. Id 0 would mean the caller's own group, and 1
  // would become -1, every process the caller may signal.
  if (id > 1) ::kill(-static_cast<pid_t>(id), SIGKILL);
}

void end_program_tree_of(const fs::path& id_file) {
  if (const uint32_t id = id_in_file(id_file)) end_program_tree(id);
}

bool program_tree_runs(uint32_t id) {
  if (id <= 1) return false;
  // A process of the group that has not ended: a zombie would still take
  // signals, its state letter tells it apart.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string stat = read_file(entry.path() / "stat");
    // The program name in parentheses can hold spaces and ')' itself, so the fields are read after
    // the last one: "7 (a) b) S 1 7" gives state S, parent 1 and group 7.
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size()) continue;
    char state = 0;
    unsigned long parent = 0, group = 0;
    if (std::sscanf(stat.c_str() + paren + 2, "%c %lu %lu", &state, &parent, &group) == 3 &&
        group == id && state != 'Z')
      return true;
  }
  return false;
}

// The folder goes first, so its programs win over those of the same name further on.
std::string path_with_first(const fs::path& folder) {
  return folder.string() + ":" + env_value("PATH").value_or("/usr/bin:/bin");
}

}  // namespace kvx::testing
