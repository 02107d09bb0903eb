/*
 * Checks the Android package dialog from its single decisions up to a finished download. The
 * decision tests call the dialog's free functions with small tables or hand-built catalog entries
 * and compare plain values. The headless tests open the dialog over a prepared app, run frames,
 * click by visible text and read back the drawn text, the pushed actions and the textures made.
 * The download tests drive the dialog with a worker and a repository server, so a click passes
 * through the save dialog to a file and a toast. There the app must be built after the base
 * fixture and torn down before it.
 */
#include "launcher/src/dialogs/package/android_dialog.hpp"

#include <chrono>
#include <regex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/src/path_text.hpp"
#include "launcher/src/repo/worker.hpp"
#include "launcher/tests/dialogs/dialog_harness.hpp"
#include "launcher/tests/engine/engine_fixture.hpp"
#include "testing/imgui_harness.hpp"
#include "testing/save_dialogs.hpp"
#include "testing/test_registry.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using dialog_test::DialogWindow;
using dialog_test::German;
using ::testing::HasSubstr;

// Serves both as the configured launcher package and as the package of the launcher's catalog
// entry; the hint is found by comparing the two, so they must stay the same bytes.
constexpr const char* kLauncherPackage = "com.tarnwick.kvx.launcher";

// Records the textures the dialog makes, so that the QR code can be checked
// without a renderer.
struct RecordingUploader : TextureUploader {
  // Names in the order of creation. The new length is returned as the texture's id, so the first
  // id is 1 and an id is not reused after a release.
  std::vector<std::string> made;
  size_t freed = 0;
  TextureId create_texture(std::string_view name, const ColorImage&,
                           const TextureOptions& options) override {
    // Nearest filtering keeps the edges of the QR modules hard when the image is scaled. The check
    // sits in the uploader, so it runs for every texture a test makes through it.
    EXPECT_EQ(options.magnification, TextureFilter::Nearest);
    EXPECT_EQ(options.minification, TextureFilter::Nearest);
    made.emplace_back(name);
    return made.size();
  }
  void free_texture(TextureId) noexcept override { ++freed; }
};

// Both parse results are dereferenced unchecked, so the version must be one that parse_version
// accepts. The size of 3 * 1024 * 1024 is what the dialog shows as "3.00 MB", and the default
// level 26 as "Android 8.0 or newer".
ChannelPointer apk_pointer(const char* version, uint32_t min_sdk = 26) {
  ChannelPointer p;
  p.version = *parse_version(version);
  p.released_at = *parse_date_time("2026-11-05T09:30:00Z");
  ApkFile apk;
  apk.file = std::string("pocket-") + version + ".apk";
  apk.size = 3 * 1024 * 1024;
  apk.sha256 = std::string(64, 'a');
  apk.package = "com.tarnwick.pocket";
  apk.min_sdk = min_sdk;
  p.apk = apk;
  return p;
}

AppEntry android_app(std::string id, std::string name, std::string package) {
  AppEntry a;
  a.id = std::move(id);
  a.name = std::move(name);
  a.kind = AppKind::Android;
  a.android = AndroidSettings{std::move(package)};
  return a;
}

// Without a package the `android` settings stay unset. That is what separates an app announced for
// Google Play from one that can be opened there.
AppEntry play_app(std::string id, std::optional<std::string> package) {
  AppEntry a;
  a.id = std::move(id);
  a.name = "Play " + a.id;
  a.kind = AppKind::Play;
  if (package) a.android = AndroidSettings{*package};
  return a;
}

std::string lines(int count, std::string_view sep = "\n") {
  std::string out;
  for (int i = 1; i <= count; ++i) {
    if (i > 1) out += sep;
    out += "line " + std::to_string(i);
  }
  return out;
}

