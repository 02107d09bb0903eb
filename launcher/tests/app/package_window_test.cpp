// The package dialog in the real kvx-launcher window, against a signed
// repository on 127.0.0.1, on a private X display with openbox and real X
// input: a kvx:// link opens a Python app's dialog, whose "Check this PC"
// finds the package through a fake `py` and saves the version; a Docker
// app's dialog builds its settings form from the variant's bundle. The
// dialogs are kept as screenshots in <build>/test-artefacts, dark and
// English at the usual size, light and German at the smallest.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <thread>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/src/crypto.hpp"
#include "launcher/src/foundation/paths.hpp"
#include "launcher/src/foundation/settings.hpp"
#include "testing/repo_server.hpp"
#include "testing/run_program.hpp"
#include "testing/temp_dir.hpp"
#include "testing/xsession.hpp"
#include "ui/src/images.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The frame's margin around a dialog's body.
constexpr float kMargin = 22;

struct Span {
  int from = 0, to = 0;  // rows [from, to)
  int size() const { return to - from; }
  float middle() const { return (from + to) / 2.0f; }
};

// A decoded screenshot with four bytes per pixel. The dialog is found and measured from its
// colours alone.
struct Screen {
  RgbaImage image;
  // In an image 1180 wide, pixel (2, 1) starts at byte (1180 + 2) * 4 = 4728. Nothing is checked
  // here, so callers must keep x and y within the image, for which inside() exists.
  const std::uint8_t* at(int x, int y) const {
    return &image.pixels[(static_cast<size_t>(y) * image.width + static_cast<size_t>(x)) * 4];
  }
  bool inside(int x, int y) const {
    return x >= 0 && y >= 0 && x < static_cast<int>(image.width) &&
           y < static_cast<int>(image.height);
  }
  // Compares red, green and blue one by one and ignores alpha. The tolerance is the largest
  // difference allowed in a single channel, not a sum.
  bool same(int x, int y, const std::uint8_t* colour, int tolerance = 6) const {
    const std::uint8_t* p = at(x, y);
    for (int c = 0; c < 3; ++c)
      if (std::abs(int(p[c]) - int(colour[c])) > tolerance) return false;
    return true;
  }
  // The rows from y0 to y1 where column x is not `colour`, as runs.
  std::vector<Span> runs(int x, int y0, int y1, const std::uint8_t* colour) const {
    std::vector<Span> out;
    // Stops at y1 or at the image's last row, whichever comes first; an x outside the image gives
    // no runs.
    for (int y = std::max(0, y0); y < y1 && inside(x, y); ++y) {
      if (same(x, y, colour, 24)) continue;
      // `to` is exclusive, so a run that ends at y touches this row and grows; otherwise a gap
      // lies between and a new run starts. Rows 10, 11 and 14 give [10, 12) and [14, 15).
      if (!out.empty() && out.back().to == y)
        out.back().to = y + 1;
      else
        out.push_back(Span{y, y + 1});
    }
    return out;
  }
};

// The open dialog's frame: centred, its body as wide as the window less 120
// within 560…800, its left margin plain surface from top to bottom.
struct Frame {
  float left = 0, top = 0, bottom = 0, body = 0;
  std::uint8_t surface[3];
  float body_left() const { return left + kMargin; }
};
// Takes the colour just inside the expected left edge at half height, then follows it up and down
// to find the dialog's height. Left and body come from the window's width alone, so they must
// match the launcher's own layout.
std::optional<Frame> dialog_frame(const Screen& s) {
  const float width = float(s.image.width), height = float(s.image.height);
  // A screenshot that could not be decoded arrives as an empty image, and at() would read outside
  // it.
  if (width == 0) return std::nullopt;
  Frame f{};
  // A width of 1180 gives a body of 800 and a left of (1180 - 800 - 44) / 2 = 168; a width of 860
  // gives 740 and 38.
  f.body = std::clamp(width - 120, 560.0f, 800.0f);
  f.left = std::round((width - f.body - 2 * kMargin) / 2);
  const int x = int(f.left) + 6, y = int(height / 2);
  for (int c = 0; c < 3; ++c) f.surface[c] = s.at(x, y)[c];
  // With no dialog open, the same colour usually carries on past the expected edge, so a match 5
  // pixels outside means there is no frame.
  if (s.same(int(f.left) - 5, y, f.surface, 12)) return std::nullopt;
  int top = y, bottom = y;
  while (top > 0 && s.same(x, top - 1, f.surface)) --top;
  while (bottom + 1 < int(height) && s.same(x, bottom + 1, f.surface)) ++bottom;
  // A short patch of one colour is part of the page, not a dialog.
  if (bottom - top < 100) return std::nullopt;
  // Both ends take in one row beyond the plain surface, and bottom is exclusive: surface rows 100
  // to 619 give top 99 and bottom 621.
  f.top = float(top - 1);
  f.bottom = float(bottom + 2);
  return f;
}

