// Starting programs: detached, through the shell (with a handle to wait
// on), hidden with their output captured, and handing files, folders and
// links to the desktop's default handler. Programs always get an argument
// vector; no command line is ever given to a shell. On Windows the vector
// becomes the program's command line by join_arguments, which the program
// splits back into the same arguments.
//
// Exit codes are unsigned 32-bit, as the callers know them: on Linux the
// code the program ended with (0 to 255), or 128 + the signal's number when
// a signal ended it; on Windows the program's own 32-bit code (1603, 3010).
// Nothing else is invented.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/error.hpp"

namespace kvx::sys {

// The file name extension of a program on this system, with its dot: a
// Windows program is started as one by Explorer, a shortcut or the Run
// value only with it. Linux programs have none.
#ifdef _WIN32
inline constexpr std::string_view kProgramExtension = ".exe";
#else
inline constexpr std::string_view kProgramExtension = "";
#endif

// A started program that this process waits for. A program whose handle is
// dropped before it was seen ending is reaped in the background, so it never
// lingers as a zombie; dropping a handle never stops the program.
class ChildProcess {
 public:
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  uint32_t pid() const { return static_cast<uint32_t>(pid_); }
  // The program's process group (its own: it leads a new group; on
  // Windows a program started through the shell is known by its id alone).
  uint32_t process_group() const { return static_cast<uint32_t>(pid_); }

  // The exit code once the program has ended; none while it runs.
  Result<std::optional<uint32_t>> try_wait();
  // Waits without a time limit.
  Result<uint32_t> wait();

 private:
  friend Result<ChildProcess> start_program(const std::string&, const std::vector<std::string>&,
                                            bool);
  friend Result<ChildProcess> open_with_default_handler(const std::string&);
  explicit ChildProcess(int pid, void* handle = nullptr) : pid_(pid), handle_(handle) {}
  // What the shell answered for itself (it handed the item to a program
  // that already ran, or it was asked for no process): nothing to wait for.
  static ChildProcess ended_with_zero() {
    ChildProcess done(0);
    done.exit_code_ = 0;
    return done;
  }
  void release() noexcept;

  int pid_ = -1;
  // The system's handle of the process where it gives one (Windows): the
  // process id alone could name another process once this one has ended.
  void* handle_ = nullptr;
  std::optional<uint32_t> exit_code_;
};

// Starts a program and forgets it: it runs in a session of its own (a
// signal to this program's terminal does not reach it), keeps this program's
// standard handles and current folder, and is no child of this program, so
// it never needs to be waited for. An error carries the system's reason (a
// missing program, no permission to run it); callers add what they started.
Status spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

// The shell's start of a program: a name without '/' is looked for on PATH
// (so "msiexec.exe" is the first program of that name there), a path is run
// as it is; a file that lacks its execute permission gets it first (where it
// can be read), as a downloaded installer does. The program leads a new
// process group, so that the programs it starts can be told apart from
// everyone else's. `make_executable` false leaves the file's mode alone.
Result<ChildProcess> start_program(const std::string& program, const std::vector<std::string>& args,
                                   bool make_executable);

// The arguments of a command-line text, split the way Windows programs
// split theirs: blanks and tabs separate arguments, double quotes group a
// part with blanks, 2n backslashes before a quote give n backslashes and the
// quote groups, 2n+1 give n backslashes and a literal quote, and "" inside a
// quoted part is a literal quote. No other character is special.
std::vector<std::string> split_arguments(std::string_view text);

// The command-line text of arguments that split_arguments (and every
// Windows program's own reading of its command line) gives back unchanged:
// each argument with a blank, tab, quote or nothing in it is quoted, its
// quotes escaped and the backslashes before them doubled, so that no
// argument can ever become two or run into the next.
std::string join_arguments(const std::vector<std::string>& args);

struct CapturedRun {
  uint32_t exit_code = 0;
  std::string output{};  // standard output and standard error, together
};

// Runs a program (looked for on PATH when its name has no '/') with
// standard input from /dev/null, captures both output streams (at most
// `output_limit` bytes are kept, the rest is read and dropped) and waits for
// it to end. On Windows it runs without a console window, in a job that
// ends it and its children should this program end first.
Result<CapturedRun> run_captured(const std::string& program, const std::vector<std::string>& args,
                                 size_t output_limit = 1 << 20);

// The first file of that name on PATH that this user may run. On Windows a
// name without an extension is looked for as "<name>.exe" and "<name>.com",
// and the current folder is never searched.
std::optional<std::filesystem::path> find_on_path(std::string_view name);

// Hands a file, folder or link to the desktop's default handler: starts
// "xdg-open" from PATH with the target as its only argument. A relative
// path is made absolute first, and a target that begins with '-' (which
// xdg-open would read as an option) is refused. Returns once the handler
// has been started, with its handle: xdg-open ends with a code other than 0
// when it finds no way to open the target. Dropping the handle never stops
// it. On Windows ShellExecuteExW's "open" answers itself (an error when
// nothing opens the target); the handle is then one that has ended with 0.
Result<ChildProcess> open_with_default_handler(const std::string& target);

}  // namespace kvx::sys
