// The window's dialogs in the real kvx-launcher window, against a signed
// repository on 127.0.0.1, on a private X display with openbox and real X
// input: a kvx:// link from a second start and a click on a card open the
// app's details, an older version installs from the version list (and is
// pinned), the app is uninstalled through the confirmation, the settings
// switch to German and the light look at once, and the diagnostics copied
// from the settings reach the clipboard with the home folder and the
// repository address masked. Screenshots go to <build>/test-artefacts.
//
// A dialog is centred on the window and as wide as its body plus its
// margins; its top and bottom, its buttons and its combo boxes are found
// on screenshots, relative to that frame.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/src/crypto.hpp"
#include "launcher/src/app/catalog_views.hpp"
#include "launcher/src/app/frame.hpp"
#include "launcher/src/app/title_bar.hpp"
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

constexpr float kWidth = 1180;
constexpr float kHeight = 720;
// The frame's margin around a dialog's body.
constexpr float kMargin = 22;
// Body widths of the dialogs these tests open.
constexpr float kDetailsWidth = 680;
constexpr float kVersionsWidth = 580;
constexpr float kUninstallWidth = 460;
constexpr float kSettingsWidth = 620;

struct Span {
  int from = 0, to = 0;  // rows [from, to)
  int size() const { return to - from; }
  float middle() const { return (from + to) / 2.0f; }
};

struct Screen {
  RgbaImage image;
  const std::uint8_t* at(int x, int y) const {
    return &image.pixels[(static_cast<size_t>(y) * image.width + static_cast<size_t>(x)) * 4];
  }
  bool inside(int x, int y) const {
    return x >= 0 && y >= 0 && x < static_cast<int>(image.width) &&
           y < static_cast<int>(image.height);
  }
  bool same(int x, int y, const std::uint8_t* colour, int tolerance = 6) const {
    const std::uint8_t* p = at(x, y);
    for (int c = 0; c < 3; ++c)
      if (std::abs(int(p[c]) - int(colour[c])) > tolerance) return false;
    return true;
  }
  // The rows from y0 to y1 where something other than `colour` is drawn in
  // the columns x to x + 2, as runs; channels closer than `tolerance` to
  // it count as it.
  std::vector<Span> runs(int x, int y0, int y1, const std::uint8_t* colour,
                         int tolerance = 24) const {
    std::vector<Span> out;
    for (int y = std::max(0, y0); y < y1 && inside(x + 2, y); ++y) {
      const bool drawn = !same(x, y, colour, tolerance) || !same(x + 1, y, colour, tolerance) ||
                         !same(x + 2, y, colour, tolerance);
      if (!drawn) continue;
      if (!out.empty() && out.back().to == y)
        out.back().to = y + 1;
      else
        out.push_back(Span{y, y + 1});
    }
    return out;
  }
  double brightness(const PlacedRect& r) const {
    double sum = 0;
    size_t n = 0;
    for (int y = int(r.min.y); y < int(r.max.y); ++y)
      for (int x = int(r.min.x); x < int(r.max.x); ++x)
        if (inside(x, y))
          for (int c = 0; c < 3; ++c, ++n) sum += at(x, y)[c];
    return n ? sum / double(n) : 0;
  }
};

// The frame of the open dialog whose body is `body` wide, with its surface
// colour; none while no such dialog is shown. The frame's left margin is
// plain surface from its top to its bottom.
struct Frame {
  PlacedRect rect;
  std::uint8_t surface[3];
  // The middle of a footer row's rightmost button.
  ImVec2 rightmost_button() const { return ImVec2(rect.max.x - kMargin - 20, footer_middle()); }
  float footer_middle() const { return rect.max.y - kMargin - 16; }
  float body_left() const { return rect.min.x + kMargin; }
  float body_right() const { return rect.max.x - kMargin; }
};
std::optional<Frame> dialog_frame(const Screen& s, float body) {
  if (s.image.width != kWidth) return std::nullopt;
  const float left = std::round((kWidth - body - 2 * kMargin) / 2);
  const int x = int(left) + 6, y = int(kHeight / 2);
  Frame f{};
  for (int c = 0; c < 3; ++c) f.surface[c] = s.at(x, y)[c];
  // Outside, the dimmed window; inside the margin, the dialog's surface.
  if (s.same(int(left) - 5, y, f.surface, 12)) return std::nullopt;
  int top = y, bottom = y;
  while (top > 0 && s.same(x, top - 1, f.surface)) --top;
  while (bottom + 1 < int(kHeight) && s.same(x, bottom + 1, f.surface)) ++bottom;
  if (bottom - top < 100) return std::nullopt;
  f.rect = PlacedRect{ImVec2(left, float(top - 1)),
                      ImVec2(left + body + 2 * kMargin, float(bottom + 2))};
  return f;
}

class DialogsWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { session_ = new testing::XSession(); }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(session_->ok()) << session_->problem();
    const fs::path root = tmp_.path();
    fs::create_directories(home() / "tmp");
    // The launcher's folder lies in the home folder, as it does for a user,
    // so that its paths show up in the log lines of the diagnostics.
    env_ = session_->env({
        {"HOME", home().string()},
        {"KVX_LAUNCHER_HOME", (home() / "base").string()},
        {"KVX_PLATFORM_ROOT", (root / "platform").string()},
        {"KVX_LAUNCHER_CONFIG", server_.write_config(root).string()},
        {"XDG_DATA_HOME", (root / "xdg/data").string()},
        {"XDG_CONFIG_HOME", (root / "xdg/config").string()},
        {"XDG_STATE_HOME", (root / "xdg/state").string()},
        {"XDG_DESKTOP_DIR", (root / "xdg/desktop").string()},
        {"TMPDIR", (home() / "tmp").string()},
        {"PATH", "/usr/bin:/bin"},
        {"LANG", "C.UTF-8"},
        {"LANGUAGE", "en"},
    });
    publish();
    fs::create_directories(data());
    Settings settings;
    settings.install_prompt_dismissed = true;
    ASSERT_TRUE(save_settings(settings, paths()));
  }

  fs::path home() const { return tmp_.path() / "Home"; }
  fs::path data() const { return home() / "base" / "KVX Launcher"; }
  Paths paths() const { return Paths{data(), {}}; }
  std::string log() const { return testing::read_file(data() / "logs/launcher.log"); }

  // Installs Tool One at `version` with an uninstaller that removes it
  // again, and registers it in the Installed apps.
  std::string installer(const std::string& version) const {
    const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\tool-one";
    const fs::path dir = tmp_.path() / "programs/tool-one";
    return fmt::format(
        "#!/bin/sh\nset -eu\nmkdir -p '{dir}'\n"
        "printf '#!/bin/sh\\n\"%s\" delete HKCU \"%s\"\\nrm -rf \"%s\"\\n' '{reg}' '{key}' '{dir}' "
        "> '{dir}/uninstall'\n"
        "chmod 755 '{dir}/uninstall'\n"
        "'{reg}' set HKCU '{key}' DisplayName REG_SZ 'Tool One'\n"
        "'{reg}' set HKCU '{key}' DisplayVersion REG_SZ '{version}'\n"
        "'{reg}' set HKCU '{key}' InstallLocation REG_SZ '{dir}'\n"
        "'{reg}' set HKCU '{key}' UninstallString REG_SZ '\"{dir}/uninstall\"'\n",
        fmt::arg("dir", dir.string()), fmt::arg("reg", KVX_REG_PATH), fmt::arg("key", key),
        fmt::arg("version", version));
  }

  // Tool One at 1.1.0, with 1.0.0 before it in its release list.
  void publish() {
    std::map<std::string, std::string> files;
    for (const std::string version : {"1.1.0", "1.0.0"}) {
      files[version] = installer(version);
      server_.put(fmt::format("apps/tool-one/{}/tool-one-setup.exe", version), files[version]);
    }
    auto release = [&](const std::string& version, const std::string& date) {
      return fmt::format(
          R"({{ "version": "{}", "channel": "stable", "released_at": "{}",
                "installer": {{ "file": "tool-one-setup.exe", "size": {}, "sha256": "{}",
                                "kind": "exe", "silent_args": "/S", "admin": false }} }})",
          version, date, files[version].size(), sha256_hex(files[version]));
    };
    server_.put_signed(
        "apps/tool-one/releases.json",
        fmt::format(R"({{ "format": 1, "app_id": "tool-one", "releases": [ {}, {} ] }})",
                    release("1.1.0", "2026-11-01T10:00:00Z"),
                    release("1.0.0", "2026-10-01T10:00:00Z")));
    server_.put_signed(
        "catalog.json",
        fmt::format(R"({{ "format": 1, "revision": 1, "updated_at": "2026-12-01T09:00:00Z",
                        "apps": [ {{ "id": "tool-one", "name": "Tool One",
                                     "summary": "Does the one thing well.",
                                     "install": {{ "executable": "tool-one" }},
                                     "channels": {{ "stable": {} }} }} ] }})",
                    release("1.1.0", "2026-11-01T10:00:00Z")));
  }

  std::string open_window() {
    window_process_ = std::make_unique<testing::BackgroundProgram>(
        KVX_LAUNCHER_PATH, std::vector<std::string>{}, env_, tmp_.path() / "window.out");
    auto window = session_->wait_for_window("kvx-launcher", 20s);
    EXPECT_TRUE(window) << window_process_->output();
    if (!window) return "";
    (void)session_->run("/usr/bin/xdotool", {"windowactivate", "--sync", *window});
    origin_ = session_->geometry(*window).value_or(testing::XGeometry{});
    EXPECT_EQ(origin_.width, kWidth);
    EXPECT_EQ(origin_.height, kHeight);
    return *window;
  }
  void close_window() {
    session_->key("alt+F4");
    EXPECT_EQ(window_process_->wait(15s), 0) << window_process_->output();
  }

  Screen screen(const std::string& window) const {
    const fs::path file = tmp_.path() / "screen.png";
    fs::remove(file);
    (void)session_->run("/usr/bin/import", {"-window", window, file.string()});
    const std::string bytes = testing::read_file(file);
    auto image = decode_image_rgba(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    return Screen{image.value_or(RgbaImage{})};
  }
  // The dialog's frame once it is shown and has settled (the frame fits
  // itself to its body over a few frames); none after `limit`.
  std::optional<Frame> wait_dialog(const std::string& window, float body,
                                   std::chrono::milliseconds limit = 15s) const {
    const auto deadline = Clock::now() + limit;
    std::optional<Frame> before;
    auto since = Clock::now();
    while (true) {
      std::optional<Frame> f = dialog_frame(screen(window), body);
      if (f && before && f->rect.min.y == before->rect.min.y &&
          f->rect.max.y == before->rect.max.y) {
        if (Clock::now() - since >= 1s) return f;
      } else {
        since = Clock::now();
      }
      before = f;
      if (Clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(100ms);
    }
  }
  bool dialog_gone(const std::string& window, float body) const {
    return eventually([&] { return !dialog_frame(screen(window), body); });
  }
  // Polls the window's look until `found` gives an answer; none after `limit`.
  template <class T>
  std::optional<T> find(const std::string& window,
                        const std::function<std::optional<T>(const Screen&)>& found,
                        std::chrono::milliseconds limit = 15s) const {
    const auto deadline = Clock::now() + limit;
    while (true) {
      const Screen s = screen(window);
      if (s.image.width > 0)
        if (auto answer = found(s)) return answer;
      if (Clock::now() >= deadline) return std::nullopt;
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

  void click(ImVec2 at) const {
    move_to(at.x, at.y);
    session_->mouse_down();
    std::this_thread::sleep_for(150ms);
    session_->mouse_up();
    std::this_thread::sleep_for(150ms);
  }
  void park_pointer() const { move_to(kWidth / 2, 22); }
  void move_to(float x, float y) const {
    (void)session_->run("/usr/bin/xdotool",
                        {"mousemove", std::to_string(origin_.x + static_cast<int>(x)),
                         std::to_string(origin_.y + static_cast<int>(y))});
    std::this_thread::sleep_for(150ms);
  }
  void press(const std::string& key) const {
    (void)session_->run("/usr/bin/xdotool", {"keydown", key});
    std::this_thread::sleep_for(150ms);
    (void)session_->run("/usr/bin/xdotool", {"keyup", key});
  }

  // Tool One's card, the only one, right under the toolbar.
  static PlacedRect tool_card() {
    const float top = panel_layout(kHeight, false).central.top;
    return grid_card_rect(grid_layout(kWidth, 1), ImVec2(0, top + kSectionHeadingHeight), 0);
  }
  // The middle of entry `index` of the card's menu, below its menu button
  // (6 points of margin, entries 30 high, separators 9).
  static ImVec2 menu_entry(size_t index, size_t separators_before = 0) {
    const PlacedRect button = card_buttons(tool_card(), false).menu;
    return ImVec2(button.min.x + 80,
                  button.max.y + 4 + 6 + 30 * float(index) + 9 * float(separators_before) + 15);
  }

  testing::TempDir tmp_;
  testing::RepoServer server_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<testing::BackgroundProgram> window_process_;
  testing::XGeometry origin_{};
  static testing::XSession* session_;
};

testing::XSession* DialogsWindow::session_ = nullptr;

TEST_F(DialogsWindow, DetailsFromALinkAndTheCardAnOlderVersionPinnedThenUninstalled) {
  const std::string window = open_window();
  ASSERT_FALSE(window.empty());
  park_pointer();
  const PlacedRect card = tool_card();
  ASSERT_TRUE(find<bool>(window,
                         [&](const Screen& s) -> std::optional<bool> {
                           const auto* corner = s.at(int(card.min.x) + 6, int(card.min.y) + 6);
                           return s.runs(int(card.center().x), int(card.min.y) + 6,
                                         int(card.max.y) - 6, corner)
                                          .empty()
                                      ? std::nullopt
                                      : std::optional<bool>(true);
                         }))
      << window_process_->output() << log();
  EXPECT_EQ(server_.count("apps/tool-one/releases.json"), 0u);

  // A second start hands the link over and ends; the window opens the
  // app's details, which ask for its release list.
  auto second = testing::run_program(KVX_LAUNCHER_PATH, {"--url", "kvx://app/tool-one"}, env_);
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_TRUE(eventually([&] { return server_.count("apps/tool-one/releases.json") > 0; }))
      << log();
  ASSERT_TRUE(wait_dialog(window, kDetailsWidth)) << log();
  session_->screenshot("dialog-details-from-link", window);
  press("Escape");
  ASSERT_TRUE(dialog_gone(window, kDetailsWidth));

  // A click on the card opens them too.
  click(ImVec2(card.center().x, card.min.y + 30));
  ASSERT_TRUE(wait_dialog(window, kDetailsWidth));
  session_->screenshot("dialog-details", window);
  press("Escape");
  ASSERT_TRUE(dialog_gone(window, kDetailsWidth));

  // "Select version…", the fourth entry of a card that is not installed:
  // one row per release, newest first, each with its install button.
  click(card_buttons(card, false).menu.center());
  click(menu_entry(3));
  const auto versions = wait_dialog(window, kVersionsWidth);
  ASSERT_TRUE(versions) << log();
  // The buttons are outlined: their left edges (116 wide, 4 from the
  // body's right edge) are looked for.
  const int button_x = int(versions->body_right() - 4 - 58);
  const int button_edge = int(versions->body_right() - 4 - 116) - 1;
  const auto rows = find<std::vector<Span>>(window, [&](const Screen& s) {
    std::vector<Span> buttons;
    for (const Span& r : s.runs(button_edge, int(versions->rect.min.y) + 2,
                                int(versions->footer_middle()) - 30, versions->surface))
      if (r.size() >= 20) buttons.push_back(r);
    return buttons.size() == 2 ? std::optional(buttons) : std::nullopt;
  });
  session_->screenshot("dialog-versions", window);
  ASSERT_TRUE(rows) << log();
  click(ImVec2(float(button_x), (*rows)[1].middle()));

  // 1.0.0 is installed and pinned: automatic updates leave it alone.
  ASSERT_TRUE(eventually([&] {
    const State state = load_state(paths());
    auto it = state.apps.find("tool-one");
    return it != state.apps.end() && it->second.version.to_string() == "1.0.0" && it->second.pinned;
  })) << log()
      << window_process_->output();
  EXPECT_EQ(server_.count("apps/tool-one/1.1.0/tool-one-setup.exe"), 0u);
  EXPECT_NE(testing::read_file(data() / "state.json").find("\"pinned\": true"), std::string::npos);
  if (dialog_frame(screen(window), kVersionsWidth)) press("Escape");
  ASSERT_TRUE(dialog_gone(window, kVersionsWidth));

  // "Uninstall…": Details, Open, Show in Explorer, Release notes, Select
  // version…, Resume automatic updates, a separator, Reinstall, then it.
  park_pointer();
  click(card_buttons(card, false).menu.center());
  click(menu_entry(7, 1));
  const auto confirm = wait_dialog(window, kUninstallWidth);
  ASSERT_TRUE(confirm) << log();
  session_->screenshot("dialog-uninstall", window);
  click(confirm->rightmost_button());
  EXPECT_TRUE(eventually([&] { return !load_state(paths()).apps.contains("tool-one"); }))
      << log() << window_process_->output();
  EXPECT_TRUE(dialog_gone(window, kUninstallWidth));
  EXPECT_FALSE(fs::exists(tmp_.path() / "programs/tool-one"));
  close_window();
}

TEST_F(DialogsWindow, SettingsTakeGermanAndTheLightLookAtOnceAndCopyMaskedDiagnostics) {
  // An earlier run left a line with a path in the home folder and the
  // repository's address in the log, whose tail the diagnostics carry.
  fs::create_directories(data() / "logs");
  testing::write_file(data() / "logs/launcher.log",
                      fmt::format("2026-12-16 10:00:00.000 WARN  [kvx_launcher] download of {}/"
                                  "catalog.json to {}/base/cache failed\n",
                                  server_.base_url(), home().string()));
  const std::string window = open_window();
  ASSERT_FALSE(window.empty());
  const PlacedRect settings_button =
      title_bar_layout(0, kWidth, 0, kTitlePanelHeight, 300, std::nullopt, false).settings;
  const PlacedRect empty_corner{ImVec2(kWidth - 300, kHeight - 120),
                                ImVec2(kWidth - 20, kHeight - 40)};
  park_pointer();
  ASSERT_TRUE(eventually([&] { return screen(window).image.width == kWidth; }));
  EXPECT_LT(screen(window).brightness(empty_corner), 60);

  click(settings_button.center());
  auto frame = wait_dialog(window, kSettingsWidth);
  ASSERT_TRUE(frame) << log();
  // The language and the look are the first two combo boxes: a sunken
  // field as high as a line of text and its padding.
  const int combo_x = int(frame->body_left() + 140);
  const auto combos = find<std::vector<Span>>(window, [&](const Screen& s) {
    std::vector<Span> found;
    for (const Span& r : s.runs(combo_x, int(frame->rect.min.y) + 2,
                                int(frame->footer_middle()) - 30, frame->surface, 8))
      if (r.size() >= 18 && r.size() <= 40) found.push_back(r);
    if (found.size() < 2) return std::optional<std::vector<Span>>();
    found.resize(2);
    return std::optional(found);
  });
  session_->screenshot("dialog-settings", window);
  ASSERT_TRUE(combos);
  // An open combo box lists its choices right below it: 18 points of
  // padding, then one line of text and 6 points of space each.
  auto choose = [&](const Span& combo, int index) {
    click(ImVec2(float(combo_x), combo.middle()));
    const float line = float(combo.size() - 10);
    click(ImVec2(float(combo_x), float(combo.to) + 18 + float(index) * (line + 6) + line / 2));
  };
  choose((*combos)[0], 2);  // Automatic, English, German
  choose((*combos)[1], 1);  // Dark, Light, System
  session_->screenshot("dialog-settings-chosen", window);
  click(frame->rightmost_button());

  // Saved, and shown at once: the dialog is gone and the window is light.
  EXPECT_TRUE(eventually([&] {
    const Settings s = load_settings(paths());
    return s.language == Language::German && s.theme == Theme::Light;
  })) << log();
  park_pointer();
  ASSERT_TRUE(dialog_gone(window, kSettingsWidth));
  EXPECT_TRUE(find<bool>(window, [&](const Screen& s) {
    return s.brightness(empty_corner) > 200 ? std::optional(true) : std::nullopt;
  }));
  session_->screenshot("settings-german-light", window);

  // "Diagnose kopieren" is the first button of the last row of the
  // settings, at the left edge of the body once it is scrolled down.
  click(settings_button.center());
  frame = wait_dialog(window, kSettingsWidth);
  ASSERT_TRUE(frame);
  move_to(frame->rect.center().x, frame->rect.center().y);
  (void)session_->run("/usr/bin/xdotool", {"click", "--repeat", "40", "--delay", "20", "5"});
  const int edge_x = int(frame->body_left()) - 1;
  const float body_bottom = frame->rect.max.y - kMargin - 32 - 14;
  const auto copy = find<Span>(window, [&](const Screen& s) -> std::optional<Span> {
    const std::vector<Span> r =
        s.runs(edge_x, int(frame->rect.min.y) + 60, int(body_bottom), frame->surface);
    if (r.empty() || r.back().size() < 20 || r.back().size() > 44) return std::nullopt;
    return r.back();
  });
  ASSERT_TRUE(copy) << log();
  session_->screenshot("dialog-settings-about", window);
  click(ImVec2(frame->body_left() + 20, copy->middle()));

  std::string copied;
  EXPECT_TRUE(eventually([&] {
    const auto out = session_->run("/usr/bin/xclip", {"-o", "-selection", "clipboard"});
    copied = out.out;
    return copied.starts_with("KVX Launcher");
  })) << copied;
  // The copy holds neither the home folder nor the repository's address,
  // only their marks.
  EXPECT_EQ(copied.find(home().string()), std::string::npos) << copied;
  EXPECT_EQ(copied.find(server_.base_url()), std::string::npos) << copied;
  EXPECT_EQ(copied.find("127.0.0.1"), std::string::npos) << copied;
  EXPECT_NE(copied.find("%USERPROFILE%"), std::string::npos) << copied;
  EXPECT_NE(copied.find("<url>"), std::string::npos) << copied;
  EXPECT_NE(copied.find("language=German"), std::string::npos) << copied;
  press("Escape");
  close_window();
}

}  // namespace
}  // namespace kvx
