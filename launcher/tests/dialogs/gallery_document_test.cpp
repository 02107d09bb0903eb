// Screenshots (loader, strip, gallery) and documents: geometry, keys,
// captions and the frames with their buttons.
#include <chrono>
#include <functional>
#include <thread>

#include <GLFW/glfw3.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "launcher/src/dialogs/document_dialog.hpp"
#include "launcher/src/dialogs/gallery_dialog.hpp"
#include "launcher/tests/controller/dialog_test_support.hpp"
#include "testing/imgui_harness.hpp"

namespace kvx {
namespace {

using namespace dialog_testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Exercises the gallery dialog, the screenshot strip and the document dialog in two ways: plain
// calls for sizes, key steps, captions and wrapped rows, and whole frames drawn in an ImGui
// harness. The frame tests wrap a dialog call in a `body` closure, run it for a frame, a key or a
// click, and then read the index, the returned open flag, the pushed actions or the texture cache.
// That state carries over from frame to frame, so the steps inside a test depend on their order.
// Texture uploads are stubbed with a fixed id, so a picture can count as loaded without a graphics
// device.
struct NoUploader : TextureUploader {
  TextureId create_texture(std::string_view, const ColorImage&, const TextureOptions&) override {
    return 7;
  }
  void free_texture(TextureId) noexcept override {}
};

// The file name is built before `sha` is moved from; the other way round it would be just ".png".
// The hash is also the key of the texture cache, so two shots with the same `sha` share one entry.
MediaFile shot(std::string sha, std::string caption = "", std::string caption_de = "") {
  MediaFile m;
  m.file = sha + ".png";
  m.sha256 = std::move(sha);
  m.caption = std::move(caption);
  m.caption_de = std::move(caption_de);
  return m;
}

TEST(Gallery, GeometryKeysAndCaptions) {
  EXPECT_EQ(gallery_area_size(ImVec2(1600, 1000)).x, 1280);
  EXPECT_EQ(gallery_area_size(ImVec2(1600, 1000)).y, 780);
  EXPECT_EQ(gallery_area_size(ImVec2(480, 400)).x, 400);
  EXPECT_EQ(gallery_area_size(ImVec2(480, 400)).y, 240);

  // Stepping wraps at both ends: left from 0 of 3 gives 2, right from 2 of 3 gives 0. Both keys at
  // once cancel out, and an empty list gives 0 even for a stale index such as 5.
  const struct {
    size_t index, count;
    bool right, left;
    size_t after;
  } keys[] = {
      {0, 1, true, false, 0}, {0, 1, false, true, 0}, {0, 3, false, true, 2},
      {2, 3, true, false, 0}, {1, 3, true, true, 1},  {5, 0, true, false, 0},
  };
  for (const auto& k : keys)
    EXPECT_EQ(gallery_index_after_keys(k.index, k.count, k.right, k.left), k.after)
        << k.index << " of " << k.count;

  // 100 × 50 in a 412 × 312 area with a 6-point margin: 400 wide, 2:1, centred.
  PictureRect r = fit_picture(ImVec2(0, 0), ImVec2(412, 312), ImVec2(100, 50), 6);
  // The margins leave 400 × 300. The scale is the smaller of 400 / 100 = 4 and 300 / 50 = 6, so
  // the picture becomes 400 × 200 and its top lies at (312 - 200) / 2 = 56.
  EXPECT_FLOAT_EQ(r.min.x, 6);
  EXPECT_FLOAT_EQ(r.max.x, 406);
  EXPECT_FLOAT_EQ(r.max.y - r.min.y, 200);
  EXPECT_FLOAT_EQ(r.min.y, 56);

  // The caption is trimmed, and an empty one falls back to the other language in both directions.
  EXPECT_EQ(screenshot_caption(shot("x", " Main "), true), "Main");  // German empty
  EXPECT_EQ(screenshot_caption(shot("x", "Main", "Haupt"), true), "Haupt");
  EXPECT_EQ(screenshot_caption(shot("x", "", "Haupt"), false), "Haupt");
}

class GalleryFrames : public ::testing::Test {
 protected:
  // Two apps share the picture "s1", so the tests can tell a cache keyed by picture from one keyed
  // by app. The third shot has no caption.
  GalleryFrames() {
    AppEntry a;
    a.id = "tool";
    a.name = "KVX Tool";
    a.kind = AppKind::App;
    a.screenshots = {shot("s1", "First"), shot("s2", "Second"), shot("s3")};
    AppEntry b = a;
    b.id = "other";
    b.screenshots = {shot("s1")};  // the same picture as tool's first
    app->catalog = Catalog{};
    app->catalog->apps = {a, b};
  }
  // Looks the app up by id in each frame, so a test may change or erase the catalog entry between
  // frames. The dialog moves `index` in place, and `open` holds the answer of the latest frame
  // only.
  void draw() { open = gallery_dialog(*app, app->view_cache, "tool", index); }

