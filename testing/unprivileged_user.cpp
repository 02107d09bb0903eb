/*
 * Runs a function in a forked child and carries its text back through a pipe. The child gives up
 * root's rights if it has them, writes the text and exits; the parent reads to the end of the
 * pipe, then waits and turns the exit status into the text or an error. Handing files over uses
 * the same account lookup as the child, so the owner and the child's user agree.
 */
#include "testing/unprivileged_user.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace kvx::testing {
namespace {

struct Account {
  uid_t uid;
  gid_t gid;
};

Account unprivileged_account() {
  if (const passwd* pw = ::getpwnam("nobody")) return {pw->pw_uid, pw->pw_gid};
  return {65534, 65534};
}

// In the child: no supplementary groups, then the group, then the user, in
// that order (after the user the others can no longer be changed).
bool drop_privileges(const Account& account) {
  if (::setgroups(0, nullptr) != 0 || ::setgid(account.gid) != 0 || ::setuid(account.uid) != 0)
    return false;
  // Root must be out of reach for good.
  return ::setuid(0) != 0 && ::geteuid() == account.uid;
}

// One write may take only part of the text or be interrupted by a signal, so each round goes on
// from what is done.
void write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Exit status by which the child reports a failed drop, so that the parent can give it a message
// of its own.
constexpr int kCannotDrop = 90;

}  // namespace

Result<std::string> run_as_unprivileged_user(const std::function<std::string()>& body) {
  int out[2];
  if (::pipe(out) != 0) return fail(os_error("cannot make a pipe", errno));
  const Account account = unprivileged_account();
  const bool root = ::geteuid() == 0;
  pid_t child = ::fork();
  if (child < 0) {
    // Kept before the closes, which may change errno.
    int err = errno;
    ::close(out[0]);
    ::close(out[1]);
    return fail(os_error("cannot fork", err));
  }
  if (child == 0) {
    ::close(out[0]);
    // _exit skips the exit handlers and the buffered output that the fork copied from the parent.
    if (root && !drop_privileges(account)) ::_exit(kCannotDrop);
    write_all(out[1], body());
    ::_exit(0);
  }
  ::close(out[1]);
  // Read to the end before waiting: a child whose text exceeds the pipe's capacity blocks in write
  // until someone reads, and would never exit.
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return fail(os_error("cannot wait for the child", errno));
  if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotDrop)
    return failf("the child could not become user {}", account.uid);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return failf("the child ended with status {:#x}", status);
  return text;
}

void give_to_unprivileged_user(const std::filesystem::path& path) {
  if (::geteuid() != 0) return;
  // lchown changes a symbolic link itself, so the link's target keeps its owner.
  const Account account = unprivileged_account();
  (void)::lchown(path.c_str(), account.uid, account.gid);
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    (void)::lchown(it->path().c_str(), account.uid, account.gid);
}

}  // namespace kvx::testing
