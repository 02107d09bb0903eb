#include "sys/src/launch.hpp"

#include "sys/src/spawn_support.hpp"

#include "base/src/files.hpp"
#include "base/src/waits.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kvx::sys {
namespace {

namespace fs = std::filesystem;
using detail::exit_code_of;
using detail::FileActions;
using detail::make_argv;
using detail::reap_in_background;
using detail::SpawnAttr;
using detail::SpawnGroup;
using detail::wait_pid;

// Appends to a stream's buffer, keeping only its last `limit` bytes.
void keep_tail(std::string& buffer, const char* data, size_t n, size_t limit) {
  if (n >= limit) {
    buffer.assign(data + (n - limit), limit);
    return;
  }
  buffer.append(data, n);
  if (buffer.size() > limit) buffer.erase(0, buffer.size() - limit);
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

}  // namespace

// ---- LaunchedProcess ------------------------------------------------------

LaunchedProcess::LaunchedProcess(LaunchedProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), ended_(std::exchange(other.ended_, false)) {}

LaunchedProcess& LaunchedProcess::operator=(LaunchedProcess&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    ended_ = std::exchange(other.ended_, false);
  }
  return *this;
}

LaunchedProcess::~LaunchedProcess() {
  release();
}

void LaunchedProcess::release() noexcept {
  if (pid_ > 0 && !ended_) {
    reap_in_background(pid_);
  }
  pid_ = -1;
  ended_ = false;
}

bool LaunchedProcess::has_ended() {
  if (ended_ || pid_ <= 0) return true;
  int status = 0;
  int rc = wait_pid(pid_, &status, WNOHANG);
  // A process that cannot be asked about any more (ECHILD) is no longer ours
  // to watch.
  if (rc == pid_ || rc < 0) ended_ = true;
  return ended_;
}

// ---- Starting -------------------------------------------------------------

Result<LaunchedProcess> launch_program(const fs::path& program, const fs::path& folder) {
  std::error_code ec;
  const std::string path = fs::absolute(program, ec).string();
  if (ec) return fail(os_error(ec.value()));
  const std::string dir = folder.string();
  FileActions actions;
  posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(actions.get(), dir.c_str());
  SpawnAttr attr(SpawnGroup::NewSession);
  std::vector<char*> argv = make_argv(path, {});
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, path.c_str(), actions.get(), attr.get(), argv.data(), environ);
  if (rc != 0) return fail(os_error(rc));
  return LaunchedProcess(pid);
}

namespace {

// Runs the program with both output streams captured apart; with a time
// limit it leads a new process group, which is killed at the deadline.
Result<SeparateOutputRun> run_separate(const std::string& program,
                                       const std::vector<std::string>& args, const fs::path& folder,
                                       size_t output_limit,
                                       std::optional<std::chrono::milliseconds> time_limit) {
  if (program.empty()) return fail(os_error(ENOENT));
  int out_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(os_error(errno));
  Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return fail(os_error(errno));
  Fd err_read(err_pipe[0]), err_write(err_pipe[1]);

  const std::string dir = folder.string();
  FileActions actions;
  posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(actions.get(), out_write.get(), 1);
  posix_spawn_file_actions_adddup2(actions.get(), err_write.get(), 2);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(actions.get(), dir.c_str());
  SpawnAttr attr(time_limit ? SpawnGroup::NewGroup : SpawnGroup::Inherit);
  std::vector<char*> argv = make_argv(program, args);
  const auto started = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, program.c_str(), actions.get(), attr.get(), argv.data(), environ);
  out_write.reset();
  err_write.reset();
  if (rc != 0) return fail(os_error(rc));
  const auto deadline = time_limit ? deadline_after(started, *time_limit)
                                   : std::chrono::steady_clock::time_point::max();

  // Both pipes are drained together: a program that fills one while this
  // side waits on the other would otherwise never end.
  SeparateOutputRun run;
  pollfd fds[2] = {{out_read.get(), POLLIN, 0}, {err_read.get(), POLLIN, 0}};
  std::string* buffers[2] = {&run.out, &run.err};
  int open_streams = 2;
  bool timed_out = false;
  char buf[8192];
  while (open_streams > 0) {
    int wait_ms = -1;
    if (time_limit) {
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= left.zero()) {
        timed_out = true;
        break;
      }
      // Rounded up, so that the wait never ends just before the deadline.
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      wait_ms = static_cast<int>(std::min<long long>(ms, 60'000));
    }
    int n = ::poll(fds, 2, wait_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        fds[i].fd = -1;
        --open_streams;
        continue;
      }
      keep_tail(*buffers[i], buf, static_cast<size_t>(got), output_limit);
    }
  }
  if (timed_out) {
    // The group is the program's own and cannot have been reused: its
    // leader is not waited for yet, so its number stays taken.
    ::kill(-pid, SIGKILL);
    int status = 0;
    wait_pid(pid, &status, 0);
    return failf("{} did not end within {} ms and was stopped", program, time_limit->count());
  }
  int status = 0;
  if (wait_pid(pid, &status, 0) < 0) return fail(os_error(errno));
  run.exit_code = exit_code_of(status);
  return run;
}

}  // namespace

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
  // Executable for everyone, whatever the download's own bits and the umask.
  return copy_file_atomic(source, target, 0755);
}

Status remove_running_program(const fs::path& program) {
  // The system lets a running program's file be deleted; the process keeps
  // running from it until it ends.
  std::error_code ec;
  if (program.empty())
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
  else
    fs::remove(program, ec);
  if (ec) return fail(os_error(ec.value()));
  return {};
}

}  // namespace kvx::sys
