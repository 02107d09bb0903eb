/*
 * Starts a child with posix_spawn, reads its two output pipes side by side until both end or the
 * time runs out, then reaps it and turns its wait status into a code. The environment reader
 * splits this process's variables into a map, the same form in which a run takes the child's
 * environment.
 */
#include "testing/run_program.hpp"

#include <chrono>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kvx::testing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs `program` with `args` and exactly the environment `env`, standard
// input from /dev/null; collects both output streams. A run that takes
// longer than `limit` is killed (and fails the test through its code).
Outcome run_program(const std::string& program, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env,
                    std::chrono::milliseconds limit) {
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The pipes are close-on-exec, but dup2 clears that flag on the copies, so of both pipes the
  // child keeps just its descriptors 1 and 2.
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer into argv_text, which must be complete before they are taken and must
  // outlive the spawn.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(std::string(k).append("=").append(v));
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its write ends, or the reads below would not see the end of the
  // streams.
  close(out_pipe[1]);
  close(err_pipe[1]);
  Outcome run;
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    run.err = "cannot start " + program;
    return run;
  }
  const auto deadline = Clock::now() + limit;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_fds = 2;
  while (open_fds > 0) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      break;
    }
    // A silent child still lets the loop come round about every 100 ms to check the deadline.
    if (poll(fds, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A hang-up without data is read too: read then gives 0, and the stream is closed and
      // counted off. poll skips the entry once its descriptor is -1.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, size_t(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal, the kill above included, has no exit code and gives -1.
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::map<std::string, std::string> current_environment() {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    const size_t eq = entry.find('=');
    // Splits at the first '=', so "A=b=c" becomes "A" and "b=c"; an entry without a name is
    // dropped.
    if (eq != std::string_view::npos && eq > 0)
      env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return env;
}

}  // namespace kvx::testing