// Write callback for libarchive: `out` is the std::string given to archive_write_open. Returning
// the full size reports every byte as taken.
la_ssize_t append_to_string(archive*, void* out, const void* data, size_t size) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
  return la_ssize_t(size);
}

// Builds the archive in memory. Filter and format have to be set before the archive is opened, and
// each header has to be written before its data.
std::string tar_gz(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open(a, &out, nullptr, append_to_string, nullptr);
  for (const auto& [name, content] : files) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    // The tar header carries the size, so it must be known before archive_write_header.
    archive_entry_set_size(entry, la_int64_t(content.size()));
    archive_write_header(a, entry);
    archive_write_data(a, content.data(), content.size());
    archive_entry_free(entry);
  }
  // Closing writes the end of the tar and flushes the gzip stream through the callback; `out` is
  // complete only after this.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// Size and hash come from the very bytes that are published, so the two cannot drift apart. The
// path goes into the JSON unescaped and must hold no quotes or backslashes.
std::string file_json(const std::string& path, const std::string& bytes) {
  return fmt::format(R"({{ "path": "{}", "size": {}, "sha256": "{}" }})", path, bytes.size(),
                     sha256_hex(bytes));
}

// The X session is shared by the whole suite, while each test gets its own directory, repository
// server and window process. A test calls open_window first, since the pointer helpers need the
// origin_ it sets, then open_link and wait_dialog, and close_window at the end.
class PackageWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { session_ = new testing::XSession(); }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }

  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a machine without a working
    // session reports its problem once.
    ASSERT_TRUE(session_->ok()) << session_->problem();
    const fs::path root = tmp_.path();
    fs::create_directories(root / "bin");
    // Only "pip show" of my-tool answers: the window's own scan of this PC
    // finds nothing, so only the dialog's check can save the version.
    testing::write_file(root / "bin/py",
                        "#!/bin/sh\n[ \"$3\" = show ] && [ \"$5\" = my-tool ] && "
                        "printf 'Name: my-tool\\nVersion: 1.2\\n' && exit 0\nexit 1\n");
    // These stubs come first in PATH and hide any real python or pipx in /usr/bin, whose packages
    // would otherwise change the result.
    for (const char* name : {"python", "pipx"})
      testing::write_file(root / "bin" / name, "#!/bin/sh\nexit 1\n");
    for (const char* name : {"py", "python", "pipx"})
      fs::permissions(root / "bin" / name, fs::perms::owner_all);
    // Home, data, config, state and temporary files all point into the test's own directory. Both
    // the window and the later --url process get this same map.
    env_ = session_->env({
        {"HOME", (root / "home").string()},
        {"KVX_LAUNCHER_HOME", (root / "base").string()},
        {"KVX_PLATFORM_ROOT", (root / "platform").string()},
        {"KVX_LAUNCHER_CONFIG", server_.write_config(root).string()},
        {"XDG_DATA_HOME", (root / "xdg/data").string()},
        {"XDG_CONFIG_HOME", (root / "xdg/config").string()},
        {"XDG_STATE_HOME", (root / "xdg/state").string()},
        {"TMPDIR", root.string()},
        {"PATH", (root / "bin").string() + ":/usr/bin:/bin"},
        {"LANG", "C.UTF-8"},
        {"LANGUAGE", "en"},
    });
    // The repository is filled before any launcher process starts, so the first request already
    // finds the catalog.
    publish();
    fs::create_directories(data());
  }

  // Must name the folder the launcher uses below KVX_LAUNCHER_HOME: the test writes settings there
  // before the start and reads the saved version and the log from it.
  fs::path data() const { return tmp_.path() / "base" / "KVX Launcher"; }
  Paths paths() const { return Paths{data(), {}}; }
  std::string log() const { return testing::read_file(data() / "logs/launcher.log"); }

  // Publishes one Docker app and one Python app. Doubled braces in the templates are fmt's escape
  // for a literal brace.
  void publish() {
    const std::string compose = "services:\n  web:\n    image: nginx\n    env_file: .env\n";
    // Gives the form three kinds of setting: one with no value, one with a default, and one that
    // is commented out.
    const std::string env =
        "# Password of the first admin; change it after the first login\n"
        "ADMIN_PASSWORD=\n"
        "# The port the web page listens on\nHTTP_PORT=8080\n"
        "# Mail server for notifications\n# MAIL_HOST=smtp.example.org\n";
    const std::string bundle = tar_gz({{"compose.yml", compose}, {".env.example", env}});
    server_.put("apps/stack/1.0.0/docker/web.tar.gz", bundle);
    // Built first because the catalog embeds it. The bundle is put without a signature of its own,
    // but its size and hash stand inside the signed catalog.
    const std::string docker = fmt::format(
        R"({{ "variants": [ {{ "id": "web", "name": "Web server", "name_de": "Webserver",
              "description": "One container with the web page and its database.",
              "description_de": "Ein Container mit der Webseite und ihrer Datenbank.",
              "default": true, "compose": "compose.yml", "files": [ {}, {} ],
              "env_files": [ ".env" ], "bundle": {} }} ] }})",
        file_json("compose.yml", compose), file_json(".env", env), file_json("web.tar.gz", bundle));
    // Both apps get a signed release list that is valid but empty.
    for (const char* id : {"stack", "tool"})
      server_.put_signed(fmt::format("apps/{}/releases.json", id),
                         fmt::format(R"({{ "format": 1, "app_id": "{}", "releases": [] }})", id));
    server_.put_signed("catalog.json",
                       fmt::format(
                           R"({{ "format": 1, "revision": 1, "updated_at": "2026-12-01T09:00:00Z",
              "packages": [
                {{ "id": "stack", "name": "Stack", "kind": "docker",
                   "summary": "A web page for your own server.",
                   "summary_de": "Eine Webseite für den eigenen Server.",
                   "description": "Runs the web page and its database with Docker Compose.",
                   "description_de": "Betreibt die Webseite und ihre Datenbank mit Docker Compose.",
                   "version_check": {{ "path": "/api/version",
                                      "source": {{ "type": "json", "field": "version" }} }},
                   "channels": {{ "stable": {{ "version": "1.0.0",
                     "released_at": "2026-11-10T12:00:00Z", "docker": {} }} }} }},
                {{ "id": "tool", "name": "Tool", "kind": "pypi",
                   "summary": "A command-line helper.", "summary_de": "Ein Kommandozeilen-Helfer.",
                   "pypi": {{ "package": "my-tool" }},
                   "channels": {{ "stable": {{ "version": "1.4.0",
                     "released_at": "2026-09-15T07:00:00Z" }} }} }} ] }})",
                           docker));
  }

  // Saves the settings, starts the launcher and returns the window's id. A missing window only
  // records a failure and returns an empty string, so callers must check for that before going on.
  std::string open_window(const Settings& settings, int width, int height) {
    // Has to happen before the process starts, which reads language and theme from here.
    EXPECT_TRUE(save_settings(settings, paths()));
    window_process_ = std::make_unique<testing::BackgroundProgram>(
        KVX_LAUNCHER_PATH, std::vector<std::string>{}, env_, tmp_.path() / "window.out");
    auto window = session_->wait_for_window("kvx-launcher", 20s);
    EXPECT_TRUE(window) << window_process_->output();
    if (!window) return "";
    (void)session_->run("/usr/bin/xdotool", {"windowactivate", "--sync", *window});
    // 1180 is taken as the width the window opens with. Only the width is compared, so another
    // height at 1180 would not be applied and the check below would fail.
    if (width != 1180)
      (void)session_->run("/usr/bin/xdotool", {"windowsize", "--sync", *window,
                                               std::to_string(width), std::to_string(height)});
    // Read after the resize, because move_to adds this origin to every position and park_pointer
    // uses the width.
    origin_ = session_->geometry(*window).value_or(testing::XGeometry{});
    EXPECT_EQ(origin_.width, width);
    EXPECT_EQ(origin_.height, height);
    // The catalog is there once the repository was asked for it.
    EXPECT_TRUE(eventually([&] { return server_.count("catalog.json") > 0; }));
    return *window;
  }
  // Expects a normal exit: the process must end by itself with code 0 within 15 seconds.
  void close_window() {
    session_->key("alt+F4");
    EXPECT_EQ(window_process_->wait(15s), 0) << window_process_->output();
  }
  void open_link(const std::string& app_id) {
    // This second process has to finish with code 0, while the dialog is then looked for in the
    // window that is already open.
    auto second = testing::run_program(KVX_LAUNCHER_PATH, {"--url", "kvx://app/" + app_id}, env_);
    EXPECT_EQ(second.code, 0) << second.err;
  }

  Screen screen(const std::string& window) const {
    const fs::path file = tmp_.path() / "screen.png";
    // Without this, a failed capture would leave the previous picture in place and be taken for
    // the current one.
    fs::remove(file);
    (void)session_->run("/usr/bin/import", {"-window", window, file.string()});
    const std::string bytes = testing::read_file(file);
    auto image = decode_image_rgba(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    // Bytes that do not decode become a default image, which dialog_frame answers with nullopt, so
    // wait_dialog simply tries again.
    return Screen{image.value_or(RgbaImage{})};
  }
  // The dialog's frame once it has stood still for a second.
  std::optional<Frame> wait_dialog(const std::string& window) const {
    const auto deadline = Clock::now() + 20s;
    std::optional<Frame> before;
    auto since = Clock::now();
    while (Clock::now() < deadline) {
      std::optional<Frame> f = dialog_frame(screen(window));
      // Left and body depend only on the window's width, so top and bottom are what can still move
      // while the dialog opens or its content arrives.
      if (f && before && f->top == before->top && f->bottom == before->bottom) {
        if (Clock::now() - since >= 1s) return f;
      } else {
        // Any change, a first sighting or a lost frame starts the second over.
        since = Clock::now();
      }
      before = f;
      std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
  }
  // Tests the condition before the deadline, so it runs at least once and once more after the last
  // sleep. It may run many times and should be cheap to repeat.
  static bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(30ms);
    }
    return true;
  }
  // Takes a position inside the window and adds the window's origin for the screen; fractions are
  // cut off. The pause gives the window time to react to the pointer.
  void move_to(float x, float y) const {
    (void)session_->run("/usr/bin/xdotool",
                        {"mousemove", std::to_string(origin_.x + static_cast<int>(x)),
                         std::to_string(origin_.y + static_cast<int>(y))});
    std::this_thread::sleep_for(150ms);
  }
  // Press and release are held apart, as with a real click, so the window can handle them as
  // separate events.
  void click(float x, float y) const {
    move_to(x, y);
    session_->mouse_down();
    std::this_thread::sleep_for(150ms);
    session_->mouse_up();
    std::this_thread::sleep_for(150ms);
  }
  // Rests the pointer at the top centre, (590, 22) in a window 1180 wide, so it does not hover
  // over the dialog's controls in screenshots.
  void park_pointer() const { move_to(float(origin_.width) / 2, 22); }
  // Holds the key for 150 ms, then waits for its effect; callers open the next link right after
  // this.
  void press(const std::string& key) const {
    (void)session_->run("/usr/bin/xdotool", {"keydown", key});
    std::this_thread::sleep_for(150ms);
    (void)session_->run("/usr/bin/xdotool", {"keyup", key});
    std::this_thread::sleep_for(300ms);
  }

  // Members are destroyed in reverse order: the window process goes before the server it talks to
  // and the directory it writes in.
  testing::TempDir tmp_;
  testing::RepoServer server_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<testing::BackgroundProgram> window_process_;
  testing::XGeometry origin_{};
  static testing::XSession* session_;
};

