// The catalog in the real kvx-launcher window, against a signed repository
// on 127.0.0.1, on a private X display with openbox and real X input: the
// search field filters the grid, an app installs from its card (its progress
// in the card, then "Open", which starts it), the card's menu opens, a slow
// download is cancelled from the card, and the grid and the list are shown
// in the dark and the light look, each kept as a screenshot in
// <build>/test-artefacts.
//
// Where to point and what to look at is worked out from the window's own
// layout functions (panels, toolbar, grid and card geometry); what the
// window shows is read back from screenshots of the window.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/src/crypto.hpp"
#include "launcher/src/app/catalog_views.hpp"
#include "launcher/src/app/frame.hpp"
#include "launcher/src/app/toolbar.hpp"
#include "launcher/src/foundation/paths.hpp"
#include "launcher/src/foundation/settings.hpp"
#include "launcher/src/foundation/state.hpp"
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

// The window opens at 1180 × 720 points; the test display has a scale of 1.
constexpr float kWidth = 1180;
constexpr float kHeight = 720;

// ---- Where things are --------------------------------------------------------

// The catalog of these tests holds Programs only, without categories, sets or
// news: no navigation row, and the list starts right under the toolbar.
float list_top() {
  return panel_layout(kHeight, false).central.top;
}

// Card `index` of a section of `count` apps whose heading starts at `top`.
PlacedRect card(float top, size_t index, size_t count) {
  const GridLayout grid = grid_layout(kWidth, count);
  return grid_card_rect(grid, ImVec2(0, top + kSectionHeadingHeight), index);
}

// The top of the section after one of `count` cards that starts at `top`.
float after_grid(float top, size_t count) {
  return top + kSectionHeadingHeight + grid_layout(kWidth, count).height;
}

ToolbarLayout toolbar() {
  return toolbar_layout(0, kWidth, kTitlePanelHeight + kToolbarHeight / 2, std::nullopt);
}

// ---- Reading the screen --------------------------------------------------------

struct Screen {
  RgbaImage image;
  // The pixels of a rectangle given in points (scale 1), rows joined.
  std::vector<std::uint8_t> crop(const PlacedRect& r) const {
    std::vector<std::uint8_t> out;
    const auto x0 = static_cast<uint32_t>(std::max(0.0f, r.min.x));
    const auto y0 = static_cast<uint32_t>(std::max(0.0f, r.min.y));
    const auto x1 = std::min(image.width, static_cast<uint32_t>(r.max.x));
    const auto y1 = std::min(image.height, static_cast<uint32_t>(r.max.y));
    for (uint32_t y = y0; y < y1; ++y)
      for (uint32_t x = x0; x < x1; ++x)
        for (uint32_t c = 0; c < 3; ++c) out.push_back(image.pixels[(y * image.width + x) * 4 + c]);
    return out;
  }
  // Nothing drawn there: every pixel the same.
  bool plain(const PlacedRect& r) const {
    const std::vector<std::uint8_t> p = crop(r);
    for (size_t i = 3; i < p.size(); ++i)
      if (p[i] != p[i % 3]) return false;
    return !p.empty();
  }
  // Whether a rectangle shows about what another one shows in `other`:
  // fewer than 1 % of the channel values differ by more than a little.
  bool like(const PlacedRect& r, const Screen& other, const PlacedRect& other_r) const {
    const std::vector<std::uint8_t> a = crop(r), b = other.crop(other_r);
    if (a.size() != b.size() || a.empty()) return false;
    size_t off = 0;
    for (size_t i = 0; i < a.size(); ++i) off += std::abs(int(a[i]) - int(b[i])) > 24;
    return off * 100 < a.size();
  }
  // The mean brightness (0…255) of a rectangle.
  double brightness(const PlacedRect& r) const {
    const std::vector<std::uint8_t> p = crop(r);
    double sum = 0;
    for (std::uint8_t v : p) sum += v;
    return p.empty() ? 0 : sum / static_cast<double>(p.size());
  }
};

