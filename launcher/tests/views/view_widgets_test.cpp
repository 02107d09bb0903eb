/*
 * Tests the view widgets in two ways. Pure helpers are compared with tables of inputs and results,
 * while widgets that draw run inside ImGuiHarness, where a test finds drawn text by its content
 * and compares its rectangle with the expected layout. A frame has to be drawn before its text can
 * be searched, so each drawing test starts with frame_in_window. Results that must outlast a
 * frame, such as click counts or the chosen filter, live in locals that the body lambdas capture
 * by reference.
 */
#include "launcher/src/views/view_widgets.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "core/src/i18n.hpp"
#include "launcher/tests/controller/window_test_support.hpp"
#include "testing/imgui_harness.hpp"

namespace kvx {
namespace {

using testing::ImGuiHarness;

using window_testing::German;

// The host is what stands before the first slash once the schemes are gone, so a port stays and a
// path that starts with a slash gives an empty host.
TEST(ViewWidgets, LinkHost) {
  struct Case {
    const char* address;
    const char* host;
  } cases[] = {
      {"https://repo.example.com:8443/apps/x", "repo.example.com:8443"},
      {"http://example.org", "example.org"},
      {"example.org/path/to", "example.org"},
      {"https://https://host.example/a", "host.example"},
      {"/local/path", ""},
      {"", ""},
      {"http://https://host/x", "https:"},  // "https://" is only removed before "http://"
      {"https://http://host/x", "host"},
  };
  for (const Case& c : cases) EXPECT_EQ(link_host(c.address), c.host) << c.address;
}

// The tag comes from the file's extension in any letter case, or is LINK for a document with only
// a URL. Having both or neither gives "?", and a language is appended in capitals.
TEST(ViewWidgets, DocumentTags) {
  auto file = [](std::string name, std::string language = "") {
    AppDoc d;
    d.id = "d";
    d.file = DocFile{std::move(name), 1, ""};
    d.language = std::move(language);
    return d;
  };
  AppDoc link;
  link.url = "https://example.org/guide";
  AppDoc both = file("guide.pdf");
  both.url = "https://example.org";
  AppDoc neither;
  neither.language = "en";
  struct Case {
    AppDoc doc;
    const char* tag;
  } cases[] = {
      {file("guide.pdf"), "PDF"},
      {file("notes.markdown"), "MD"},
      {file("readme.TXT"), "TXT"},
      {file("archive.zip"), "?"},
      {link, "LINK"},
      {both, "?"},
      {neither, "? · EN"},
      {file("handbuch.pdf", "de"), "PDF · DE"},
      {file("guide.md", "pt-br"), "MD · PT-BR"},
  };
  for (const Case& c : cases) EXPECT_EQ(document_tag(c.doc), c.tag) << c.tag;
}

TEST(ViewWidgets, DocumentRowCutsLongTitlesAndClicks) {
  ImGuiHarness ui(ImVec2(400, 200));
  AppDoc doc;
  doc.id = "guide";
  // Far wider than the 400 pixel window, so the title can only fit when it is shortened.
  doc.title = std::string(300, 'W');
  doc.url = "https://example.org/guide";
  int clicks = 0;
  auto body = [&] {
    ImGui::SetCursorScreenPos(ImVec2(0, 0));
    ImGui::PushItemWidth(300);
    clicks += document_row(doc) ? 1 : 0;
  };
  ui.frame_in_window(body);
  auto tag = ui.find_text("LINK");
  ASSERT_TRUE(tag) << ui.all_text();
  // The tag ends at 390, measured from the window's width of 400 and not from the item width of
  // 300.
  EXPECT_NEAR(tag->max.x, 400 - 10, 1.5);
  // Stays false when no piece of the title is drawn, so the check after the loop also catches a
  // missing title.
  bool cut = false;
  for (const auto& t : ui.texts()) {
    if (t.text.find("WWW") == std::string::npos) continue;
    cut = t.text.ends_with("…");
    EXPECT_GE(t.min.x, 35);
    EXPECT_LE(t.max.x, tag->min.x - 10 + 0.5f);  // 36 + (tag left − icon right − 20)
  }
  EXPECT_TRUE(cut) << ui.all_text();
  ui.click(ImVec2(100, 16), body);
  EXPECT_EQ(clicks, 1);
}

TEST(ViewWidgets, NoticeBlockButtonReportsOnlyTheClickFrame) {
  ImGuiHarness ui(ImVec2(800, 600));
  // Counts the frames in which the button reports a click; a result that stayed true would push it
  // above one.
  int clicked_frames = 0, frames = 0;
  bool without_button = false;
  auto body = [&] {
    ++frames;
    clicked_frames += notice_block(Icon::Warning, ERROR, "Cannot reach example.org",
                                   "connection refused", std::string_view("Try again"))
                          ? 1
                          : 0;
  };
  ui.frame_in_window(body);
  auto title = ui.find_text("Cannot reach example.org");
  ASSERT_TRUE(title) << ui.all_text();
  // Centred, 30 % of the height down plus the icon and its gap.
  EXPECT_NEAR((title->min.x + title->max.x) / 2, 400, 2);
  // 180 for the height share, 44 for the icon and 10 for the gap put the title at 234, less 2 of
  // tolerance.
  EXPECT_GT(title->min.y, 600 * 0.3f + 44 + 10 - 2);
  // The label is passed as "Try again" but drawn in capitals, and the search needs the drawn form.
  auto button = ui.find_text("TRY AGAIN");
  ASSERT_TRUE(button) << ui.all_text();
  ImVec2 at((button->min.x + button->max.x) / 2, (button->min.y + button->max.y) / 2);
  ui.click(at, body);
  EXPECT_EQ(clicked_frames, 1);
  // Two more frames without a click must leave the count alone.
  ui.frames(2, body);
  EXPECT_EQ(clicked_frames, 1);

  // Clicks where the button was, now with no button label: the block must return false in every
  // frame, and |= keeps any true.
  ui.click(at, [&] {
    without_button |= notice_block(Icon::Search, palette().muted_text, "No results",
                                   "No app matches your search.");
  });
  EXPECT_FALSE(without_button);
}

TEST(ViewWidgets, NoticeTextWrapsAtItsWidth) {
  ImGuiHarness ui(ImVec2(1180, 600));
  std::string text;
  for (int i = 0; i < 60; ++i) text += "word ";
  ui.frame_in_window([&] { notice_block(Icon::Search, WHITE, "Title", text); });
  int rows = 0;
  for (const auto& t : ui.texts()) {
    if (t.text.find("word") == std::string::npos) continue;
    ++rows;
    EXPECT_LE(t.max.x - t.min.x, 520);
    EXPECT_NEAR((t.min.x + t.max.x) / 2, 590, 6);
  }
  // Unwrapped text would give a single row, and text that was not drawn none; both fail here.
  EXPECT_GE(rows, 3);
}

TEST(ViewWidgets, CategoryChipsSelectAndClearTheFilter) {
  ImGuiHarness ui(ImVec2(800, 100));
  std::vector<CategoryOption> choices = {{"tools", "Tools"}, {"media", "Media"}};
  std::optional<std::string> filter;
  auto body = [&] {
    // The outer optional says whether a chip was clicked, the inner one is the new filter, so a
    // cleared filter still arrives as a change.
    if (auto next = category_chips(ImVec2(10, 10), ImVec2(700, 54), filter, choices))
      filter = *next;
  };
  ui.frame_in_window(body);
  // Returns a point instead of asserting, because ASSERT_TRUE cannot be used in a lambda that
  // returns a value.
  auto centre = [&](const char* text) {
    auto t = ui.find_text(text);
    EXPECT_TRUE(t) << text << ": " << ui.all_text();
    return t ? ImVec2((t->min.x + t->max.x) / 2, (t->min.y + t->max.y) / 2) : ImVec2();
  };
  // Chips sit vertically centred in the strip, 6 apart.
  auto all = ui.find_text("All"), tools = ui.find_text("Tools");
  ASSERT_TRUE(all && tools);
  // The strip runs from 10 to 54, so its middle is 32.
  EXPECT_NEAR((all->min.y + all->max.y) / 2, 32, 2);
  // Text to text is 30: the padding of 12 inside each chip and the gap of 6 between them.
  EXPECT_NEAR(tools->min.x - all->max.x, 12 + 6 + 12, 1.5);

  ImVec2 at_tools = centre("Tools");
  ui.click(at_tools, body);
  EXPECT_EQ(filter, "tools");
  ui.click(centre("Media"), body);
  EXPECT_EQ(filter, "media");
  ui.click(centre("Media"), body);  // the selected chip again: all apps
  EXPECT_EQ(filter, std::nullopt);
  ui.click(at_tools, body);
  ui.click(centre("All"), body);
  EXPECT_EQ(filter, std::nullopt);

  German german(true);
  // The search sees drawn text only, so the translated label needs a new frame.
  ui.frame_in_window(body);
  EXPECT_TRUE(ui.find_text("Alle")) << ui.all_text();
}

TEST(ViewWidgets, MarkdownBlockDrawsTheTextWithPicturesAtLeast200Wide) {
  EXPECT_EQ(markdown_picture_width(120), 200);
  EXPECT_EQ(markdown_picture_width(480.7f), 480);
  // NaN must end at the minimum as well.
  EXPECT_EQ(markdown_picture_width(NAN), 200);
  ImGuiHarness ui(ImVec2(600, 400));
  MarkdownCache cache;
  ui.frame_in_window([&] { markdown_block(400, cache, "# Release\n\nNew *things* here."); });
  EXPECT_TRUE(ui.find_text("Release")) << ui.all_text();
  EXPECT_EQ(cache.size(), 1u);
}

// Takes the current filter, then the clicked one, where an empty click stands for the chip of all
// apps. Clicking the current filter clears it.
TEST(ViewWidgets, CategoryAfterClick) {
  using O = std::optional<std::string>;
  EXPECT_EQ(category_after_click(O{}, O{"a"}), O{"a"});
  EXPECT_EQ(category_after_click(O{"a"}, O{"b"}), O{"b"});
  EXPECT_EQ(category_after_click(O{"a"}, O{"a"}), O{});
  EXPECT_EQ(category_after_click(O{"a"}, O{}), O{});
  EXPECT_EQ(category_after_click(O{}, O{}), O{});
}

}  // namespace
}  // namespace kvx