testing::XSession* PackageWindow::session_ = nullptr;

TEST_F(PackageWindow, CheckThisPcSavesTheFoundVersionAndTheDockerFormIsBuilt) {
  Settings settings;
  settings.install_prompt_dismissed = true;
  const std::string window = open_window(settings, 1180, 720);
  ASSERT_FALSE(window.empty());
  park_pointer();

  open_link("tool");
  auto frame = wait_dialog(window);
  ASSERT_TRUE(frame) << log();
  session_->screenshot("package-python-dark-en", window);
  // "Check this PC" is the only outlined button that stands at the body's
  // left edge: its border, 32 high less the rounded corners, where text and
  // the filled command boxes give shorter or longer runs.
  std::optional<Span> check;
  // Looks down the body's left edge, x = 168 + 22 = 190 at this width, leaving out the top 90 and
  // bottom 60 rows. If several runs fit, the lowest one is used.
  for (const Span& r : screen(window).runs(int(frame->body_left()), int(frame->top) + 90,
                                           int(frame->bottom) - 60, frame->surface))
    if (r.size() >= 24 && r.size() <= 34) check = r;
  ASSERT_TRUE(check) << log();
  // The run was found on the button's left border, so the click goes 30 pixels further right, into
  // the button.
  click(frame->body_left() + 30, check->middle());
  // The fake `py` reports 1.2, which is stored as 1.2.0. The settings file is read anew each time
  // because another process writes it.
  EXPECT_TRUE(eventually([&] {
    const Settings s = load_settings(paths());
    auto it = s.packages.find("tool");
    return it != s.packages.end() && it->second.version == "1.2.0" && it->second.checks_pc;
  })) << log()
      << window_process_->output();
  park_pointer();
  std::this_thread::sleep_for(500ms);
  session_->screenshot("package-python-checked", window);
  // Closes this dialog before the next link; wait_dialog cannot tell one dialog from another and
  // could accept the old one.
  press("Escape");

  open_link("stack");
  // The form needs the bundle, so its request shows that the dialog has started on it; waiting for
  // a still frame comes after.
  ASSERT_TRUE(eventually([&] { return server_.count("apps/stack/1.0.0/docker/web.tar.gz") > 0; }))
      << log();
  ASSERT_TRUE(wait_dialog(window)) << log();
  session_->screenshot("package-docker-dark-en", window);
  // Checked once the dialog has settled, so a second download while building the form would show
  // up here.
  EXPECT_EQ(server_.count("apps/stack/1.0.0/docker/web.tar.gz"), 1u);
  press("Escape");
  close_window();
}