// A rectangle shrunk by `by` points on every side: inside a card, clear of
// its lines and its hover look's edge.
PlacedRect inset(const PlacedRect& r, float by) {
  return PlacedRect{ImVec2(r.min.x + by, r.min.y + by), ImVec2(r.max.x - by, r.max.y - by)};
}

class CatalogWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { session_ = new testing::XSession(); }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(session_->ok()) << session_->problem();
    const fs::path root = tmp_.path();
    fs::create_directories(root / "home");
    env_ = session_->env({
        {"HOME", (root / "home").string()},
        {"KVX_LAUNCHER_HOME", (root / "base").string()},
        {"KVX_PLATFORM_ROOT", (root / "platform").string()},
        {"KVX_LAUNCHER_CONFIG", server_.write_config(root).string()},
        {"XDG_DATA_HOME", (root / "xdg/data").string()},
        {"XDG_CONFIG_HOME", (root / "xdg/config").string()},
        {"XDG_STATE_HOME", (root / "xdg/state").string()},
        {"XDG_DESKTOP_DIR", (root / "xdg/desktop").string()},
        {"PATH", "/usr/bin:/bin"},
        {"LANG", "C.UTF-8"},
        {"LANGUAGE", "en"},
    });
    publish();
    // The offer to install the launcher itself would cover the catalog.
    fs::create_directories(data());
    Settings settings;
    settings.install_prompt_dismissed = true;
    ASSERT_TRUE(save_settings(settings, paths()));
  }

  fs::path data() const { return tmp_.path() / "base" / "KVX Launcher"; }
  Paths paths() const { return Paths{data(), {}}; }
  std::string log() const { return testing::read_file(data() / "logs/launcher.log"); }
  fs::path opened_marker() const { return tmp_.path() / "tool-one-opened"; }

  // Installs Tool One into its folder, with a program that notes that it
  // was started, and registers it in the Installed apps.
  std::string tool_one_installer() const {
    const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\tool-one";
    const fs::path dir = tmp_.path() / "programs/tool-one";
    return fmt::format(
        "#!/bin/sh\nset -eu\nmkdir -p '{dir}'\n"
        "printf '#!/bin/sh\\necho opened > \"{marker}\"\\n' > '{dir}/tool-one'\n"
        "chmod 755 '{dir}/tool-one'\n"
        "'{reg}' set HKCU '{key}' DisplayName REG_SZ 'Tool One'\n"
        "'{reg}' set HKCU '{key}' DisplayVersion REG_SZ '1.0.0'\n"
        "'{reg}' set HKCU '{key}' InstallLocation REG_SZ '{dir}'\n"
        "'{reg}' set HKCU '{key}' UninstallString REG_SZ '\"{dir}/uninstall\"'\n",
        fmt::arg("dir", dir.string()), fmt::arg("marker", opened_marker().string()),
        fmt::arg("reg", KVX_REG_PATH), fmt::arg("key", key));
  }

  // Two Windows apps: Tool One and Slow App (whose download the tests hold
  // back), each with a release 1.0.0.
  void publish() {
    const std::string tool = tool_one_installer();
    const std::string slow = "#!/bin/sh\nexit 0\n";
    server_.put("apps/tool-one/1.0.0/tool-one-setup.exe", tool);
    server_.put("apps/slow-app/1.0.0/slow-app-setup.exe", slow);
    auto app = [](const std::string& id, const std::string& name, const std::string& summary,
                  const std::string& bytes) {
      return fmt::format(
          R"({{ "id": "{id}", "name": "{name}", "summary": "{summary}",
                "install": {{ "executable": "{id}" }},
                "channels": {{ "stable": {{ "version": "1.0.0",
                  "released_at": "2026-11-01T10:00:00Z",
                  "installer": {{ "file": "{id}-setup.exe", "size": {size}, "sha256": "{sha}",
                                  "kind": "exe", "silent_args": "/S", "admin": false }} }} }} }})",
          fmt::arg("id", id), fmt::arg("name", name), fmt::arg("summary", summary),
          fmt::arg("size", bytes.size()), fmt::arg("sha", sha256_hex(bytes)));
    };
    server_.put_signed(
        "catalog.json",
        fmt::format(R"({{ "format": 1, "revision": 1, "updated_at": "2026-12-01T09:00:00Z",
                        "apps": [ {}, {} ] }})",
                    app("tool-one", "Tool One", "Does the one thing well.", tool),
                    app("slow-app", "Slow App", "Takes its time to arrive.", slow)));
  }

  // Starts the window, waits until it is shown and gives it the focus.
  std::string open_window() {
    window_process_ = std::make_unique<testing::BackgroundProgram>(
        KVX_LAUNCHER_PATH, std::vector<std::string>{}, env_, tmp_.path() / "window.out");
    auto window = session_->wait_for_window("kvx-launcher", 20s);
    EXPECT_TRUE(window) << window_process_->output();
    if (!window) return "";
    (void)session_->run("/usr/bin/xdotool", {"windowactivate", "--sync", *window});
    origin_ = session_->geometry(*window).value_or(testing::XGeometry{});
    EXPECT_EQ(origin_.width, kWidth);
    return *window;
  }
  // Closes it as the window manager does and waits for the process to end.
  // The window manager's own close message: a key press may not reach a
  // window on a busy machine, the message always does.
  void close_window(const std::string& window) {
    ASSERT_TRUE(session_->close_window(window));
    EXPECT_EQ(window_process_->wait(15s), 0) << window_process_->output();
  }

  // The window as it looks now; an empty image when it cannot be read.
  Screen screen(const std::string& window) const {
    const fs::path file = tmp_.path() / "screen.png";
    fs::remove(file);
    (void)session_->run("/usr/bin/import", {"-window", window, file.string()});
    const std::string bytes = testing::read_file(file);
    auto image = decode_image_rgba(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    return Screen{image.value_or(RgbaImage{})};
  }
  // Polls the window's look until `done` holds; false after `limit`.
  bool shows(const std::string& window, const std::function<bool(const Screen&)>& done,
             std::chrono::milliseconds limit = 15s) const {
    const auto deadline = Clock::now() + limit;
    while (true) {
      const Screen s = screen(window);
      if (s.image.width > 0 && done(s)) return true;
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
  }
  static bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(30ms);
    }
    return true;
  }

  // A click at the middle of a rectangle of the window. The pointer rests
  // before the press and between press and release, so that the window
  // draws a frame for each even on a busy machine.
  void click(const PlacedRect& r) const {
    const ImVec2 c = r.center();
    move_to(c.x, c.y);
    session_->mouse_down();
    std::this_thread::sleep_for(150ms);
    session_->mouse_up();
  }
  // The pointer over the title bar's empty middle, where it changes nothing
  // that the checks look at.
  void park_pointer() const { move_to(kWidth / 2, 22); }
  // Moves the pointer to a point of the window and lets a frame see it.
  // (xdotool's synchronous move waits for a motion that never comes when
  // the pointer is already there, so the move is not synchronous.)
  void move_to(float x, float y) const {
    (void)session_->run("/usr/bin/xdotool",
                        {"mousemove", std::to_string(origin_.x + static_cast<int>(x)),
                         std::to_string(origin_.y + static_cast<int>(y))});
    std::this_thread::sleep_for(150ms);
  }
  // A key held for a moment, so that a frame sees it down.
  void press(const std::string& key) const {
    (void)session_->run("/usr/bin/xdotool", {"keydown", key});
    std::this_thread::sleep_for(150ms);
    (void)session_->run("/usr/bin/xdotool", {"keyup", key});
  }

  testing::TempDir tmp_;
  testing::RepoServer server_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<testing::BackgroundProgram> window_process_;
  testing::XGeometry origin_{};
  static testing::XSession* session_;
};

