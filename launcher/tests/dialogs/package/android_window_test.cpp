// The Android dialog in the real kvx-launcher window against the demo
// repository (signed for the test and served on 127.0.0.1), driven with the
// system's real input: the QR code of the demo's Android app holds the APK's
// download address, the Google Play app's code holds its store link (read
// back from a screenshot by zbarimg on Linux; compared module for module on
// Windows, see LauncherWindowTest::qr_code), and "Save APK…" saves the
// checked APK where the save dialog says. Screenshots go to
// <build>/test-artefacts.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "testing/launcher_window.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Screen;

constexpr const char* kPocketApk = "apps/demo-pocket/1.0.0/demo-pocket-1.0.0.apk";
constexpr const char* kPlayLink =
    "https://play.google.com/store/apps/details?id=com.tarnwick.demo.play";

// The middle of the dialog's solid accent-blue button ("Save APK…"): the
// longest row of exactly that colour; none shorter than 60 points counts.
std::optional<std::pair<int, int>> accent_button(const Screen& s) {
  if (s.empty()) return std::nullopt;
  static constexpr std::uint8_t kAccent[3] = {0x2F, 0x7D, 0xF6};
  const int width = int(s.image.width), height = int(s.image.height);
  int best_width = 0, best_x = 0, best_y = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width;) {
      if (!s.same(x, y, kAccent, 0)) {
        ++x;
        continue;
      }
      int end = x;
      while (end < width && s.same(end, y, kAccent, 0)) ++end;
      if (end - x > best_width) {
        best_width = end - x;
        best_x = (x + end) / 2;
        best_y = y;
      }
      x = end;
    }
  }
  if (best_width < 60) return std::nullopt;
  return std::pair{best_x, best_y};
}

// How many pixels have the colour of a success toast's stripe.
int success_pixels(const Screen& s) {
  static constexpr std::uint8_t kSuccess[3] = {0x2E, 0xCC, 0x71};
  int n = 0;
  for (int y = 0; y < int(s.image.height); ++y)
    for (int x = 0; x < int(s.image.width); ++x) n += s.same(x, y, kSuccess, 0);
  return n;
}

class AndroidWindow : public testing::LauncherWindowTest {
 protected:
  void SetUp() override {
    LauncherWindowTest::SetUp();
    if (HasFatalFailure()) return;
    serve_demo_repository();
    if (HasFatalFailure()) return;
    // The save dialog answers with the chosen file.
    answer_saves(saved());
    write_settings(quiet_settings());
  }

  fs::path saved() const { return root() / "saved" / "pocket.apk"; }

  // Hands a kvx:// link to the running window, which opens the app's dialog
  // once its catalog has loaded.
  void open_link(const std::string& app_id) const {
    const testing::Outcome second = run_launcher({"--url", "kvx://app/" + app_id});
    EXPECT_EQ(second.code, 0) << second.err;
  }
  // The text of the QR code on the window, from a screenshot kept as
  // `name`; waits until the code shows `expected` and gives what was seen
  // last.
  std::string read_qr(const std::string& name, const std::string& expected) const {
    std::string read;
    eventually([&] {
      read = qr_code(name, expected);
      return read == expected;
    });
    return read;
  }
};

TEST_F(AndroidWindow, QrCodesHoldTheApkAddressAndTheStoreLinkAndTheApkIsSaved) {
  ASSERT_FALSE(open_window().empty());
  // The pointer rests where it changes nothing, so that no tooltip covers the
  // code.
  park_pointer();

  open_link("demo-pocket");
  EXPECT_EQ(read_qr("android-apk", server().url(kPocketApk)), server().url(kPocketApk))
      << log() << program()->output();

  // "Save APK…": the fake save dialog names the file; the APK is fetched,
  // checked and left there. The dialog may still settle (its pictures come
  // in), which an idle window draws once a second: the button is clicked once
  // it stays where it is.
  std::optional<std::pair<int, int>> save;
  Screen before_save;
  ASSERT_TRUE(eventually([&] {
    const auto before = accent_button(screen());
    std::this_thread::sleep_for(2500ms);
    before_save = screen();
    save = accent_button(before_save);
    return save && before == save;
  }));
  screenshot("android-before-save");
  fs::create_directories(saved().parent_path());
  click(ImVec2(float(save->first), float(save->second)));
  park_pointer();
  EXPECT_TRUE(eventually([&] {
    return testing::read_file(saved()) ==
           testing::read_file(demo_sources() / "apps/demo-pocket/1.0.0/demo-pocket-1.0.0.apk");
  })) << log();
  EXPECT_EQ(server().count(kPocketApk), 1u);
  // The toast that tells where the APK went, in the kept screenshot.
  EXPECT_TRUE(shows([&](const Screen& s) {
    return success_pixels(s) > success_pixels(before_save) + 50;
  })) << log();
  screenshot("android-apk-saved");
  press("Escape");

  open_link("demo-play");
  EXPECT_EQ(read_qr("android-play", kPlayLink), kPlayLink) << log();
  press("Escape");

  close_window();
}

}  // namespace
}  // namespace kvx
