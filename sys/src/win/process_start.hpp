// What the Windows files that start programs share (spawn.cpp, launch.cpp,
// later_removal.cpp): owned handles, the PATH search, CreateProcessW with
// exactly the handles a program is meant to inherit, and job objects.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/src/path_text.hpp"
#include "sys/src/win/wide.hpp"

namespace kvx::sys::win {

// A handle closed with the object.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() { reset(); }
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  HANDLE release() { return std::exchange(h_, nullptr); }
  void reset(HANDLE h = nullptr) {
    if (h_) CloseHandle(h_);
    h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
  }

 private:
  HANDLE h_ = nullptr;
};

// A path made from UTF-8 program text: base's, which never throws.
using kvx::path_from_utf8;

// The program a start names: a name without a folder (no '\\', '/' or
// drive) is looked for on PATH (find_on_path), anything else is taken as
// written. An error with the system's words when there is no such file.
Result<std::filesystem::path> resolve_program(const std::string& program);

// Batch files are read by cmd.exe with rules of their own, which the
// quoting of arguments cannot hold: a start with arguments refuses them.
Status refuse_batch_file(const std::filesystem::path& program);

struct StartSpec {
  std::filesystem::path program;  // full path
  std::wstring command_line;      // the whole line, the program first
  std::filesystem::path folder;   // empty: this program's current folder
  DWORD flags = 0;                // creation flags
  // Standard handles of the program; when any is set all three are given
  // (a missing one as none). Only these are inherited, as copies.
  std::optional<HANDLE> std_in, std_out, std_err;
  // Further handles the program inherits (copies, as above).
  std::vector<HANDLE> inherit;
  const std::vector<wchar_t>* environment = nullptr;  // UTF-16 block, else ours
};

// CreateProcessW with exactly the handles of `spec` inherited (their
// copies are made inheritable for the start and closed after it). Outside
// any job of this program when the job allows it (CREATE_BREAKAWAY_FROM_JOB
// in `flags` is dropped when it does not).
Result<PROCESS_INFORMATION> start_process(const StartSpec& spec);

// The command line of a program and its arguments: the program's path in
// quotes (a path holds no quote), then the arguments by join_arguments.
std::wstring command_line(const std::filesystem::path& program,
                          const std::vector<std::string>& args);

// A job object that ends every process in it when its last handle closes.
Result<Handle> kill_on_close_job();
// Lets the processes of a job outlive its handle.
void keep_job_processes(HANDLE job);

// The null device, for a program's standard input or output (inheritable
// copies are made by start_process).
Handle null_device(bool for_writing);

// A hidden program with its standard input on the null device and its
// output read through pipes: both streams into `out` together, or apart.
struct PipedSpec {
  std::string program;  // resolved by resolve_program
  std::vector<std::string> args;
  std::filesystem::path folder;  // empty: this program's current folder
  bool together = false;
  size_t limit = 1 << 20;  // bytes kept of each stream
  bool keep_tail = false;  // the last bytes, else the first
  std::optional<std::chrono::milliseconds> time_limit;
};
struct PipedRun {
  uint32_t exit_code = 0;
  std::string out;
  std::string err;
};
// Runs it without a console window in a job that ends it and the programs
// it starts should this program end first; waits until it has ended and its
// output is closed (by the programs it started too). With a time limit the
// whole job is ended at the deadline and the run fails with "<program> did
// not end within <n> ms and was stopped". After a run that ended in time,
// programs it left running go on.
Result<PipedRun> run_piped(const PipedSpec& spec);

// A process's exit code once it has ended; none while it runs.
Result<std::optional<uint32_t>> exit_code_if_ended(HANDLE process);

}  // namespace kvx::sys::win