testing::XSession* CatalogWindow::session_ = nullptr;

TEST_F(CatalogWindow, SearchInstallOpenMenuAndCancelFromTheCards) {
  // Tool One's download is held back a moment so that its progress can be
  // seen; Slow App's until the test has cancelled it.
  server_.script("apps/tool-one/1.0.0/tool-one-setup.exe",
                 {testing::Reply{.delay = std::chrono::milliseconds(2500)}});
  server_.script("apps/slow-app/1.0.0/slow-app-setup.exe",
                 {testing::Reply{.delay = std::chrono::milliseconds(60000)}});
  const std::string window = open_window();
  ASSERT_FALSE(window.empty());

  // "Not installed": Slow App, then Tool One, in name order.
  const float top = list_top();
  const PlacedRect first = card(top, 0, 2), second = card(top, 1, 2);
  park_pointer();
  ASSERT_TRUE(shows(window, [&](const Screen& s) { return !s.plain(inset(second, 4)); }))
      << window_process_->output() << log();
  const Screen before = screen(window);

  // Ctrl+F and a word: only Tool One is left, in the first place.
  press("ctrl+f");
  (void)session_->run("/usr/bin/xdotool", {"type", "--delay", "60", "tool"});
  EXPECT_TRUE(shows(window, [&](const Screen& s) {
    return s.plain(inset(second, 4)) && s.like(inset(first, 4), before, inset(second, 4));
  })) << log();
  session_->screenshot("catalog-search", window);
  // Emptied again, both are back.
  press("ctrl+a");
  press("BackSpace");
  park_pointer();
  EXPECT_TRUE(shows(window, [&](const Screen& s) {
    return s.crop(inset(second, 4)) == before.crop(inset(second, 4));
  }));

  // Install from Tool One's card: while its download is held, the card
  // shows the job's progress instead of "Install".
  const RowButtons tool_buttons = card_buttons(second, false);
  const std::vector<std::uint8_t> install_look = before.crop(tool_buttons.main);
  click(tool_buttons.main);
  ASSERT_TRUE(eventually([&] { return server_.count("apps/tool-one/1.0.0/tool-one-setup.exe"); }))
      << log();
  park_pointer();
  EXPECT_TRUE(shows(
      window, [&](const Screen& s) { return s.crop(tool_buttons.main) != install_look; }, 2s));
  session_->screenshot("catalog-install-progress", window);

  // Installed: the record is kept, the card moves to "Installed" and its
  // button opens the app.
  ASSERT_TRUE(eventually([&] { return load_state(paths()).apps.contains("tool-one"); }))
      << log() << window_process_->output();
  const PlacedRect tool_card = card(top, 0, 1);
  const PlacedRect slow_card = card(after_grid(top, 1), 0, 1);
  EXPECT_TRUE(shows(window, [&](const Screen& s) { return !s.plain(inset(slow_card, 4)); }));
  session_->screenshot("catalog-installed", window);
  click(card_buttons(tool_card, false).main);
  EXPECT_TRUE(eventually([&] { return fs::exists(opened_marker()); })) << log();

  // Its menu opens below the menu button and closes with Escape.
  const PlacedRect menu = card_buttons(tool_card, false).menu;
  const PlacedRect below{ImVec2(menu.min.x + 8, menu.max.y + 10),
                         ImVec2(menu.min.x + 200, menu.max.y + 40)};
  park_pointer();
  const Screen closed = screen(window);
  click(menu);
  EXPECT_TRUE(shows(window, [&](const Screen& s) { return s.crop(below) != closed.crop(below); }));
  session_->screenshot("catalog-menu", window);
  press("Escape");
  park_pointer();
  EXPECT_TRUE(shows(window, [&](const Screen& s) { return s.crop(below) == closed.crop(below); }));

  // Slow App: its download starts and hangs; the card's cancel button (in
  // the menu button's place while the job runs) ends it. Nothing is
  // installed or recorded, and the card offers "Install" again.
  const RowButtons slow_buttons = card_buttons(slow_card, false);
  park_pointer();
  const std::vector<std::uint8_t> slow_install_look = screen(window).crop(slow_buttons.main);
  click(slow_buttons.main);
  ASSERT_TRUE(eventually([&] { return server_.count("apps/slow-app/1.0.0/slow-app-setup.exe"); }))
      << log();
  park_pointer();
  EXPECT_TRUE(shows(
      window, [&](const Screen& s) { return s.crop(slow_buttons.main) != slow_install_look; }));
  session_->screenshot("catalog-slow-download", window);
  click(slow_buttons.menu);
  park_pointer();
  EXPECT_TRUE(shows(window, [&](const Screen& s) {
    return s.crop(slow_buttons.main) == slow_install_look;
  })) << log();
  session_->screenshot("catalog-cancelled", window);
  EXPECT_FALSE(load_state(paths()).apps.contains("slow-app"));
  EXPECT_EQ(log().find("running installer of slow-app"), std::string::npos) << log();
  EXPECT_EQ(window_process_->wait(0ms), std::nullopt);
}

