// Starting an app's own program for the user, running a command-line tool
// in a folder with its two output streams kept apart, and putting a new
// program file in place of the running executable.
//
// Like every start in the OS layer, programs get an argument vector; no
// command line is ever given to a shell.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/src/error.hpp"

namespace kvx::sys {

// A program started for the user. The handle only tells whether the program
// still runs; dropping it never stops the program (its end is collected in
// the background, so it never lingers as a zombie).
class LaunchedProcess {
 public:
  LaunchedProcess(LaunchedProcess&& other) noexcept;
  LaunchedProcess& operator=(LaunchedProcess&& other) noexcept;
  LaunchedProcess(const LaunchedProcess&) = delete;
  LaunchedProcess& operator=(const LaunchedProcess&) = delete;
  ~LaunchedProcess();

  uint32_t pid() const { return static_cast<uint32_t>(pid_); }
  // Whether the program has ended; asked without waiting.
  bool has_ended();

 private:
  friend Result<LaunchedProcess> launch_program(const std::filesystem::path&,
                                                const std::filesystem::path&);
  explicit LaunchedProcess(int pid, void* handle = nullptr) : pid_(pid), handle_(handle) {}
  void release() noexcept;

  int pid_ = -1;
  // The system's handle of the process where it gives one (Windows).
  void* handle_ = nullptr;
  bool ended_ = false;
};

// Starts a program without arguments in `folder`, in a session of its own
// (signals of this program's terminal do not reach it), with its standard
// input, output and error on /dev/null (on Windows: without a console and
// outside any job of this program, so it outlives it). A relative program path is taken
// from the current folder, not from `folder`. An error carries the system's
// reason (a missing program or folder, no permission to run it).
Result<LaunchedProcess> launch_program(const std::filesystem::path& program,
                                       const std::filesystem::path& folder);

struct SeparateOutputRun {
  uint32_t exit_code = 0;  // as spawn.hpp describes exit codes
  std::string out{};       // standard output
  std::string err{};       // standard error
};

// Runs a program (looked for on PATH when its name has no '/') in `folder`
// with standard input from /dev/null, captures its standard output and
// standard error apart and waits for it. Of each stream the last
// `output_limit` bytes are kept: a tool's last words say why it failed.
// An error when it cannot be started carries the system's reason.
Result<SeparateOutputRun> run_in_folder(const std::string& program,
                                        const std::vector<std::string>& args,
                                        const std::filesystem::path& folder,
                                        size_t output_limit = 1 << 20);

// run_in_folder with a time limit, for tools that may hang. The program
// leads a process group of its own; when it has not ended and closed its
// output within `time_limit` (programs it started that keep the output open
// count too), the whole group is killed, the program is waited for and the
// run fails with "<program> did not end within <n> ms and was stopped".
// On Windows the group is a job object, which also ends the tool and its
// children should this program end first.
Result<SeparateOutputRun> run_in_folder_limited(const std::string& program,
                                                const std::vector<std::string>& args,
                                                const std::filesystem::path& folder,
                                                std::chrono::milliseconds time_limit,
                                                size_t output_limit = 1 << 20);

// Puts the program file `source` in place of `target` (the executable of a
// running program, which goes on running) through copy_file_atomic, made
// executable for everyone (0755): the target is always either the old or
// the whole new program, also after a crash. On failure the target is left
// as it was and the new file is removed. Errors: those of copy_file_atomic
// ("cannot read <source>", "cannot write <new file>", "cannot replace
// <target>" or the system's own).
//
// Windows keeps a running program's file from being replaced or removed,
// but lets it be renamed: the new program is written beside the target,
// the target renamed aside to its name with the extension ".old"
// ("kvx-launcher.exe" -> "kvx-launcher.old", an earlier one replaced), the
// new one moved into its place and the old one removed when the system
// lets it go; while it still runs it is left for the caller to remove
// later. When the move fails, the old program goes back in place.
Status replace_executable(const std::filesystem::path& source, const std::filesystem::path& target);

// Takes a running program's file away (nothing when there is none; an
// empty path is an error). Linux removes it while the program goes on
// running from it; Windows keeps a running program's file, so there it is
// renamed aside as replace_executable does (to "<name>.old"), for the
// caller to remove later. Errors carry the system's reason.
Status remove_running_program(const std::filesystem::path& program);

}  // namespace kvx::sys
