/*
 * Starts other programs in three ways: detached from this process, as a child the caller can wait
 * for, or run to the end with its output captured. A ChildProcess owns its pid until the exit code
 * is collected, and passes an uncollected one to a background reaper when it is dropped. Failures
 * to start come back as system error texts. Opening a file or link goes through find_on_path and
 * start_program with the desktop's opener.
 */
#include "sys/src/spawn.hpp"

#include "sys/src/spawn_support.hpp"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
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
using detail::make_argv;
using detail::reap_in_background;
using detail::signals_to_reset;
using detail::SpawnAttr;
using detail::SpawnGroup;
using detail::wait_pid;

// Adds execute permission wherever read permission is given, like a file
// that a browser saved and the user then starts.
void give_exec_bit(const std::string& program) {
  // A bare name is looked up on PATH later, so there is no file here to change.
  if (program.find('/') == std::string::npos) return;
  struct stat st {};
  if (::stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (st.st_mode & S_IXUSR) return;
  // Drops the file type and keeps the permission bits, including setuid, setgid and sticky.
  mode_t mode = st.st_mode & 07777;
  // Shifting a read bit by two gives the execute bit of the same class: 0644 becomes 0755, and
  // 0640 becomes 0750.
  mode |= (mode & 0444) >> 2;
  ::chmod(program.c_str(), mode);
}

// Directories can pass the X_OK test too, hence the check for a regular file.
bool is_runnable_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

// ---- ChildProcess ---------------------------------------------------------

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), exit_code_(other.exit_code_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far must be handed over before its pid is overwritten, or nobody would
    // reap it.
    release();
    pid_ = std::exchange(other.pid_, -1);
    exit_code_ = other.exit_code_;
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  release();
}

// A child whose exit code is known has been reaped already, and the system may have given its pid
// to another process, so that pid must not be waited for again.
void ChildProcess::release() noexcept {
  if (pid_ > 0 && !exit_code_) {
    reap_in_background(pid_);
  }
  pid_ = -1;
  exit_code_.reset();
}

// An empty optional means that the program still runs. The exit code is kept because the system
// reports the end of a child just once; later calls answer from the stored code.
Result<std::optional<uint32_t>> ChildProcess::try_wait() {
  if (exit_code_) return exit_code_;
  if (pid_ <= 0) return fail("the program was not started");
  int status = 0;
  int rc = wait_pid(pid_, &status, WNOHANG);
  if (rc < 0) return fail(os_error(errno));
  if (rc == 0) return std::optional<uint32_t>();
  exit_code_ = exit_code_of(status);
  return exit_code_;
}

// Blocks until the program ends, unless try_wait or an earlier wait has already stored its exit
// code.
Result<uint32_t> ChildProcess::wait() {
  if (exit_code_) return *exit_code_;
  if (pid_ <= 0) return fail("the program was not started");
  int status = 0;
  if (wait_pid(pid_, &status, 0) < 0) return fail(os_error(errno));
  exit_code_ = exit_code_of(status);
  return *exit_code_;
}

// ---- Starting -------------------------------------------------------------