// Takes pictures of both dialogs at their tightest, where the body is 860 - 120 = 740 wide. Beyond
// the dialog appearing and a normal exit, the layout is judged from the screenshots.
TEST_F(PackageWindow, GermanAndLightAtTheSmallestSize) {
  Settings settings;
  settings.install_prompt_dismissed = true;
  settings.language = Language::German;
  settings.theme = Theme::Light;
  const std::string window = open_window(settings, 860, 540);
  ASSERT_FALSE(window.empty());
  park_pointer();
  for (const char* id : {"tool", "stack"}) {
    open_link(id);
    ASSERT_TRUE(wait_dialog(window)) << id << log();
    session_->screenshot(fmt::format("package-{}-light-de-small", id), window);
    // The rest of the body, scrolled into view with the wheel.
    move_to(430, 270);
    (void)session_->run("/usr/bin/xdotool", {"click", "--repeat", "30", "--delay", "20", "5"});
    // The wheel turned over the window's middle, (430, 270) of 860 by 540; button 5 is one notch
    // down. The pause lets the scrolling come to rest before the picture.
    std::this_thread::sleep_for(500ms);
    session_->screenshot(fmt::format("package-{}-light-de-small-end", id), window);
    park_pointer();
    press("Escape");
  }
  close_window();
}

}  // namespace
}  // namespace kvx
