/*
 * Runs programs in the background and gives tests a private X display to show windows on. Both
 * classes start their processes through the same spawn helper and end them with SIGTERM, then
 * SIGKILL. A session starts Xvfb, learns its display number through a pipe and only then starts
 * openbox, which needs that number. Later calls mostly run a short-lived tool with the session's
 * environment, while window manager requests and the cursor query use a brief Xlib connection of
 * their own. A failed start does not throw but is kept in ok_ and problem_.
 */
#include "testing/xsession.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <thread>

#include "testing/temp_dir.hpp"

// Last: Xlib defines macros (Status, None, Bool) that other headers name.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace kvx::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kXvfb = "/usr/bin/Xvfb";
constexpr const char* kOpenbox = "/usr/bin/openbox";
constexpr const char* kXdotool = "/usr/bin/xdotool";
constexpr const char* kXprop = "/usr/bin/xprop";
constexpr const char* kImport = "/usr/bin/import";

// Starts a program with `env`, standard input from /dev/null, its output
// into `output` (or /dev/null) and `keep_fd` passed on as descriptor 3.
pid_t spawn(const std::string& program, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env, const fs::path& output,
            int keep_fd = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const std::string out = output.empty() ? std::string("/dev/null") : output.string();
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Comes after descriptor 1 is opened, so errors and normal output share one open file and stay
  // in the order written.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // Passed on through a copy numbered above 3: a dup2 onto itself would
  // keep its close-on-exec flag.
  const int kept = keep_fd >= 0 ? fcntl(keep_fd, F_DUPFD_CLOEXEC, 10) : -1;
  if (kept >= 0) posix_spawn_file_actions_adddup2(&actions, kept, 3);
  // Its own process group, so that a test's Ctrl+C does not reach it first
  // and the group can be ended together.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the child's own pid.
  posix_spawnattr_setpgroup(&attr, 0);

  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into argv_text, which must therefore be complete by now: adding to it could
  // move the strings. The same goes for env_text below.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The child gets exactly these variables; nothing is inherited from the test process.
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(std::string(k).append("=").append(v));
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // A write end of a pipe left open here would keep the reader from seeing the end of the data
  // when the child exits.
  if (kept >= 0) close(kept);
  return rc == 0 ? pid : -1;
}

