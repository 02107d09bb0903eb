/*
 * Runs other programs, either to their end with their output captured or detached and watched
 * through a handle, and replaces or removes executables that may be running. The capturing runs
 * fill a PipedSpec for win::run_piped. The detached start goes through win::start_process, and its
 * process handle passes to a LaunchedProcess, which owns it from then on. Replacing and removing
 * rest on one rule of Windows: a running program's file can be renamed but not overwritten or
 * deleted, so it steps aside under the extension .old.
 */
#include "sys/src/launch.hpp"

#include <utility>

#include "base/src/files.hpp"
#include "base/src/path_text.hpp"
#include "sys/src/win/process_start.hpp"

namespace kvx::sys {
namespace {

namespace fs = std::filesystem;
using win::Handle;

Result<SeparateOutputRun> run_separate(const std::string& program,
                                       const std::vector<std::string>& args, const fs::path& folder,
                                       size_t output_limit,
                                       std::optional<std::chrono::milliseconds> time_limit) {
  win::PipedSpec spec;
  spec.program = program;
  spec.args = args;
  spec.folder = folder;
  // The limit holds for each stream by itself, and the end of the text is kept: with a limit of
  // 100, 250 bytes on one stream and 30 on the other give back the last 100 and all 30.
  spec.limit = output_limit;
  spec.keep_tail = true;
  spec.time_limit = time_limit;
  win::PipedRun run = KVX_TRY(win::run_piped(spec));
  return SeparateOutputRun{run.exit_code, std::move(run.out), std::move(run.err)};
}

}  // namespace

// ---- LaunchedProcess ------------------------------------------------------

LaunchedProcess::LaunchedProcess(LaunchedProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      handle_(std::exchange(other.handle_, nullptr)),
      ended_(std::exchange(other.ended_, false)) {}

LaunchedProcess& LaunchedProcess::operator=(LaunchedProcess&& other) noexcept {
  if (this != &other) {
    // The handle held so far must be closed before it is overwritten, or it would leak. The self
    // check keeps a self-move from closing the very handle it should keep.
    release();
    pid_ = std::exchange(other.pid_, -1);
    handle_ = std::exchange(other.handle_, nullptr);
    ended_ = std::exchange(other.ended_, false);
  }
  return *this;
}

LaunchedProcess::~LaunchedProcess() {
  release();
}

void LaunchedProcess::release() noexcept {
  // Closing the handle does not end the program; it only stops watching it.
  if (handle_) CloseHandle(handle_);
  handle_ = nullptr;
  pid_ = -1;
  ended_ = false;
}

bool LaunchedProcess::has_ended() {
  // With no handle, as after a move or a release, there is nothing to wait for, so callers polling
  // for the end stop at once.
  if (ended_ || !handle_) return true;
  // A handle that cannot be asked about any more is no longer ours to watch.
  if (WaitForSingleObject(handle_, 0) != WAIT_TIMEOUT) ended_ = true;
  return ended_;
}

// ---- Starting -------------------------------------------------------------

Result<LaunchedProcess> launch_program(const fs::path& program, const fs::path& folder) {
  std::error_code ec;
  // The command line hands this path to the program as well, which starts in `folder`, where a
  // relative path would point somewhere else.
  const fs::path exe = fs::absolute(program, ec);
  if (ec) return fail(os_error(ec.value()));
  Handle in = win::null_device(false), out = win::null_device(true);
  win::StartSpec spec;
  spec.program = exe;
  spec.command_line = win::command_line(exe, {});
  spec.folder = folder;
  spec.flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_BREAKAWAY_FROM_JOB |
               CREATE_DEFAULT_ERROR_MODE;
  spec.std_in = in.get();
  spec.std_out = out.get();
  spec.std_err = out.get();
  PROCESS_INFORMATION pi = KVX_TRY(win::start_process(spec));
  // The process handle stays open in the result: as long as it is, Windows gives the process id to
  // no other process.
  CloseHandle(pi.hThread);
  return LaunchedProcess(static_cast<int>(pi.dwProcessId), pi.hProcess);
}

Result<SeparateOutputRun> run_in_folder(const std::string& program,
                                        const std::vector<std::string>& args,
                                        const fs::path& folder, size_t output_limit) {
  return run_separate(program, args, folder, output_limit, std::nullopt);
}

Result<SeparateOutputRun> run_in_folder_limited(const std::string& program,
                                                const std::vector<std::string>& args,
                                                const fs::path& folder,
                                                std::chrono::milliseconds time_limit,
                                                size_t output_limit) {
  return run_separate(program, args, folder, output_limit, time_limit);
}

// ---- Replacing the executable ---------------------------------------------

Status replace_executable(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  // symlink_status does not follow a link, so a link whose aim is missing still counts as an
  // existing target and is moved aside below.
  if (!fs::exists(fs::symlink_status(target, ec))) return copy_file_atomic(source, target, 0755);

  // The whole new program beside the target first: nothing is moved until
  // it is complete.
  fs::path fresh = target;
  fresh += ".new";
  KVX_TRY(copy_file_atomic(source, fresh, 0755));
  fs::path old = target;
  // For tool.exe the new file is tool.exe.new and the old one tool.old, both in the target's own
  // folder, so the moves are plain renames within one volume.
  old.replace_extension(".old");
  DeleteFileW(old.c_str());
  if (!MoveFileExW(target.c_str(), old.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    // Read before the clean-up, whose own calls would overwrite the thread's last error.
    Error why = win::last_error();
    DeleteFileW(fresh.c_str());
    return fail(why.context(fmt::format("cannot replace {}", path_to_utf8(target))));
  }
  if (!MoveFileExW(fresh.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
    Error why = win::last_error();
    // The target's name is free at this point, so the old program is moved back; otherwise a
    // failed replacement would leave no program there.
    MoveFileExW(old.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
    DeleteFileW(fresh.c_str());
    return fail(why.context(fmt::format("cannot replace {}", path_to_utf8(target))));
  }
  // Refused while the old program still runs: the caller removes it later.
  DeleteFileW(old.c_str());
  return {};
}

Status remove_running_program(const fs::path& program) {
  if (program.empty()) return fail(win::windows_error(ERROR_FILE_NOT_FOUND));
  if (DeleteFileW(program.c_str())) return {};
  const DWORD code = GetLastError();
  // A file that is already gone is the result asked for, so it counts as success.
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
  if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION)
    return fail(win::windows_error(code));
  // Still running: a running program's file may be renamed, not removed.
  fs::path old = program;
  old.replace_extension(".old");
  DeleteFileW(old.c_str());
  if (!MoveFileExW(program.c_str(), old.c_str(), MOVEFILE_REPLACE_EXISTING))
    return fail(win::last_error());
  // Fails while the program still runs, which is ignored: success here means that the program's
  // name is free, while tool.old may remain on disk.
  DeleteFileW(old.c_str());
  return {};
}

}  // namespace kvx::sys
