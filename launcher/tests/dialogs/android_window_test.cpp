// The Android dialog in the real kvx-launcher window on a private X display
// with openbox and real X input, against the demo repository (signed for
// the test and served on 127.0.0.1): the QR code of the demo's Android app
// is read back from a screenshot and holds the APK's download address, the
// Google Play app's code holds its store link, and "Save APK…" saves the
// checked APK where the save dialog (a fake zenity first on PATH) says.
// Screenshots go to <build>/test-artefacts.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/src/utf8.hpp"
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

constexpr const char* kPocketApk = "apps/demo-pocket/1.0.0/demo-pocket-1.0.0.apk";
constexpr const char* kPlayLink =
    "https://play.google.com/store/apps/details?id=com.tarnwick.demo.play";

class AndroidWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { session_ = new testing::XSession(); }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(session_->ok()) << session_->problem();
    const fs::path root = tmp_.path();
    // The demo repository as `make run` builds it, signed with a key of its
    // own, served file by file.
    const fs::path repository = root / "repository";
    const testing::Outcome built =
        testing::run_program(KVX_DEMO_REPO_PATH, {KVX_DEMO_SOURCE_DIR, repository.string()}, {});
    ASSERT_EQ(built.code, 0) << built.err;
    for (const auto& file : fs::recursive_directory_iterator(repository))
      if (file.is_regular_file())
        server_.put(fs::relative(file.path(), repository).generic_string(),
                    testing::read_file(file.path()));
    const fs::path config = root / "launcher.toml";
    testing::write_file(config, fmt::format("repository_url = \"{}\"\npublic_keys = [\"{}\"]\n"
                                            "android_launcher_package = "
                                            "\"com.tarnwick.kvx.launcher\"\n",
                                            server_.base_url(), trim_unicode(built.out)));

    // The save dialog: a zenity that answers with the chosen file at once.
    fs::create_directories(root / "bin");
    testing::write_file(root / "bin/zenity",
                        fmt::format("#!/bin/sh\necho '{}'\n", saved().string()));
    fs::permissions(root / "bin/zenity", fs::perms::owner_all);

    fs::create_directories(home() / "tmp");
    env_ = session_->env({
        {"HOME", home().string()},
        {"KVX_LAUNCHER_HOME", (home() / "base").string()},
        {"KVX_PLATFORM_ROOT", (root / "platform").string()},
        {"KVX_LAUNCHER_CONFIG", config.string()},
        {"XDG_DATA_HOME", (root / "xdg/data").string()},
        {"XDG_CONFIG_HOME", (root / "xdg/config").string()},
        {"XDG_STATE_HOME", (root / "xdg/state").string()},
        {"XDG_DESKTOP_DIR", (root / "xdg/desktop").string()},
        {"TMPDIR", (home() / "tmp").string()},
        {"PATH", (root / "bin").string() + ":/usr/bin:/bin"},
        {"LANG", "C.UTF-8"},
        {"LANGUAGE", "en"},
    });
    fs::create_directories(data());
    Settings settings;
    settings.install_prompt_dismissed = true;
    ASSERT_TRUE(save_settings(settings, Paths{data(), {}}));
  }

  fs::path home() const { return tmp_.path() / "Home"; }
  fs::path data() const { return home() / "base" / "KVX Launcher"; }
  fs::path saved() const { return tmp_.path() / "saved" / "pocket.apk"; }
  std::string log() const { return testing::read_file(data() / "logs/launcher.log"); }

  std::string open_window() {
    window_process_ = std::make_unique<testing::BackgroundProgram>(
        KVX_LAUNCHER_PATH, std::vector<std::string>{}, env_, tmp_.path() / "window.out");
    auto window = session_->wait_for_window("kvx-launcher", 20s);
    EXPECT_TRUE(window) << window_process_->output();
    if (!window) return "";
    (void)session_->run("/usr/bin/xdotool", {"windowactivate", "--sync", *window});
    origin_ = session_->geometry(*window).value_or(testing::XGeometry{});
    // Away from the dialog, so that no tooltip covers the code.
    (void)session_->run("/usr/bin/xdotool", {"mousemove", std::to_string(origin_.x + 10),
                                             std::to_string(origin_.y + 400)});
    return *window;
  }
  // Hands a kvx:// link to the running window, which opens the app's dialog
  // once its catalog has loaded.
  void open_link(const std::string& app_id) {
    const auto second =
        testing::run_program(KVX_LAUNCHER_PATH, {"--url", "kvx://app/" + app_id}, env_);
    EXPECT_EQ(second.code, 0) << second.err;
  }
  // The text of the QR code on the window, read back with zbarimg from a
  // screenshot; waits until the code shows `expected` (15 s at most) and
  // gives what was read last.
  std::string read_qr(const std::string& window, const std::string& name,
                      const std::string& expected) const {
    const auto deadline = Clock::now() + 15s;
    std::string read;
    while (Clock::now() < deadline) {
      const fs::path shot = session_->screenshot(name, window);
      if (!shot.empty()) {
        const auto zbar = testing::run_program("/usr/bin/zbarimg", {"--raw", "-q", shot.string()},
                                               {{"PATH", "/usr/bin:/bin"}});
        read = std::string(trim_unicode(zbar.out));
        if (read == expected) return read;
      }
      std::this_thread::sleep_for(200ms);
    }
    return read;
  }
  // The middle of the solid accent-blue button of the dialog ("Save APK…"):
  // the longest row of exactly that colour, 32 rows high.
  std::optional<std::pair<int, int>> accent_button(const std::string& window) const {
    const fs::path shot = session_->screenshot("android-before-save", window);
    const std::string bytes = testing::read_file(shot);
    auto image = decode_image_rgba(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (!image) return std::nullopt;
    auto accent = [&](uint32_t x, uint32_t y) {
      const std::uint8_t* p = &image->pixels[(size_t(y) * image->width + x) * 4];
      return p[0] == 0x2F && p[1] == 0x7D && p[2] == 0xF6;
    };
    int best_width = 0, best_x = 0, best_y = 0;
    for (uint32_t y = 0; y < image->height; ++y) {
      for (uint32_t x = 0; x < image->width;) {
        if (!accent(x, y)) {
          ++x;
          continue;
        }
        uint32_t end = x;
        while (end < image->width && accent(end, y)) ++end;
        if (int(end - x) > best_width) {
          best_width = int(end - x);
          best_x = int(x + end) / 2;
          best_y = int(y);
        }
        x = end;
      }
    }
    if (best_width < 60) return std::nullopt;
    return std::pair{best_x, best_y};
  }
  void press(const std::string& key) const {
    (void)session_->run("/usr/bin/xdotool", {"keydown", key});
    std::this_thread::sleep_for(150ms);
    (void)session_->run("/usr/bin/xdotool", {"keyup", key});
    std::this_thread::sleep_for(300ms);
  }
  void click(int x, int y) const {
    (void)session_->run("/usr/bin/xdotool", {"mousemove", std::to_string(origin_.x + x),
                                             std::to_string(origin_.y + y)});
    std::this_thread::sleep_for(150ms);
    session_->mouse_down();
    std::this_thread::sleep_for(150ms);
    session_->mouse_up();
  }
  static bool eventually(const std::function<bool()>& done) {
    const auto deadline = Clock::now() + 15s;
    while (!done()) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  testing::TempDir tmp_;
  testing::RepoServer server_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<testing::BackgroundProgram> window_process_;
  testing::XGeometry origin_{};
  static testing::XSession* session_;
};

testing::XSession* AndroidWindow::session_ = nullptr;

TEST_F(AndroidWindow, QrCodesHoldTheApkAddressAndTheStoreLinkAndTheApkIsSaved) {
  const std::string window = open_window();
  ASSERT_FALSE(window.empty());

  open_link("demo-pocket");
  EXPECT_EQ(read_qr(window, "android-apk", server_.url(kPocketApk)), server_.url(kPocketApk))
      << log() << window_process_->output();

  // "Save APK…": the fake save dialog names the file; the APK is fetched,
  // checked and left there.
  // The dialog fits itself to its body over a few frames, which an idle
  // window draws once a second: the button is clicked once it stays where
  // it is.
  std::optional<std::pair<int, int>> save;
  ASSERT_TRUE(eventually([&] {
    const auto before = accent_button(window);
    std::this_thread::sleep_for(2500ms);
    save = accent_button(window);
    return save && before == save;
  }));
  fs::create_directories(saved().parent_path());
  click(save->first, save->second);
  EXPECT_TRUE(eventually([&] {
    return testing::read_file(saved()) ==
           testing::read_file(fs::path(KVX_DEMO_SOURCE_DIR) / "apps/demo-pocket/1.0.0" /
                              "demo-pocket-1.0.0.apk");
  })) << log();
  EXPECT_EQ(server_.count(kPocketApk), 1u);
  std::this_thread::sleep_for(500ms);
  session_->screenshot("android-apk-saved", window);
  press("Escape");

  open_link("demo-play");
  EXPECT_EQ(read_qr(window, "android-play", kPlayLink), kPlayLink) << log();
  press("Escape");

  session_->close_window(window);
  EXPECT_EQ(window_process_->wait(15s), 0) << window_process_->output();
}

}  // namespace
}  // namespace kvx
