// The roles this test program plays when a test starts it again
// (ChildProcess). The role runs before the tests are set up and ends the
// process; its exit code is its answer.
#include <fstream>
#include <string>
#include <vector>

#include <windows.h>

#include "sys/src/ipc.hpp"
#include "sys/src/lock.hpp"
#include "sys/src/program_start.hpp"

namespace kvx::sys::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The message the "window" and "post" roles exchange.
constexpr uint32_t kTestMessage = kWmApp + 7;

void touch(const fs::path& path) {
  std::ofstream(path) << "ready";
}

fs::path arg_path(const std::string& utf8) {
  return fs::u8path(utf8);
}

// "lock-try <file>": 0 when someone else holds the lock, 1 when it was
// taken, 2 on an error.
int lock_try(const std::vector<std::string>& a) {
  auto r = FileLock::try_acquire(arg_path(a.at(0)));
  return !r ? 2 : r->has_value() ? 1 : 0;
}

// "lock-hold <file> <ready>": takes the lock, says so, and holds it until
// it is ended; 3 when the lock was not free.
int lock_hold(const std::vector<std::string>& a) {
  auto r = FileLock::try_acquire(arg_path(a.at(0)));
  if (!r || !*r) return 3;
  touch(arg_path(a.at(1)));
  Sleep(INFINITE);
  return 0;
}

// "sleep": a program that runs until it is ended.
int sleep_role(const std::vector<std::string>&) {
  Sleep(60000);
  return 0;
}

// "window <class> <title> <ready>": opens a message window and waits for
// one message: its wparam when it is the test message, 200 when none came,
// 201 for another message, 202 when the window cannot be made.
int window_role(const std::vector<std::string>& a) {
  auto w = MessageWindow::create(a.at(0), a.at(1));
  if (!w) return 202;
  touch(arg_path(a.at(2)));
  auto m = w->receive(20s);
  if (!m || !*m) return 200;
  return (*m)->message == kTestMessage ? static_cast<int>((*m)->wparam) : 201;
}

// "post <class> <title> <wparam>": posts the test message to the window of
// that class and title: 0 when posted, 1 when not found, 2 when refused.
int post_role(const std::vector<std::string>& a) {
  auto target = find_window(a.at(0), a.at(1));
  if (!target) return 1;
  return post_message(*target, {kTestMessage, std::stoull(a.at(2)), 0}) ? 0 : 2;
}

int run_role(const std::string& role, const std::vector<std::string>& args) {
  if (role == "lock-try") return lock_try(args);
  if (role == "lock-hold") return lock_hold(args);
  if (role == "sleep") return sleep_role(args);
  if (role == "window") return window_role(args);
  if (role == "post") return post_role(args);
  return 250;
}

[[maybe_unused]] const bool g_dispatched = [] {
  const std::vector<std::string> argv = program_arguments(0, nullptr);
  if (argv.size() < 3 || argv[1] != "--kvx-child") return false;
  const std::string& role = argv[2];
  const std::vector<std::string> args(argv.begin() + 3, argv.end());
  int code = 255;
  try {
    code = run_role(role, args);
  } catch (...) {
    code = 254;
  }
  ExitProcess(static_cast<UINT>(code));
}();

}  // namespace
}  // namespace kvx::sys::testing