// Takes a string piece because "ä" is two bytes in UTF-8 and does not fit the fill constructor of
// std::string. repeat("ä", 300) is 300 characters but 600 bytes, which tells a character limit
// from a byte limit.
std::string repeat(std::string_view piece, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// ---- Decisions ------------------------------------------------------------------

TEST(NotesPreview, SixLinesAndFourHundredCharacters) {
  // The cases pin two ways out. A text within both limits comes back untouched, with its CR LF and
  // its final line feed. A text that is cut is joined with plain line feeds and loses the blanks
  // at its end: "a\nb  \n\n\n\n \ng" has seven lines, the first six are kept, and the trimming
  // leaves "a\nb".
  const std::string x300 = std::string(300, 'x');
  struct Case {
    std::string name, text, preview;
  } cases[] = {
      {"empty", "", ""},
      {"six lines", lines(6), lines(6)},
      {"six lines and a final line feed", lines(6) + "\n", lines(6) + "\n"},
      {"a seventh line", lines(7), lines(6)},
      {"CR LF lines that fit stay as given", lines(3, "\r\n") + "\r\n", lines(3, "\r\n") + "\r\n"},
      {"CR LF: a seventh line", lines(8, "\r\n"), lines(6)},
      {"trailing blanks of the preview", "a\nb  \n\n\n\n \ng", "a\nb"},
      {"first line over 400", std::string(401, 'x') + "\nshort", ""},
      {"characters, not bytes: 302 letters fit", repeat("ä", 300) + "\nb",
       repeat("ä", 300) + "\nb"},
      {"the line feed counts", repeat("ä", 399) + "\nb", repeat("ä", 399)},
      {"characters, not bytes: 401 letters do not", repeat("ä", 401), ""},
      {"a line that would pass 400",
       std::string(200, 'a') + "\n" + std::string(150, 'b') + "\n" + std::string(100, 'c'),
       std::string(200, 'a') + "\n" + std::string(150, 'b')},
      {"exactly 400: cut at the last space", x300 + " " + std::string(99, 'y') + "\nmore",
       x300 + "…"},
      {"exactly 400 in two lines", x300 + "\na b" + std::string(96, 'y') + "\nmore", x300 + "\na…"},
      {"exactly 400 without a space", repeat("ö", 400), repeat("ö", 400) + "…"},
  };
  // Line feeds count towards the 400. 200 + 1 + 150 gives 351, and another line feed with 100
  // letters would give 452, so the third line is dropped whole. 300 + 1 + 99 is exactly 400, where
  // the cut goes back to the last space and an ellipsis follows; without a space the 400 letters
  // stay in front of it. A first line above 400 leaves nothing to show.
  for (const Case& c : cases) EXPECT_EQ(notes_preview(c.text), c.preview) << c.name;
}

TEST(AndroidDialogDecisions, AndroidVersionOfTheApiLevelAndTheApkLine) {
  struct Case {
    uint32_t sdk;
    // Empty for a level that has no name in the table. The pairs 20 and 21, and 37 and 38, pin
    // both ends.
    std::optional<std::string_view> name;
  } cases[] = {{0, std::nullopt}, {20, std::nullopt}, {21, "5.0"}, {23, "6"},         {25, "7.1"},
               {32, "12L"},       {33, "13"},         {37, "17"},  {38, std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(android_version_name(c.sdk), c.name) << c.sdk;

  ApkFile apk = *apk_pointer("1.0.0", 32).apk;
  // 1536 / 1024 = 1.5, shown with two decimals.
  apk.size = 1536;
  EXPECT_EQ(apk_details_line(apk), "1.50 KB · Android 12L or newer · com.tarnwick.pocket");
  {
    German german(true);
    EXPECT_EQ(apk_details_line(apk), "1.50 KB · ab Android 12L · com.tarnwick.pocket");
  }
  // A level without a name drops the whole middle part of the line; the bare number is not shown
  // in its place. The same holds above the table, at 38.
  apk.min_sdk = 20;
  EXPECT_EQ(apk_details_line(apk), "1.50 KB · com.tarnwick.pocket");
  apk.min_sdk = 38;
  EXPECT_EQ(apk_details_line(apk), "1.50 KB · com.tarnwick.pocket");
}

TEST(AndroidDialogDecisions, SectionAndOfferedRelease) {
  struct Case {
    AppEntry app;
    bool has_apk;
    AndroidSection section;
  } cases[] = {
      {android_app("pocket", "Pocket", "p"), true, AndroidSection::Apk},
      {android_app("pocket", "Pocket", "p"), false, AndroidSection::NoRelease},
      {play_app("game", std::nullopt), false, AndroidSection::PlaySoon},
      {play_app("game", "com.tarnwick.game"), false, AndroidSection::GooglePlay},
      {play_app("game", "com.tarnwick.game"), true, AndroidSection::Apk},
  };
  // An APK wins over the kind of the app: even a Google Play app gets the APK section once it has
  // one. Without an APK the kind decides, and for a Google Play app then the package.
  for (const Case& c : cases)
    EXPECT_EQ(android_section(c.app, c.has_apk), c.section) << c.app.id << " " << c.has_apk;

  AppEntry app = android_app("pocket", "Pocket", "p");
  Settings settings;
  EXPECT_FALSE(android_offer(app, settings)) << "no pointer, no release";

  // Only a beta: offered even when betas are not wanted.
  app.channels[Channel::Beta] = apk_pointer("2.0.0-beta.1");
  ASSERT_TRUE(android_offer(app, settings));
  EXPECT_EQ(android_offer(app, settings)->version.to_string(), "2.0.0-beta.1");

  app.channels[Channel::Stable] = apk_pointer("1.0.0");
  // The channel is chosen before the APK is looked at. A stable release without an APK is still
  // the offer and does not fall back to the beta, although that one has a file.
  app.channels[Channel::Stable].apk.reset();
  const std::optional<AndroidOffer> stable = android_offer(app, settings);
  ASSERT_TRUE(stable);
  EXPECT_EQ(stable->version.to_string(), "1.0.0");
  EXPECT_FALSE(stable->apk) << "the stable release has no APK";

  // Betas are wanted per app id. With the id listed, the beta is offered although a stable release
  // exists.
  settings.beta_apps = {"pocket"};
  const std::optional<AndroidOffer> beta = android_offer(app, settings);
  ASSERT_TRUE(beta);
  EXPECT_EQ(beta->version.to_string(), "2.0.0-beta.1");
  ASSERT_TRUE(beta->apk);
  EXPECT_EQ(beta->apk->file, "pocket-2.0.0-beta.1.apk");
}

TEST(AndroidDialogDecisions, TheLauncherHintPointsToTheLauncherOfTheAndroidListOnly) {
  Catalog catalog;
  catalog.android = {android_app("pocket", "Pocket", "com.tarnwick.pocket"),
                     android_app("kvx-android", "KVX Launcher for Android", kLauncherPackage)};
  catalog.play = {play_app("game", "com.tarnwick.game")};

  // The last argument is the id of the app whose dialog is open, so that the launcher can be left
  // out of its own dialog.
  const AppEntry* hint = android_launcher_entry(catalog, kLauncherPackage, "pocket");
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->id, "kvx-android");
  // Compares addresses: the result is the same entry as before, also when the dialog belongs to an
  // app of the Google Play list.
  EXPECT_EQ(android_launcher_entry(catalog, kLauncherPackage, "game"), hint);
  // Not in the launcher's own dialog, not without a configured id, and the
  // id is compared byte for byte.
  EXPECT_EQ(android_launcher_entry(catalog, kLauncherPackage, "kvx-android"), nullptr);
  EXPECT_EQ(android_launcher_entry(catalog, "", "pocket"), nullptr);
  EXPECT_EQ(android_launcher_entry(catalog, "com.tarnwick.KVX.launcher", "pocket"), nullptr);
  // A Google Play entry with the launcher's package is not the launcher.
  catalog.android.pop_back();
  // `hint` must not be used from here on, since the pop_back removed the entry it stands for.
  catalog.play.push_back(play_app("kvx-play", std::string(kLauncherPackage)));
  EXPECT_EQ(android_launcher_entry(catalog, kLauncherPackage, "pocket"), nullptr);
}

TEST(AndroidDialogDecisions, DescriptionPreviewAndToggle) {
  AppEntry app = android_app("pocket", "Pocket", "p");
  EXPECT_EQ(description_view(app, false, false).shown, "");
  EXPECT_FALSE(description_view(app, false, false).toggle);

  // The outer blanks are trimmed before the preview is made, so three lines fit and need no
  // toggle.
  app.description = "  " + lines(3) + "  ";
  // The second argument of description_view picks the German text, the third the expanded view.
  // Seven lines are one more than the preview holds.
  app.description_de = lines(7);
  EXPECT_EQ(description_view(app, false, false).shown, lines(3));
  EXPECT_FALSE(description_view(app, false, false).toggle);
  EXPECT_EQ(description_view(app, true, false).shown, lines(6));
  EXPECT_TRUE(description_view(app, true, false).toggle);
  EXPECT_EQ(description_view(app, true, true).shown, lines(7));
  // The toggle stays while the whole text is shown, or there would be no way back to the preview.
  EXPECT_TRUE(description_view(app, true, true).toggle);
  app.description.clear();
  EXPECT_EQ(description_view(app, false, false).shown, lines(6)) << "the German text stands in";
}

TEST(AndroidDialogDecisions, QrCacheFollowsTheTextAndNeverShowsAnotherTextsCode) {
  // The test keeps its own share of the uploader, so the counts can be read while the manager uses
  // it.
  auto uploader = std::make_shared<RecordingUploader>();
  TextureManager textures(uploader);
  AndroidDialogState state;

  EXPECT_FALSE(refresh_qr(nullptr, state, "https://a.example/x.apk")) << "no registry, no code";
  EXPECT_FALSE(refresh_qr(&textures, state, "")) << "the empty text has no code";
  EXPECT_TRUE(uploader->made.empty());

  ASSERT_TRUE(refresh_qr(&textures, state, "https://a.example/x.apk"));
  ASSERT_TRUE(refresh_qr(&textures, state, "https://a.example/x.apk"));
  EXPECT_EQ(uploader->made, std::vector<std::string>{"qr-https://a.example/x.apk"})
      << "made once, then taken from the cache";

  // A text too long for a code keeps the old code in the cache, unseen.
  const std::string too_long = "https://a.example/" + std::string(3000, 'y');
  // The return value, not state.qr, tells whether there is a code for this text. A caller that
  // looked at state.qr alone would show the code of the earlier address.
  EXPECT_FALSE(refresh_qr(&textures, state, too_long));
  ASSERT_TRUE(state.qr);
  EXPECT_EQ(state.qr->first, "https://a.example/x.apk");

  // A new code replaces the cached one, which gives two textures made and one freed. The failed
  // text in between did neither.
  ASSERT_TRUE(refresh_qr(&textures, state, "https://b.example/y.apk"));
  EXPECT_EQ(uploader->made.size(), 2u);
  EXPECT_EQ(uploader->freed, 1u) << "the old code is released";
}

TEST(AndroidDialogDecisions, QrModulesAreWholePixelsCentredInTheSquare) {
  struct Case {
    const char* name;
    // The image has 4 pixels for a module, so 180 means 45 modules and 100 means 25.
    uint32_t image_pixels;
    float scale;
    ImVec2 min, max;
  } cases[] = {
      // 45 modules: 3 pixels each, 135 of the 156, centred on a pixel.
      {"scale 1", 180, 1, ImVec2(111, 61), ImVec2(246, 196)},
      // 312 pixels: 6 each, 270 in all.
      {"scale 2", 180, 2, ImVec2(110.5f, 60.5f), ImVec2(245.5f, 195.5f)},
      // 25 modules fit 6 pixels each.
      {"small code", 100, 1, ImVec2(103, 53), ImVec2(253, 203)},
      {"more modules than pixels", 4 * 200, 1, ImVec2(100, 50), ImVec2(256, 206)},
      {"no image", 0, 1, ImVec2(100, 50), ImVec2(256, 206)},
  };
  for (const Case& c : cases) {
    // The square starts at (100, 50) and is 156 points wide. At scale 1, 156 / 45 rounds down to 3
    // pixels, 135 in all; half of the remaining 21 is 10.5, moved to 11, hence 111 to 246. At
    // scale 2 the rest is 312 - 270 = 42 pixels, half of it 21 pixels or 10.5 points. 200 modules
    // would get less than a pixel each, so the code fills the square, as it does without an image.
    const QrPlacement at = qr_placement(ImVec2(100, 50), 156, c.image_pixels, c.scale);
    EXPECT_FLOAT_EQ(at.min.x, c.min.x) << c.name;
    EXPECT_FLOAT_EQ(at.min.y, c.min.y) << c.name;
    EXPECT_FLOAT_EQ(at.max.x, c.max.x) << c.name;
    EXPECT_FLOAT_EQ(at.max.y, c.max.y) << c.name;
  }
}

// ---- Headless frames -------------------------------------------------------------

class AndroidDialogFrames : public ::testing::Test {
 protected:
  DialogWindow w_;
  // Declared before textures_, which is built from it; members are initialised in the order of
  // declaration.
  std::shared_ptr<RecordingUploader> uploader_ = std::make_shared<RecordingUploader>();
  TextureManager textures_{uploader_};
  // No display: the save dialog's stand-in picks a name in Downloads, the
  // test's own (on Windows the shell's dialog is answered).
  testing::ScopedEnv display_{"DISPLAY", std::nullopt};
  // Cleared along with DISPLAY, because either variable could name a display.
  testing::ScopedEnv wayland_{"WAYLAND_DISPLAY", std::nullopt};
  // Must come before registry_ and downloads_, whose paths are built from it.
  testing::TempDir dir_;
  testing::TestRegistry registry_{dir_ / "platform"};
  testing::SaveDialogsSaveTo downloads_{dir_ / "Downloads"};

  void SetUp() override {
    LauncherApp& app = w_.app();
    // Without a texture manager refresh_qr gives no code, and the checks on uploader_->made would
    // say nothing about the address.
    app.view_cache.textures = &textures_;
    app.config = BuildConfig{};
    app.config->android_launcher_package = kLauncherPackage;
    AppEntry pocket = android_app("pocket", "Pocket", "com.tarnwick.pocket");
    pocket.channels[Channel::Stable] = apk_pointer("1.0.0");
    pocket.description = lines(9);
    pocket.github = "https://github.example/pocket";
    AppEntry launcher = android_app("kvx-android", "KVX Launcher for Android", kLauncherPackage);
    launcher.channels[Channel::Stable] = apk_pointer("1.2.0", 32);
    app.catalog->android = {pocket, launcher};
    app.catalog->play = {play_app("game", "com.tarnwick.game"), play_app("soon", std::nullopt)};
  }
  // Puts a new state in place of the old one, so neither an expanded description nor a cached code
  // carries over from a dialog opened earlier in the test.
  void open(const std::string& id) {
    auto state = std::make_unique<AndroidDialogState>();
    state->app_id = id;
    w_.app().dialog = Dialog{AndroidDialog{std::move(state)}};
    // The frame fits itself to its body over a few frames.
    w_.frames(5);
  }
  // Gives nullptr when no dialog is open or another kind is, so a test can ask after a click that
  // may have closed it.
  AndroidDialogState* state() {
    if (!w_.app().dialog) return nullptr;
    auto* android = std::get_if<AndroidDialog>(&w_.app().dialog->kind);
    return android ? android->state.get() : nullptr;
  }
  std::string drawn() { return w_.ui().all_text(); }
};

TEST_F(AndroidDialogFrames, ApkSectionWithoutRepositoryShowsNoCodeAndStartsNothing) {
  open("pocket");
  const std::string text = drawn();
  EXPECT_THAT(text, HasSubstr("Version 1.0.0"));
  EXPECT_THAT(text, HasSubstr("3.00 MB · Android 8.0 or newer · com.tarnwick.pocket"));
  EXPECT_THAT(text, HasSubstr("Easier: the KVX Launcher for Android"));
  EXPECT_TRUE(uploader_->made.empty()) << "the empty address has no code";
  // The description's preview: six of nine lines, and the toggle.
  EXPECT_THAT(text, HasSubstr("line 6"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("line 7")));

  ASSERT_TRUE(w_.click_text("SAVE APK…")) << text;
  ASSERT_NE(state(), nullptr);
  EXPECT_FALSE(state()->download) << "a chosen path without a repository starts nothing";

  ASSERT_TRUE(w_.click_text("Show more")) << drawn();
  // The new text changes the height of the body, so a few frames pass before the drawn text is
  // read.
  w_.frames(3);
  EXPECT_THAT(drawn(), HasSubstr("line 9"));
  EXPECT_THAT(drawn(), HasSubstr("Show less"));
  ASSERT_TRUE(w_.click_text("Show less"));
  w_.frames(3);
  EXPECT_THAT(drawn(), ::testing::Not(HasSubstr("line 9")));
}

TEST_F(AndroidDialogFrames, TheHintOpensTheLauncherWhoseOwnDialogHasNone) {
  open("pocket");
  ASSERT_TRUE(w_.click_text("KVX LAUNCHER FOR ANDROID")) << drawn();
  // The click is seen here as a recorded action, so the test opens the launcher's dialog itself
  // for the second half.
  EXPECT_EQ(w_.pushed(), std::vector<std::string>{"OpenPackage kvx-android"});

  open("kvx-android");
  EXPECT_THAT(drawn(), HasSubstr("Version 1.2.0"));
  EXPECT_THAT(drawn(), HasSubstr("Android 12L or newer"));
  EXPECT_THAT(drawn(), ::testing::Not(HasSubstr("Easier:")));
}

TEST_F(AndroidDialogFrames, GooglePlaySectionEncodesTheStoreLink) {
  const std::string link = "https://play.google.com/store/apps/details?id=com.tarnwick.game";
  German german(true);
  open("game");
  EXPECT_THAT(drawn(), HasSubstr("Bei Google Play erhältlich"));
  EXPECT_THAT(drawn(), HasSubstr("Code mit dem Handy scannen"));
  EXPECT_THAT(drawn(), HasSubstr("Der KVX Launcher für Android zeigt"));
  // One entry after five frames shows that the code is cached between frames.
  EXPECT_EQ(uploader_->made, std::vector<std::string>{"qr-" + link});
  EXPECT_THAT(drawn(), ::testing::Not(HasSubstr("VERSIONSHINWEISE")))
      << "no release notes without a channel pointer";

  // The code's tooltip is the link it encodes.
  const std::optional<testing::DrawnText> heading = w_.ui().find_text("Bei Google Play erhältlich");
  ASSERT_TRUE(heading);
  // The code stands left of the heading. 78 is half of its 156 points, so after the gap of 14 the
  // pointer is at the middle of the code's width, and 60 down is still inside it.
  w_.ui().move_mouse(ImVec2(heading->min.x - 14 - 78, heading->min.y + 60));
  w_.frames(2);
  EXPECT_TRUE(w_.ui().find_text(link)) << drawn();

  ASSERT_TRUE(w_.click_text("IN GOOGLE PLAY ÖFFNEN")) << drawn();
  EXPECT_EQ(w_.pushed(), std::vector<std::string>{"OpenUrl " + link});

  open("soon");
  EXPECT_THAT(drawn(), HasSubstr("Noch nicht bei Google Play – bald verfügbar."));
  EXPECT_EQ(uploader_->made.size(), 1u) << "no code for an app not on Google Play";
}

TEST_F(AndroidDialogFrames, FooterButtonsAndAnAppThatLeftTheCatalog) {
  open("pocket");
  ASSERT_TRUE(w_.click_text("GITHUB")) << drawn();
  EXPECT_EQ(w_.pushed(), std::vector<std::string>{"OpenUrl https://github.example/pocket"});
  EXPECT_TRUE(state()) << "the dialog stays open";
  EXPECT_FALSE(w_.ui().find_text("WEBSITE"));
  ASSERT_TRUE(w_.click_text("RELEASE NOTES"));
  EXPECT_EQ(w_.pushed().back(), "OpenReleaseNotes pocket");
  EXPECT_FALSE(w_.app().dialog) << "release notes close the dialog";

  open("pocket");
  // The dialog holds an app id and not the entry, so the app can vanish while it is open. The next
  // frame finds no entry for the id and closes the dialog.
  w_.app().catalog->android.clear();
  w_.frame();
  EXPECT_FALSE(w_.app().dialog);
}

// ---- "Save APK…" against the signed repository ----------------------------------

class AndroidDialogDownload : public engine_testing::EngineFixture {
 protected:
  // These are the bytes the release describes. What the server hands out is set apart from them in
  // publish().
  const std::string good_ = "the real package";
  std::shared_ptr<SharedState> shared_ = std::make_shared<SharedState>(State{});
  // Empty until SetUp, because a LauncherApp is built from the launcher lock, which is taken
  // there.
  std::optional<LauncherApp> app_;
  testing::ImGuiHarness ui_;
  std::vector<UiAction> actions_;
  uint64_t frame_ = 0;
  testing::ScopedEnv display_{"DISPLAY", std::nullopt};
  testing::ScopedEnv wayland_{"WAYLAND_DISPLAY", std::nullopt};
  // A name beyond ASCII: the toast names the folder as the system does.
  const fs::path downloads_folder_ = dir_ / "Downloads J\u00fcrgen";
  testing::SaveDialogsSaveTo downloads_{downloads_folder_};

  void SetUp() override {
    EngineFixture::SetUp();
    auto lock = try_launcher_lock(paths_.dir);
    // Both levels must be filled before `**lock` is read.
    ASSERT_TRUE(lock && *lock);
    app_.emplace(std::move(**lock));
    app_->paths = paths_;
    app_->state = shared_;
    // The worker shares shared_ with the app. Its callback does nothing, since these tests run
    // frames in a loop and need no wake-up.
    app_->worker.emplace(start_worker([] {}, std::make_shared<Repo>(repo_), paths_, shared_));
    app_->catalog = Catalog{};
  }
  void TearDown() override {
    // Ends the app, with its worker and lock, before the base fixture takes down what they use.
    app_.reset();
    EngineFixture::TearDown();
  }

  // Publishes `served` as the APK of notes 2.0.0, described as good_.
  void publish(const std::string& served) {
    AppEntry notes = android_app("notes", "Notes", "com.tarnwick.notes");
    ChannelPointer p = apk_pointer("2.0.0");
    p.apk = publish_apk("notes", "2.0.0", "notes.apk", good_);
    // Must follow publish_apk: it replaces the bytes at the same path while the published
    // description keeps those of good_.
    server_.put(release_path("notes", "2.0.0", "notes.apk"), served);
    notes.channels[Channel::Stable] = p;
    app_->catalog->android = {notes};
    auto state = std::make_unique<AndroidDialogState>();
    state->app_id = "notes";
    app_->dialog = Dialog{AndroidDialog{std::move(state)}};
  }
  // Needs an open Android dialog; unlike the state() of the headless tests it does not check for
  // one.
  AndroidDialogState& state() { return *std::get<AndroidDialog>(app_->dialog->kind).state; }

  void frame() {
    ui_.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
      ImGui::Begin("kvx_root", nullptr, ImGuiWindowFlags_NoDecoration);
      ImGui::End();
      dialog_step(*app_, ++frame_, actions_);
      // Applied within the same frame, so the next frame already sees what a click asked for.
      window_testing::apply_window_actions(*app_, actions_);
    });
  }
  void click_save() {
    // The button is looked up after the layout has settled, or the click could land where it no
    // longer is.
    for (int i = 0; i < 5; ++i) frame();
    std::optional<testing::DrawnText> save = ui_.find_text("SAVE APK…");
    // A failed ASSERT leaves this helper alone and not the test, so a caller that depends on the
    // click checks the state afterwards.
    ASSERT_TRUE(save) << ui_.all_text();
    const ImVec2 at((save->min.x + save->max.x) / 2, (save->min.y + save->max.y) / 2);
    ui_.move_mouse(at);
    frame();
    frame();
    // Press and release fall into separate frames because ImGui's buttons react to the release
    // over the item that was pressed.
    ui_.mouse_down(0);
    frame();
    ui_.mouse_up(0);
    frame();
  }
  // Frames until the download's toast is there (at most 20 s).
  bool frames_until_idle() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      frame();
      // Looked at after the frame, since it is the dialog's step that takes the worker's result
      // and clears `download`.
      if (!state().download) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Needs at least one toast, so it is read after frames_until_idle() has returned true.
  const Toast& last_toast() { return app_->toasts.toasts.back(); }
};