// Waits up to `limit` for the process to end; its wait status.
std::optional<int> reap(pid_t pid, std::chrono::milliseconds limit) {
  // The process is checked before the clock, so a limit of zero still polls once. None means it is
  // still running.
  const auto deadline = Clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    // Nothing to wait for, for example because the process was already collected. Callers see a
    // value and stop waiting.
    if (r < 0) return -1;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

// Ends a process politely, then for good.
void end_process(pid_t pid) {
  // kill() reads 0 as the caller's own process group and -1 as every process it may signal, so a
  // failed spawn must not get through.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (reap(pid, 3s)) return;
  // Also what ends a process stopped by SIGSTOP, for which SIGTERM stays pending until it is
  // continued.
  kill(pid, SIGKILL);
  (void)reap(pid, 3s);
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

// ---- BackgroundProgram ------------------------------------------------------

BackgroundProgram::BackgroundProgram(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const std::map<std::string, std::string>& env,
                                     const fs::path& output)
    : output_(output) {
  pid_ = spawn(program, args, env, output);
}

BackgroundProgram::~BackgroundProgram() {
  // Once code_ is set the pid has been collected and the system may give it to another process, so
  // it must not be signalled.
  if (pid_ > 0 && !code_) end_process(pid_);
}

std::optional<int> BackgroundProgram::wait(std::chrono::milliseconds limit) {
  // A known exit code is returned again without a second waitpid, which would fail. A program that
  // never started gives none at once, whatever the limit.
  if (code_ || pid_ <= 0) return code_;
  auto status = reap(pid_, limit);
  if (!status) return std::nullopt;
  // Death by a signal gives -1, and so does reap's own -1, whose low bits do not read as a normal
  // exit.
  code_ = WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  return code_;
}

std::string BackgroundProgram::output() const {
  return read_file(output_);
}

bool BackgroundProgram::hold() const {
  // SIGSTOP cannot be caught or ignored, but it reaches this one process only, not its children.
  return pid_ > 0 && kill(pid_, SIGSTOP) == 0;
}

bool BackgroundProgram::go_on() const {
  return pid_ > 0 && kill(pid_, SIGCONT) == 0;
}

// ---- XSession ---------------------------------------------------------------

XSession::XSession() : XSession(Options{}) {}

XSession::XSession(Options options) {
  char pattern[] = "/tmp/kvx-xsession-XXXXXX";
  // mkdtemp writes the final name into `pattern`, which is why it is an array and not a literal
  // pointer.
  if (char* made = mkdtemp(pattern)) home_ = made;
  ok_ = start_display(options) && (!options.window_manager || start_window_manager());
}

XSession::~XSession() {
  // The window manager is a client of the display, so it goes first; the folder goes last, since
  // openbox's log is in it.
  end_process(wm_);
  end_process(xvfb_);
  std::error_code ec;
  if (!home_.empty()) fs::remove_all(home_, ec);
}

bool XSession::start_display(const Options& options) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    problem_ = "no pipe for Xvfb";
    return false;
  }
  // Xvfb picks a free display number itself and writes it to descriptor 3:
  // no race with other sessions on the machine.
  const std::string screen =
      std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
  // Without -noreset the server would reset itself whenever its last client disconnects, and the
  // tools used here connect only briefly.
  xvfb_ = spawn(kXvfb, {"-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
                {{"PATH", "/usr/bin:/bin"}, {"HOME", home_.string()}}, {}, fds[1]);
  // With our copy of the write end closed, read() returns 0 as soon as Xvfb dies, instead of the
  // loop running out its 15 seconds.
  close(fds[1]);
  if (xvfb_ <= 0) {
    close(fds[0]);
    problem_ = "cannot start Xvfb";
    return false;
  }
  std::string number;
  const auto deadline = Clock::now() + 15s;
  // The number may arrive in pieces, and only the newline marks it complete: "9" followed by "9\n"
  // makes display ":99". The short poll keeps the deadline checked.
  while (Clock::now() < deadline && (number.empty() || number.back() != '\n')) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[32];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, size_t(n));
  }
  close(fds[0]);
  number = trimmed(number);
  if (number.empty()) {
    problem_ = "Xvfb gave no display number";
    return false;
  }
  display_ = ":" + number;
  return true;
}

