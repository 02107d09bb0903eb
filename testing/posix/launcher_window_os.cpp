// The real window's tests on Linux: a private X display with openbox
// (XSession), driven with xdotool, read with ImageMagick's import and xclip.
#include <map>
#include <span>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "base/src/utf8.hpp"
#include "core/src/crypto.hpp"
#include "testing/fake_programs.hpp"
#include "testing/fake_tool.hpp"
#include "testing/launcher_window.hpp"
#include "testing/launcher_window_os.hpp"
#include "testing/temp_dir.hpp"
#include "testing/xsession.hpp"

namespace kvx::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kXdotool = "/usr/bin/xdotool";

}  // namespace

// Members are dropped in reverse order: the temporary folder goes first, then the X session.
struct WindowSession::State {
  XSession x;
  TempDir tmp;
};

WindowSession::WindowSession() : state_(std::make_unique<State>()) {}
WindowSession::~WindowSession() = default;

bool WindowSession::ok() const {
  return state_->x.ok();
}

std::string WindowSession::problem() const {
  return state_->x.problem();
}

std::map<std::string, std::string> WindowSession::env(
    std::map<std::string, std::string> env) const {
  return state_->x.env(std::move(env));
}

// The program is not looked at: a window that the session finds as `kvx-launcher` counts,
// whichever process it belongs to.
std::optional<std::string> WindowSession::wait_for_window(const BackgroundProgram& /*program*/,
                                                          std::chrono::milliseconds limit) const {
  return state_->x.wait_for_window("kvx-launcher", limit);
}

// `--sync` makes xdotool wait until the window is active, so that keys sent next reach it.
void WindowSession::activate(const std::string& window) const {
  (void)state_->x.run(kXdotool, {"windowactivate", "--sync", window});
}

std::optional<WindowGeometry> WindowSession::geometry(const std::string& window) const {
  return state_->x.geometry(window);
}

// True says that xdotool ended with 0. The window manager has the last word on the size, so a test
// that needs the real one asks geometry().
bool WindowSession::resize(const std::string& window, int width, int height) const {
  return state_->x
             .run(kXdotool,
                  {"windowsize", "--sync", window, std::to_string(width), std::to_string(height)})
             .code == 0;
}

bool WindowSession::close(const std::string& window) const {
  return state_->x.close_window(window);
}

// A wait with a limit of zero, so it asks about the present moment.
bool WindowSession::shown(const BackgroundProgram& program) const {
  return wait_for_window(program, std::chrono::milliseconds(0)).has_value();
}

std::vector<std::string> WindowSession::launcher_windows() const {
  std::vector<std::string> windows;
  // xdotool prints one window number per line; when it finds none, the list is empty.
  std::istringstream lines(state_->x.run(kXdotool, {"search", "--class", "kvx-launcher"}).out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) windows.push_back(line);
  return windows;
}

std::optional<WindowGeometry> WindowSession::work_area() const {
  // "_NET_WORKAREA(CARDINAL) = 0, 0, 1600, 1000": the window manager's
  // area of the first desktop.
  const std::string text = state_->x.run("/usr/bin/xprop", {"-root", "_NET_WORKAREA"}).out;
  const size_t at = text.find('=');
  // A property that is not set is reported without an `=`.
  if (at == std::string::npos) return std::nullopt;
  std::istringstream numbers(text.substr(at + 1));
  WindowGeometry area;
  char comma = 0;
  // `comma` swallows the separators, so the example above gives x 0, y 0, width 1600 and height
  // 1000. Numbers of further desktops stay unread, and fewer than four give nothing.
  if (!(numbers >> area.x >> comma >> area.y >> comma >> area.width >> comma >> area.height))
    return std::nullopt;
  return area;
}

bool WindowSession::minimize(const std::string& window) const {
  return state_->x.run(kXdotool, {"windowminimize", "--sync", window}).code == 0;
}

bool WindowSession::minimized(const std::string& window) const {
  // The window manager keeps WM_STATE; a minimized window is "Iconic" there.
  return state_->x.property(window, "WM_STATE").find("Iconic") != std::string::npos;
}

bool WindowSession::set_maximized(const std::string& window, bool maximized) const {
  return state_->x.set_maximized(window, maximized);
}

bool WindowSession::active(const std::string& window) const {
  // Window numbers are compared as text, so `window` has to be written the way active_window()
  // writes it.
  return state_->x.active_window() == window;
}