TEST_F(AndroidDialogDownload, AGoodApkIsSavedAndCountedWhileTheButtonWaits) {
  statistics_allowed = true;
  publish(good_);
  // The answer comes late, so the running download can be looked at.
  server_.script(release_path("notes", "2.0.0", "notes.apk"),
                 {testing::Reply{.delay = std::chrono::milliseconds(1500)}});
  click_save();
  ASSERT_TRUE(state().download) << ui_.all_text();
  // Waits up to 1000 * 5 ms = 5 s for the request to reach the server. The answer is then held
  // back for 1.5 s, and in that time the test can set the byte counter itself.
  for (int i = 0; i < 1000 && server_.count(release_path("notes", "2.0.0", "notes.apk")) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

  // More bytes than the file has still show at most 100 %.
  const std::shared_ptr<std::atomic<uint64_t>> received = state().download->received;
  received->store(state().download->total * 3);
  frame();
  EXPECT_TRUE(ui_.find_text("100%")) << ui_.all_text();
  received->store(0);
  frame();
  EXPECT_TRUE(ui_.find_text("0%")) << ui_.all_text();

  // The button is disabled: another click starts nothing.
  click_save();
  ASSERT_TRUE(state().download);
  EXPECT_EQ(state().download->received, received);

  ASSERT_TRUE(frames_until_idle());
  const fs::path saved_file = downloads_folder_ / "notes.apk";
  EXPECT_EQ(testing::read_file(saved_file), good_);
  EXPECT_EQ(last_toast().kind, ToastKind::Success);
  EXPECT_EQ(last_toast().title, "Notes");
  EXPECT_EQ(last_toast().text, "Saved to " + path_to_utf8(saved_file));
  // Counted once, although the button was clicked twice.
  EXPECT_EQ(counted("download"), 1u);
  EXPECT_FALSE(ui_.find_text("100%")) << "idle again";
}

TEST_F(AndroidDialogDownload, AWrongFileIsDeletedWithTheIntegrityMessage) {
  // With equal lengths a comparison of sizes finds nothing, so the hash has to catch the
  // difference.
  publish("the fake package");  // as long as the real one, other bytes
  click_save();
  ASSERT_TRUE(frames_until_idle());
  EXPECT_FALSE(fs::exists(downloads_folder_ / "notes.apk"));
  EXPECT_EQ(last_toast().kind, ToastKind::Error);
  // An error is titled with the action, while the success toast bears the app's name.
  EXPECT_EQ(last_toast().title, "Download APK");
  EXPECT_THAT(last_toast().text, HasSubstr("SHA-256")) << last_toast().text;
}

}  // namespace
}  // namespace kvx
