// A dialog fits its content from the first frame it is shown in: the window
// draws an idle dialog again only at its next input, so a frame that is
// first too tall (an empty band under the footer) would stay on screen.
// Every dialog with a scroll area that follows its content, short and long
// content, at the window's start size and at its minimum.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <functional>
#include <string>
#include <string_view>

#include "launcher/tests/dialogs/dialog_harness.hpp"

namespace kvx {
namespace {

using dialog_test::DialogWindow;

// The height of the open dialog's frame as the last frame drew it; 0 while
// it is hidden (ImGui measures a new window in a frame it does not show).
float shown_dialog_height() {
  for (ImGuiWindow* w : GImGui->Windows)
    if (w->Active && !w->Hidden && std::string_view(w->Name).starts_with("kvx-dialog##"))
      return w->Size.y;
  return 0;
}

NewsPost news_post(std::string id) {
  NewsPost p;
  p.id = std::move(id);
  p.title = "A post about " + p.id;
  p.body = "What changed, in a sentence or two.";
  p.published_at = DateTime::now();
  return p;
}

std::string lines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "Line " + std::to_string(i) + " of the manual\n";
  return text;
}

struct Case {
  const char* name;
  std::function<void(LauncherApp&)> open;
};

TEST(DialogFit, TheFirstShownFrameIsAsHighAsTheSettledOne) {
  const Case cases[] = {
      {"settings", [](LauncherApp& app) { app.dialog = Dialog{SettingsDialog{}}; }},
      {"short document",
       [](LauncherApp& app) {
         app.dialog = Dialog{DocumentDialog{"Manual", lines(3)}};
       }},
      {"long document",
       [](LauncherApp& app) {
         app.dialog = Dialog{DocumentDialog{"Manual", lines(200)}};
       }},
      {"markdown document",
       [](LauncherApp& app) {
         app.dialog = Dialog{DocumentDialog{"Manual", "# Start\n\nA short manual.", true}};
       }},
      {"details",
       [](LauncherApp& app) {
         AppEntry tool = dialog_test::windows_app("tool", "Tool");
         tool.summary = "Does the one thing well, and explains it in a long wrapping summary.";
         tool.channels[Channel::Stable] = dialog_test::pointer("1.2.0");
         app.catalog->apps.push_back(tool);
         app.dialog = Dialog{DetailsDialog{"tool"}};
       }},
      {"news",
       [](LauncherApp& app) {
         app.news = NewsFeed{};
         app.news->posts = {news_post("one")};
         app.dialog = Dialog{NewsDialog{}};
       }},
      {"sets",
       [](LauncherApp& app) {
         app.catalog->apps.push_back(dialog_test::windows_app("tool", "Tool"));
         AppSet set;
         set.id = "office";
         set.name = "Office";
         set.description = "Tools that work together.";
         set.apps = {"tool"};
         app.catalog->sets.push_back(set);
         app.dialog = Dialog{SetsDialog{}};
       }},
  };
  for (const ImVec2 display : {ImVec2(1180, 720), ImVec2(860, 540)}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << " at " << display.x << "x" << display.y);
      DialogWindow w;
      w.ui().io().DisplaySize = display;
      w.frames(2);
      c.open(w.app());
      // The frame that opens it measures it unseen; the next one shows it.
      w.frame();
      w.frame();
      const float first = shown_dialog_height();
      ASSERT_GT(first, 0);
      w.frames(6);
      // A change of the window's size lays the dialog out afresh.
      w.ui().io().DisplaySize = ImVec2(display.x + 40, display.y + 40);
      w.frames(3);
      w.ui().io().DisplaySize = display;
      w.frames(6);
      ASSERT_TRUE(w.app().dialog.has_value());
      EXPECT_FLOAT_EQ(first, shown_dialog_height());
      EXPECT_LE(first, display.y);
    }
  }
}

TEST(DialogFit, AReopenedDialogFitsItsNewContentAtOnce) {
  // The dialog's window and its scroll area's measure outlive the dialog:
  // the next document, shorter or longer, is measured afresh.
  DialogWindow w;
  w.frames(2);
  float heights[2] = {};
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 2; ++i) {
      w.app().dialog = Dialog{DocumentDialog{"Manual", lines(i == 0 ? 30 : 3)}};
      w.frames(2);
      const float shown = shown_dialog_height();
      w.frames(6);
      EXPECT_FLOAT_EQ(shown, shown_dialog_height()) << "round " << round << " document " << i;
      if (round == 0) heights[i] = shown;
      EXPECT_FLOAT_EQ(shown, heights[i]);
      w.app().dialog.reset();
      w.frame();
    }
  }
  EXPECT_GT(heights[0], heights[1] + 100);
}

}  // namespace
}  // namespace kvx