// The answer comes from the cursor on the display and not from the window, so the pointer has to
// be where the sizing began or was dragged to.
bool WindowSession::sizing_from(const std::string& /*window*/, Edge edge) const {
  // The window manager shows the cursor of the edge it sizes from once it
  // has taken the press; before, the window shows its own.
  static const std::map<Edge, std::string> cursors = {
      {Edge::Left, "left_side"},
      {Edge::Right, "right_side"},
      {Edge::Top, "top_side"},
      {Edge::Bottom, "bottom_side"},
      {Edge::TopLeft, "top_left_corner"},
      {Edge::TopRight, "top_right_corner"},
      {Edge::BottomLeft, "bottom_left_corner"},
      {Edge::BottomRight, "bottom_right_corner"},
  };
  return state_->x.cursor_name() == cursors.at(edge);
}

void WindowSession::mouse_move(int x, int y) const {
  // Not xdotool's synchronous move: it waits for a motion that never comes
  // when the pointer is already there.
  (void)state_->x.run(kXdotool, {"mousemove", std::to_string(x), std::to_string(y)});
}

void WindowSession::mouse_down() const {
  state_->x.mouse_down();
}

void WindowSession::mouse_up() const {
  state_->x.mouse_up();
}

void WindowSession::key_down(const std::string& key) const {
  (void)state_->x.run(kXdotool, {"keydown", key});
}

void WindowSession::key_up(const std::string& key) const {
  (void)state_->x.run(kXdotool, {"keyup", key});
}

// Leaves 60 ms between keystrokes, so a text of 20 characters takes over a second, which a test's
// time limits have to allow for.
void WindowSession::type(const std::string& text) const {
  (void)state_->x.run(kXdotool, {"type", "--delay", "60", text});
}

// X reports the wheel as mouse buttons, 4 for up and 5 for down: three clicks down are three
// presses of button 5, 20 ms apart.
void WindowSession::scroll(int clicks, bool down) const {
  (void)state_->x.run(
      kXdotool, {"click", "--repeat", std::to_string(clicks), "--delay", "20", down ? "5" : "4"});
}