bool XSession::start_window_manager() {
  // env() passes on display_, so start_display must have succeeded before this.
  wm_ = spawn(kOpenbox, {}, env({}), home_ / "openbox.log");
  if (wm_ <= 0) {
    problem_ = "cannot start openbox";
    return false;
  }
  // Ready once its check window names itself on the root window.
  const auto deadline = Clock::now() + 15s;
  while (Clock::now() < deadline) {
    auto r = run(kXprop, {"-root", "_NET_SUPPORTING_WM_CHECK"});
    // The text is checked too, because xprop can exit with 0 when the property is not set.
    if (r.code == 0 && r.out.find("window id") != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  problem_ = "openbox did not start: " + read_file(home_ / "openbox.log");
  return false;
}

std::map<std::string, std::string> XSession::env(std::map<std::string, std::string> env) const {
  // DISPLAY is always replaced, so a program cannot end up on the user's own display; PATH and
  // HOME are only filled in when the caller gave none.
  env["DISPLAY"] = display_;
  if (!env.count("PATH")) env["PATH"] = "/usr/bin:/bin";
  if (!env.count("HOME")) env["HOME"] = home_.string();
  return env;
}

Outcome XSession::run(const std::string& program, const std::vector<std::string>& args) const {
  return run_program(program, args, env({}));
}

std::optional<std::string> XSession::wait_for_window(const std::string& window_class,
                                                     std::chrono::milliseconds limit) const {
  // Searches at least once, even with a zero limit. When several windows match, the first one
  // listed is taken.
  const auto deadline = Clock::now() + limit;
  for (;;) {
    auto r = run(kXdotool, {"search", "--onlyvisible", "--class", window_class});
    if (r.code == 0) {
      std::istringstream lines(r.out);
      std::string first;
      if (std::getline(lines, first) && !first.empty()) return first;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(30ms);
  }
}

std::optional<XGeometry> XSession::geometry(const std::string& window) const {
  auto r = run(kXdotool, {"getwindowgeometry", "--shell", window});
  if (r.code != 0) return std::nullopt;
  XGeometry g;
  // The output is made of lines such as WIDTH=800. Other names are skipped, and the result counts
  // only when all four values were found, so no half-filled geometry is returned.
  int found = 0;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = line.substr(0, eq);
    const int value = std::atoi(line.c_str() + eq + 1);
    if (name == "X") g.x = value, ++found;
    if (name == "Y") g.y = value, ++found;
    if (name == "WIDTH") g.width = value, ++found;
    if (name == "HEIGHT") g.height = value, ++found;
  }
  if (found != 4) return std::nullopt;
  return g;
}

std::string XSession::active_window() const {
  auto r = run(kXdotool, {"getactivewindow"});
  return r.code == 0 ? trimmed(r.out) : std::string();
}

std::string XSession::property(const std::string& window, const std::string& name) const {
  // The value comes as xprop prints it, with the property's name in front, and the exit code is
  // not looked at.
  return trimmed(run(kXprop, {"-id", window, name}).out);
}

void XSession::mouse_move(int x, int y) const {
  (void)run(kXdotool, {"mousemove", "--sync", std::to_string(x), std::to_string(y)});
}
void XSession::mouse_down(int button) const {
  (void)run(kXdotool, {"mousedown", std::to_string(button)});
}
void XSession::mouse_up(int button) const {
  (void)run(kXdotool, {"mouseup", std::to_string(button)});
}
void XSession::key(const std::string& name) const {
  (void)run(kXdotool, {"key", name});
}

namespace {

// Sends an EWMH request about `window` to the window manager.
bool send_to_window_manager(const std::string& display_name, const std::string& window,
                            const char* message, std::initializer_list<const char*> atoms,
                            long first) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (!display) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  // Ids are read as decimal, the form xdotool prints; one written with 0x would be read as 0.
  event.xclient.window = static_cast<Window>(std::stoul(window));
  event.xclient.message_type = XInternAtom(display, message, False);
  event.xclient.format = 32;
  int i = 0;
  // The five slots are filled in order: `first`, the atoms, then the source, so at most three
  // atoms fit. Maximising gives 1, two atoms, 2; closing gives 0, 2.
  event.xclient.data.l[i++] = first;
  for (const char* atom : atoms)
    event.xclient.data.l[i++] = static_cast<long>(XInternAtom(display, atom, False));
  // The source: a pager or another tool acting for the user.
  event.xclient.data.l[i] = 2;
  // Window managers listen on the root window with these masks, so the event goes there and names
  // its target in the window field.
  const int sent = XSendEvent(display, DefaultRootWindow(display), False,
                              SubstructureRedirectMask | SubstructureNotifyMask, &event);
  // Makes sure the server has handled the event before the connection closes.
  XSync(display, False);
  XCloseDisplay(display);
  // True means only that the event was sent. The window manager acts on it later, so a caller has
  // to wait for the new state.
  return sent != 0;
}

}  // namespace

bool XSession::set_maximized(const std::string& window, bool maximized) const {
  // 1: _NET_WM_STATE_ADD, 0: _NET_WM_STATE_REMOVE.
  return send_to_window_manager(display_, window, "_NET_WM_STATE",
                                {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"},
                                maximized ? 1 : 0);
}

bool XSession::close_window(const std::string& window) const {
  // data[0] is the time of the request; data[1] the source.
  return send_to_window_manager(display_, window, "_NET_CLOSE_WINDOW", {}, CurrentTime);
}

std::string XSession::cursor_name() const {
  Display* display = XOpenDisplay(display_.c_str());
  if (!display) return "";
  std::string name;
  if (XFixesCursorImage* image = XFixesGetCursorImage(display)) {
    // The name belongs to the image and is copied before XFree releases it; a cursor without a
    // name gives an empty string.
    if (image->name) name = image->name;
    XFree(image);
  }
  XCloseDisplay(display);
  return name;
}

fs::path XSession::screenshot(const std::string& name,
                              const std::optional<std::string>& window) const {
  fs::path file = test_artefacts_dir() / (name + ".png");
  auto r = run(kImport, {"-window", window ? *window : std::string("root"), file.string()});
  return r.code == 0 ? file : fs::path();
}

}  // namespace kvx::testing