Status spawn_detached(const fs::path& program, const std::vector<std::string>& args) {
  // Everything the new processes need is made before fork: between fork and
  // exec only async-signal-safe calls are allowed, since other threads of
  // this program may hold locks that the copy would never see released.
  const std::string path = program.string();
  std::vector<char*> argv = make_argv(path, args);
  sigset_t empty;
  sigemptyset(&empty);
  const sigset_t reset = signals_to_reset();

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(os_error(errno));

  // The program is started by a grandchild. The middle process exits at once and is reaped below,
  // so this process has no long-lived child to collect.
  pid_t middle = ::fork();
  if (middle < 0) {
    // The calls to close may change errno, so it is saved first.
    int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return fail(os_error(err));
  }
  if (middle == 0) {
    // A new session: no controlling terminal, no share in this program's
    // terminal signals. The grandchild is then adopted by the system.
    ::setsid();
    // The grandchild does not lead the new session, so it cannot gain a controlling terminal just
    // by opening one.
    pid_t child = ::fork();
    if (child != 0) {
      if (child < 0) {
        int err = errno;
        (void)!::write(report[1], &err, sizeof err);
      }
      ::_exit(0);
    }
    // exec keeps ignored signals ignored and blocked signals blocked, so the new program would
    // inherit both without this reset.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s)
      if (sigismember(&reset, s) == 1) ::sigaction(s, &dfl, nullptr);
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);
    ::execv(path.c_str(), argv.data());
    // Reached when execv failed; on success it does not return.
    int err = errno;
    (void)!::write(report[1], &err, sizeof err);
    ::_exit(127);
  }

  ::close(report[1]);
  // The pipe closes without a word when exec succeeded (close-on-exec) and
  // carries the error number when it did not.
  int err = 0;
  ssize_t n;
  // This process has closed its own write end; otherwise the read would never see the end of the
  // pipe after a successful exec.
  do {
    n = ::read(report[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  int status = 0;
  wait_pid(middle, &status, 0);
  // A whole int in the pipe is the errno of the failed fork or exec; end of file, n = 0, means
  // success.
  if (n == static_cast<ssize_t>(sizeof err)) return fail(os_error(err));
  return {};
}

Result<ChildProcess> start_program(const std::string& program, const std::vector<std::string>& args,
                                   bool make_executable) {
  if (program.empty()) return fail(os_error(ENOENT));
  if (make_executable) give_exec_bit(program);
  std::vector<char*> argv = make_argv(program, args);
  SpawnAttr attr(SpawnGroup::NewGroup);
  pid_t pid = 0;
  // posix_spawnp returns the error number itself, so rc is reported and not errno.
  int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, attr.get(), argv.data(), environ);
  if (rc != 0) return fail(os_error(rc));
  return ChildProcess(pid);
}

Result<CapturedRun> run_captured(const std::string& program, const std::vector<std::string>& args,
                                 size_t output_limit) {
  if (program.empty()) return fail(os_error(ENOENT));
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return fail(os_error(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The program reads end of file at once instead of sharing this process's input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Both output streams go into one pipe and so arrive mixed. The copies on 1 and 2 stay open
  // across exec, while the close-on-exec originals vanish.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  std::vector<char*> argv = make_argv(program, args);
  SpawnAttr attr(SpawnGroup::Inherit);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, program.c_str(), &actions, attr.get(), argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return fail(os_error(rc));
  }
  CapturedRun run;
  char buf[4096];
  // Reading goes on past the limit, because a program that writes to a full pipe would block and
  // never end.
  for (;;) {
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // With a limit of 5000 and two reads of 4096 bytes, the first is kept whole and the second
    // gives 904 bytes; later reads add nothing.
    size_t room = output_limit > run.output.size() ? output_limit - run.output.size() : 0;
    run.output.append(buf, std::min(room, static_cast<size_t>(n)));
  }
  ::close(out[0]);
  int status = 0;
  if (wait_pid(pid, &status, 0) < 0) return fail(os_error(errno));
  run.exit_code = exit_code_of(status);
  return run;
}

std::optional<fs::path> find_on_path(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  const char* env = std::getenv("PATH");
  std::string_view path = env ? env : "/usr/local/bin:/usr/bin:/bin";
  size_t pos = 0;
  for (;;) {
    size_t end = path.find(':', pos);
    // An empty part stands for the current folder, so "/usr/bin::/bin" searches three places.
    std::string_view dir = path.substr(pos, end == std::string_view::npos ? end : end - pos);
    fs::path candidate = (dir.empty() ? fs::path(".") : fs::path(dir)) / name;
    if (is_runnable_file(candidate)) return candidate;
    if (end == std::string_view::npos) return std::nullopt;
    pos = end + 1;
  }
}

Result<ChildProcess> open_with_default_handler(const std::string& target) {
  if (target.empty()) return fail("nothing to open");
  // xdg-open would take a leading dash for an option.
  if (target[0] == '-') return fail(fmt::format("'{}' is neither a path nor a link", target));
  std::string item = target;
  // A link has a scheme ("https:"); anything else is a path, and xdg-open
  // reads relative paths against its own folder, so it gets a full one.
  size_t colon = target.find(':');
  bool has_scheme = colon != std::string::npos && colon > 0 && target.find('/') > colon &&
                    std::isalpha(static_cast<unsigned char>(target[0]));
  if (!has_scheme && target[0] != '/') {
    std::error_code ec;
    fs::path abs = fs::absolute(target, ec);
    if (ec) return fail(os_error(ec.value()));
    item = abs.string();
  }
  auto opener = find_on_path("xdg-open");
  if (!opener) return fail("xdg-open was not found on PATH");
  return start_program(opener->string(), {item}, false);
}

}  // namespace kvx::sys