RgbaImage WindowSession::capture(const std::string& window) const {
  const fs::path file = state_->tmp / "screen.png";
  std::error_code ec;
  // The file name is the same for each capture. Without removing the old picture, a failed import
  // would leave it to be read as the new one.
  fs::remove(file, ec);
  (void)state_->x.run("/usr/bin/import", {"-window", window, file.string()});
  const std::string bytes = read_file(file);
  auto image = decode_image_rgba(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  // A picture that cannot be read or decoded comes back as a default RgbaImage, not as an error.
  return image.value_or(RgbaImage{});
}

fs::path WindowSession::screenshot(const std::string& name,
                                   const std::optional<std::string>& window) const {
  return state_->x.screenshot(name, window);
}

std::string WindowSession::clipboard() const {
  return state_->x.run("/usr/bin/xclip", {"-o", "-selection", "clipboard"}).out;
}

XSession& LauncherWindowTest::session() {
  return desktop().os().x;
}

// The launcher folder and TMPDIR lie in `home`, while the XDG folders and the platform folder lie
// under `root`. Nothing is created here. `bin` stands before /usr/bin, so a fake placed there
// hides the installed tool of the same name.
std::map<std::string, std::string> launcher_environment(const WindowSession& desktop,
                                                        const fs::path& root, const fs::path& home,
                                                        const fs::path& config,
                                                        const fs::path& bin) {
  return desktop.env({
      {"HOME", home.string()},
      {"KVX_LAUNCHER_HOME", (home / "base").string()},
      {"KVX_PLATFORM_ROOT", (root / "platform").string()},
      {"KVX_LAUNCHER_CONFIG", config.string()},
      {"XDG_DATA_HOME", (root / "xdg/data").string()},
      {"XDG_CONFIG_HOME", (root / "xdg/config").string()},
      {"XDG_STATE_HOME", (root / "xdg/state").string()},
      {"XDG_DESKTOP_DIR", (root / "xdg/desktop").string()},
      {"TMPDIR", (home / "tmp").string()},
      {"PATH", bin.string() + ":/usr/bin:/bin"},
      {"LANG", "C.UTF-8"},
      {"LANGUAGE", "en"},
  });
}

fs::path LauncherWindowTest::fake_program(const std::string& name,
                                          const std::string& script) const {
  fs::path file = root() / "bin" / name;
  write_program(file, script);
  return file;
}

// Links are opened on Linux through xdg-open, so a fake of that name receives them.
fs::path LauncherWindowTest::fake_link_opener(const FakeTool& tool) const {
  return fake_tool("xdg-open", tool);
}

fs::path LauncherWindowTest::profile() const {
  return home();
}

// Stands in for a user who picks `file`: like the real zenity, the fake prints the chosen path and
// a newline.
void LauncherWindowTest::answer_saves(const fs::path& file) {
  fake_tool("zenity",
            {.answers = {{.first_argument = "--file-selection", .out = file.string() + "\n"}}});
}

// The secret is protected in the test's own process, so the launcher's XDG_CONFIG_HOME is set for
// the length of the call; otherwise the test user's own configuration folder would apply.
Result<std::string> LauncherWindowTest::protect_for_launcher(std::string_view secret) const {
  const ScopedEnv config("XDG_CONFIG_HOME", env_.at("XDG_CONFIG_HOME"));
  return protect_secret(secret);
}

// `expected` is not used: the code is really read from a screenshot. `--raw` makes zbarimg print
// the content without a type prefix, and the newline after it is trimmed. The text is empty when
// there is no screenshot or no code is found in it.
std::string LauncherWindowTest::qr_code(const std::string& name,
                                        const std::string& /*expected*/) const {
  const fs::path shot = desktop().screenshot(name, window());
  if (shot.empty()) return "";
  const Outcome zbar =
      run_program("/usr/bin/zbarimg", {"--raw", "-q", shot.string()}, {{"PATH", "/usr/bin:/bin"}});
  return std::string(trim_unicode(zbar.out));
}

Result<std::string> make_demo_repository(const fs::path& source, const fs::path& output) {
  const Outcome built = run_program(KVX_DEMO_REPO_PATH, {source.string(), output.string()}, {});
  // The tool's error output goes into the message, so a failed test shows the reason.
  if (built.code != 0) return failf("kvx-demo-repo ended with {}: {}", built.code, built.err);
  // It prints the public half of the key it signed with.
  return std::string(trim_unicode(built.out));
}

SystemTraces::SystemTraces() = default;
SystemTraces::~SystemTraces() = default;

// `set -eu` ends the script at the first command that fails. The files are therefore complete
// before the registry entry is written, and a failure on the way leaves no entry behind.
std::string app_installer_script(const AppInstaller& i) {
  const std::string key = std::string(kFakeUninstallParent) + "\\" + i.id;
  const std::string dir = i.folder.string();
  std::string s = "#!/bin/sh\nset -eu\nmkdir -p " + shell_quote(dir) + "\n";
  std::string program = "#!/bin/sh\n";
  // `>` and not `>>`: the marker holds one line however often the program is opened.
  if (!i.opened_marker.empty())
    program += "echo opened > " + shell_quote(i.opened_marker.string()) + "\n";
  // Runs later and on its own, so the tool, key and folder are written out in full instead of as
  // variables of the installer. The entry goes first, then the folder with the uninstaller itself.
  const std::string uninstaller = "#!/bin/sh\n" + shell_quote(registry_tool()) + " delete HKCU " +
                                  shell_quote(key) + "\nrm -rf " + shell_quote(dir) + "\n";
  const std::pair<std::string, std::string> files[] = {{i.id, program}, {"uninstall", uninstaller}};
  for (const auto& [name, text] : files) {
    const std::string file = shell_quote((i.folder / name).string());
    // The file's text already has quoted paths in it and is quoted once more as a single argument,
    // which the installer's shell undoes when it writes the file.
    s += fmt::format("printf '%s' {} > {}\nchmod 755 {}\n", shell_quote(text), file, file);
  }
  // The uninstall command carries double quotes of its own, so a folder with blanks stays one
  // word: `"/tmp/my app/uninstall"`.
  const std::pair<const char*, std::string> values[] = {
      {"DisplayName", i.name},
      {"DisplayVersion", i.version},
      {"InstallLocation", dir},
      {"UninstallString", "\"" + dir + "/uninstall\""}};
  for (const auto& [name, value] : values)
    s += shell_quote(registry_tool()) + " set HKCU " + shell_quote(key) + " " + name + " REG_SZ " +
         shell_quote(value) + "\n";
  return s;
}

}  // namespace kvx::testing