  TestApp app;
  testing::ImGuiHarness ui{ImVec2(1180, 720)};
  size_t index = 0;
  bool open = true;
};

TEST_F(GalleryFrames, ArrowKeysButtonsAndBack) {
  auto body = [&] { draw(); };
  ui.frame_in_window(body);
  EXPECT_TRUE(ui.find_text("1 / 3")) << ui.all_text();
  EXPECT_THAT(ui.all_text(), HasSubstr("First"));
  // Left from the first of three wraps to index 2, and right brings it back to 0.
  ui.press_key(GLFW_KEY_LEFT, body);
  EXPECT_EQ(index, 2u);
  ui.press_key(GLFW_KEY_RIGHT, body);
  EXPECT_EQ(index, 0u);
  ui.press_key(GLFW_KEY_RIGHT, body);
  EXPECT_EQ(index, 1u);
  // Draws once more with the index already at 1, so that counter and caption are read from a frame
  // of the second picture.
  ui.frame_in_window(body);
  EXPECT_TRUE(ui.find_text("2 / 3"));
  EXPECT_THAT(ui.all_text(), HasSubstr("Second"));

  // The round controls 30 points inside the picture area's edges.
  const ImVec2 area = gallery_area_size(ImVec2(1180, 720));
  auto title = ui.find_text("KVX Tool");
  ASSERT_TRUE(title);
  // The picture area starts 12 points below the title's lower edge; a change of the spacing in the
  // dialog has to be repeated here.
  const float picture_top = title->max.y + 8 + 4;
  ui.click(ImVec2(30, picture_top + area.y / 2), body);
  EXPECT_EQ(index, 0u);
  ui.click(ImVec2(area.x - 30, picture_top + area.y / 2), body);
  EXPECT_EQ(index, 1u);

  // One entry per picture, asked for once; without a worker they wait. The
  // other app's first picture is tool's first: no new entry.
  EXPECT_EQ(app->view_cache.screenshot_textures.size(), 3u);
  // A separate index keeps the fixture's own at 1, which the failure check below relies on.
  size_t other_index = 0;
  ui.frame_in_window([&] { gallery_dialog(*app, app->view_cache, "other", other_index); });
  EXPECT_EQ(app->view_cache.screenshot_textures.size(), 3u);
  // `at` throws for a missing key, whereas `[]` would add an entry and hide that none was made.
  EXPECT_EQ(app->view_cache.screenshot_textures.at("s1").state, ScreenshotSlot::State::Loading);
  // The index is still 1, so "s2" is the picture on show and its failure text must appear.
  app->view_cache.screenshot_textures["s2"].state = ScreenshotSlot::State::Failed;
  ui.frame_in_window(body);
  EXPECT_THAT(ui.all_text(), HasSubstr("The picture cannot be shown."));

  auto back = ui.find_text("BACK");
  ASSERT_TRUE(back);
  ui.click(ImVec2(back->min.x + 2, back->min.y + 2), body);
  EXPECT_FALSE(open);
}

TEST_F(GalleryFrames, OneScreenshotAVanishedAppAndAShrunkList) {
  auto body = [&] { draw(); };
  app->catalog->apps[0].screenshots.resize(1);
  // Far beyond the single remaining picture: the dialog has to bring the index back into range
  // before it reads the list.
  index = 5;
  ui.frame_in_window(body);
  EXPECT_EQ(index, 0u);
  EXPECT_TRUE(ui.find_text("1 / 1"));
  ui.press_key(GLFW_KEY_RIGHT, body);
  EXPECT_EQ(index, 0u);
  app->catalog->apps[0].screenshots.clear();
  ui.frame_in_window(body);
  EXPECT_FALSE(open);
  // Set back to true so that the next false can only come from the frame without the app.
  open = true;
  // Erases "tool" while "other" stays, so the lookup by id fails although the catalog is not
  // empty.
  app->catalog->apps.erase(app->catalog->apps.begin());
  ui.frame_in_window(body);
  EXPECT_FALSE(open);
}

TEST_F(GalleryFrames, StripShowsThumbnailsAndOpensTheGallery) {
  TextureManager textures(std::make_shared<NoUploader>());
  ColorImage image;
  image.width = 100;
  image.height = 50;
  // Four bytes per pixel: 100 × 50 × 4 = 20000.
  image.pixels.assign(100 * 50 * 4, 255);
  // Only the first picture is there beforehand; the strip itself must add the entries for the
  // other two, which makes three.
  app->view_cache.screenshot_textures["s1"] = ScreenshotSlot{
      ScreenshotSlot::State::Loaded, register_texture(textures, "shot-s1", image, {})};
  std::vector<UiAction> actions;
  const AppEntry tool = app->catalog->apps[0];
  auto body = [&] { screenshots_strip(*app, app->view_cache, tool, actions); };
  ui.frame_in_window(body);
  EXPECT_EQ(app->view_cache.screenshot_textures.size(), 3u);
  // The first thumbnail is 196 points wide, followed by a gap of 8, so x = 224 lies 20 points
  // inside the second. Its 2:1 picture is the one loaded above. The pushed index counts from zero,
  // hence 1.
  ui.click(ImVec2(196 + 8 + 20, 20), body);  // the second thumbnail
  EXPECT_THAT(describe(actions), ElementsAre("OpenGallery tool 1"));
}

TEST(Document, WrappedRows) {
  const struct {
    const char* text;
    size_t columns;
    std::vector<std::string> rows;
  } cases[] = {
      {"", 10, {""}},
      {"one\r\ntwo\n", 10, {"one", "two"}},
      {"a\n\nb", 10, {"a", "", "b"}},
      {"the quick brown fox", 10, {"the quick", "brown fox"}},
      {"abcdefghijkl", 5, {"abcde", "fghij", "kl"}},
      {"äöüäöü", 4, {"äöüä", "öü"}},
  };
  // Rows are byte ranges into the text, while the limit counts characters: "äöüä" fills 4 columns
  // but takes 8 bytes. A row breaks at a space, which is dropped, and a word longer than the limit
  // is cut: 12 letters at 5 columns give 5, 5 and 2. A final line break adds no row, yet an empty
  // text still has one.
  for (const auto& c : cases) {
    std::vector<std::string> rows;
    for (auto [offset, length] : wrap_rows(c.text, c.columns))
      rows.emplace_back(std::string_view(c.text).substr(offset, length));
    EXPECT_EQ(rows, c.rows) << c.text;
  }
  EXPECT_EQ(document_width(500), 420);
  EXPECT_EQ(document_width(2000), 860);
  EXPECT_EQ(document_height(300), 200);
}

// Frames until `text` shows; the document is parsed on another thread.
bool frames_until(testing::ImGuiHarness& ui, const std::function<void()>& body,
                  std::string_view text) {
  // Sleeps for at least 10 seconds in all (2000 × 5 ms) before giving up with false, so a parse
  // that never ends fails the test instead of hanging it.
  for (int i = 0; i < 2000; ++i) {
    ui.frame_in_window(body);
    if (ui.find_text(text)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(Document, ALongMarkdownDocumentLoadsBesideTheWindow) {
  TestApp app;
  testing::ImGuiHarness ui;
  std::string source = "# First heading\n\n";
  // Grows the source to at least 4 MiB, enough that the parse should still be running when the
  // first frame is drawn.
  for (int i = 0; source.size() < (4u << 20); ++i)
    source += "A paragraph " + std::to_string(i) +
              " with *some* words and [a link](https://x.test/" + std::to_string(i % 50) + ").\n\n";
  DocumentDialog document{"Long", source, true, std::nullopt};
  std::vector<UiAction> actions;
  auto body = [&] { document_dialog(app->view_cache, document, actions); };
  // The first frame does not wait for the parse: it shows that it loads.
  ui.frame_in_window(body);
  EXPECT_TRUE(ui.find_text("Loading the document…")) << ui.all_text();
  EXPECT_FALSE(ui.find_text("First heading"));
  ASSERT_TRUE(frames_until(ui, body, "First heading")) << ui.all_text();
  EXPECT_FALSE(ui.find_text("Loading the document…"));
  // A new width is laid out beside the window: the old layout stays shown.
  ui.io().DisplaySize = ImVec2(860, 540);
  ui.frame_in_window(body);
  EXPECT_TRUE(ui.find_text("First heading")) << ui.all_text();
  EXPECT_FALSE(ui.find_text("Loading the document…"));
}

TEST(Document, FramesCopyTheSourceTextAndClose) {
  TestApp app;
  testing::ImGuiHarness ui;
  // Static because the clipboard callbacks are plain function pointers, and a lambda that captures
  // cannot become one.
  static std::string clipboard;
  ui.io().SetClipboardTextFn = [](void*, const char* text) { clipboard = text; };
  ui.io().GetClipboardTextFn = [](void*) { return clipboard.c_str(); };
  const std::string source = "# Heading\n\nSome *text* and [the site](https://tarnwick.example/g).";
  DocumentDialog markdown{"Guide", source, true, std::nullopt};
  bool open = true;
  std::vector<UiAction> actions;
  auto body = [&] { open = document_dialog(app->view_cache, markdown, actions); };
  ASSERT_TRUE(frames_until(ui, body, "Heading")) << ui.all_text();
  ui.frame_in_window(body);  // the scroll area takes its content's height
  EXPECT_TRUE(ui.find_text("Guide"));
  auto copy = ui.find_text("COPY TEXT");
  ASSERT_TRUE(copy) << ui.all_text();
  ui.click(ImVec2(copy->min.x + 2, copy->min.y + 2), body);
  EXPECT_TRUE(open);
  // The copy is the Markdown source with its marks, not the text as drawn.
  EXPECT_EQ(clipboard, source);
  // A link opens as every link of the window: through OpenUrl.
  auto link = ui.find_text("the site");
  ASSERT_TRUE(link) << ui.all_text();
  // Copying pushes no action, so the single one counted below comes from the link.
  EXPECT_TRUE(actions.empty());
  ui.click(ImVec2(link->min.x + 3, (link->min.y + link->max.y) / 2), body);
  ASSERT_EQ(actions.size(), 1u);
  const auto* url = std::get_if<UiAction::OpenUrl>(&actions[0].value);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->url, "https://tarnwick.example/g");

  // A long plain text (20 MB, with bytes that were not UTF-8 replaced
  // when read) is wrapped once and drawn row by row.
  std::string big;
  while (big.size() < 20u << 20) big += "line of a long document \xEF\xBF\xBD\n";
  // Kept outside the closure because the dialog stores the wrapped rows in it and reuses them in
  // later frames.
  DocumentDialog plain{"Log", big, false, std::nullopt};
  auto plain_body = [&] { open = document_dialog(app->view_cache, plain, actions); };
  ui.frame_in_window(plain_body);
  ui.frame_in_window(plain_body);
  // Each line is short enough for one row and ends in a line break, so the rows equal the breaks;
  // the last break adds no empty row.
  EXPECT_EQ(plain.rows.size(), static_cast<size_t>(std::count(big.begin(), big.end(), '\n')));
  EXPECT_TRUE(ui.find_text("line of a long document �")) << ui.all_text().substr(0, 300);
  auto close = ui.find_text("CLOSE");
  ASSERT_TRUE(close);
  ui.click(ImVec2(close->min.x + 2, close->min.y + 2), plain_body);
  EXPECT_FALSE(open);
}

}  // namespace
}  // namespace kvx
