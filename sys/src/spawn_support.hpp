// Pieces shared by the OS layer's ways of starting programs (spawn.cpp,
// launch.cpp): argument vectors, spawn attributes, waiting and exit codes.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

namespace kvx::sys::detail {

// waitpid, repeated when a signal interrupts it.
inline int wait_pid(int pid, int* status, int flags) {
  int rc;
  do {
    rc = ::waitpid(pid, status, flags);
  } while (rc < 0 && errno == EINTR);
  return rc;
}

// Collects a child's end on a thread of its own, for a program that may run
// for hours yet: its end is collected and leaves no zombie behind. Called
// from the destructors of process handles, so it neither throws nor
// allocates. The thread touches nothing but the process id it was given and
// may run on while the program ends. When no thread can be started, the
// child is kept for collect_unreaped() instead.
void reap_in_background(int pid) noexcept;

// Children that no thread waits for; collect_unreaped() collects those that
// have ended since. A fixed number of places: a child that finds none left
// stays a zombie until this program ends.
void keep_unreaped(int pid) noexcept;
void collect_unreaped() noexcept;

// The exit code as an unsigned 32-bit number; a signal as 128 + its number.
inline uint32_t exit_code_of(int status) {
  if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128u + static_cast<uint32_t>(WTERMSIG(status));
  return 0;
}

// argv for exec: the strings stay owned by the caller.
inline std::vector<char*> make_argv(const std::string& program,
                                    const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// The signals whose handling a started program must not inherit: an
// ignored SIGPIPE or a blocked SIGTERM would change how it behaves.
inline sigset_t signals_to_reset() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2, SIGCHLD,
                SIGTSTP, SIGTTIN, SIGTTOU})
    sigaddset(&set, s);
  return set;
}

// Where a started program stands: in this process's group, leading a new
// process group, or in a session of its own.
enum class SpawnGroup { Inherit, NewGroup, NewSession };

// Spawn settings of every start: a clean signal mask and the signals above
// back at their defaults.
class SpawnAttr {
 public:
  explicit SpawnAttr(SpawnGroup group) {
    posix_spawnattr_init(&attr_);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (group == SpawnGroup::NewGroup) {
      flags |= POSIX_SPAWN_SETPGROUP;
      posix_spawnattr_setpgroup(&attr_, 0);
    } else if (group == SpawnGroup::NewSession) {
      flags |= POSIX_SPAWN_SETSID;
    }
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attr_, &empty);
    sigset_t reset = signals_to_reset();
    posix_spawnattr_setsigdefault(&attr_, &reset);
    posix_spawnattr_setflags(&attr_, flags);
  }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr_); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

// Spawn file actions, destroyed with the object.
class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

}  // namespace kvx::sys::detail