TEST_F(CatalogWindow, GridAndListInTheDarkAndTheLightLook) {
  auto installed = testing::run_program(KVX_LAUNCHER_PATH, {"--install", "tool-one"}, env_);
  ASSERT_EQ(installed.code, 0) << installed.err;
  const float top = list_top();
  // Grid: Tool One's card under "Installed", Slow App's under "Not
  // installed". List: Tool One's row, with its button near the right edge.
  const PlacedRect tool_card = card(top, 0, 1);
  const PlacedRect slow_card = card(after_grid(top, 1), 0, 1);
  const float row_top = top + kSectionHeadingHeight;
  const PlacedRect row_right{ImVec2(kWidth - 300, row_top + 20),
                             ImVec2(kWidth - 60, row_top + kListRowHeight - 20)};
  const PlacedRect empty_corner{ImVec2(kWidth - 300, kHeight - 120),
                                ImVec2(kWidth - 20, kHeight - 40)};
  auto grid = [&](const Screen& s) {
    return !s.plain(inset(tool_card, 4)) && !s.plain(inset(slow_card, 4)) && s.plain(row_right);
  };
  auto list = [&](const Screen& s) { return !s.plain(row_right) && s.plain(inset(slow_card, 4)); };

  std::string window = open_window();
  ASSERT_FALSE(window.empty());
  park_pointer();
  ASSERT_TRUE(shows(window, grid)) << window_process_->output() << log();
  EXPECT_LT(screen(window).brightness(empty_corner), 60);
  session_->screenshot("catalog-grid-dark", window);
  click(toolbar().list);
  park_pointer();
  EXPECT_TRUE(shows(window, list));
  session_->screenshot("catalog-list-dark", window);
  close_window(window);

  // The view chosen is kept; the light look comes from the settings.
  Settings settings = load_settings(paths());
  EXPECT_EQ(settings.view, ViewMode::List);
  settings.theme = Theme::Light;
  ASSERT_TRUE(save_settings(settings, paths()));
  window = open_window();
  ASSERT_FALSE(window.empty());
  park_pointer();
  EXPECT_TRUE(shows(window, list)) << window_process_->output() << log();
  EXPECT_GT(screen(window).brightness(empty_corner), 200);
  session_->screenshot("catalog-list-light", window);
  click(toolbar().grid);
  park_pointer();
  EXPECT_TRUE(shows(window, grid));
  session_->screenshot("catalog-grid-light", window);
  close_window(window);
}

}  // namespace
}  // namespace kvx
