// Small programs for the tests of starting, finding and ending programs:
// stand-ins for installers, uninstallers, an app's programs or the
// launcher's own copy. On Linux they are shell scripts (and copies of
// /bin/sleep, whose process is then named and found by its own file); on
// Windows copies of the tests' small kvx-fake-program.exe with their steps
// appended to the file (a program file ignores what follows its last
// section), so the steps travel with every copy.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvx::testing {

// A helper that a test program starts and that outlives it, the way
// uninstallers go on from a copy of themselves.
struct HelperSteps {
  // Gets the id that end_program_tree() and program_tree_runs() take for
  // the helper and whatever it starts (on Windows followed by the helper's
  // creation time, see end_program_tree_of).
  std::filesystem::path id_file{};
  // The helper sleeps this long, then ends; with `done` it then starts a
  // program of its own that sleeps `then_sleep` and creates `done`.
  std::chrono::milliseconds sleep{0};
  std::filesystem::path done{};
  std::chrono::milliseconds then_sleep{0};
};

// What a test program does when it is started, in this order.
struct ProgramSteps {
  // Writes "<the program as started> <its arguments, blank-separated>" as
  // a line to `record`: appended to "<record>.tmp", which is then renamed to
  // `record`, so a reader sees whole lines.
  std::filesystem::path record{};
  // With `only_with`, arguments other than exactly these end the program
  // at once with `other_code`.
  std::optional<std::vector<std::string>> only_with{};
  int other_code = 1;
  std::optional<HelperSteps> helper{};
  // Takes the lock that the program's lock files use on this file (created
  // when missing) and holds it while it runs.
  std::filesystem::path hold_lock{};
  // Created once the steps above are done.
  std::filesystem::path ready{};
  // Then waits until this file exists, as an installer runs until its user
  // is done with it.
  std::filesystem::path gate{};
  // Sleeps as many seconds as its first argument says when it has one and
  // `sleep_from_argument` is set, else `sleep`.
  bool sleep_from_argument = false;
  std::chrono::milliseconds sleep{0};
  int exit_code = 0;
};

// A program's file name as the system names programs ("<stem>.exe" on
// Windows).
std::string program_name(std::string_view stem);

// Writes the program at `path` (its folder created, an older file
// replaced); gives `path`.
std::filesystem::path write_test_program(const std::filesystem::path& path,
                                         const ProgramSteps& steps);

// A program that sleeps as many seconds as its first argument says, whose
// process the system names by `path` (on Linux a copy of /bin/sleep).
std::filesystem::path write_sleeping_program(const std::filesystem::path& path);

// Ends a program a test started, with every program it started: on Linux
// the process group of that id (SIGKILL), on Windows the process and its
// descendants (TerminateProcess), where a process counts as a child only
// when it was created while the parent it names ran (Windows hands ids out
// again). Nothing happens for an id that has gone; the caller makes sure the
// id is still its program's (on Windows a handle it holds keeps the id).
void end_program_tree(uint32_t id);
// Whether the program of that id (on Linux: any program of its process
// group) still runs.
bool program_tree_runs(uint32_t id);
// end_program_tree for the id a file holds (HelperSteps::id_file); nothing
// when the file is missing or empty, and on Windows nothing when the program
// of that id is not the one created at the time the file gives (the helper
// has ended and its id may be another test's program by now).
void end_program_tree_of(const std::filesystem::path& id_file);
// The id that a file holds; 0 when it holds none.
uint32_t id_in_file(const std::filesystem::path& id_file);

// The PATH variable's text with `folder` first, before the current value.
std::string path_with_first(const std::filesystem::path& folder);

}  // namespace kvx::testing
