// The dialog frame in headless frames: a click on the backdrop counts only
// when the dialog was drawn in the frame before, Escape always closes, the
// gallery and the document hand back to what they replaced, and the shared
// pieces (display name, footer order).
#include "launcher/src/dialogs/dialog_frame.hpp"

#include <GLFW/glfw3.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "launcher/tests/dialogs/dialog_harness.hpp"

namespace kvx {
namespace {

using dialog_test::DialogWindow;

// A point on the backdrop, far from the centred dialog.
const ImVec2 kBackdrop(20, 20);

TEST(DialogFrame, BackdropClickCountsOnlyAfterADrawnFrame) {
  DialogWindow w;
  w.ui().move_mouse(kBackdrop);
  w.frames(3);
  // The click that opens a dialog lands in the frame that first draws it.
  w.ui().mouse_down(0);
  w.app().dialog = Dialog{UninstallDialog{"tool"}};
  w.frame();
  w.ui().mouse_up(0);
  w.frame();
  ASSERT_TRUE(w.app().dialog.has_value()) << "the opening click closed the dialog";
  EXPECT_EQ(w.app().dialog_frame, w.frame_number());

  // Once shown, a click on the backdrop closes it without any action.
  w.click(kBackdrop);
  EXPECT_FALSE(w.app().dialog.has_value());
  EXPECT_EQ(w.app().dialog_frame, 0u);
  EXPECT_TRUE(w.actions().empty());
}

TEST(DialogFrame, ClickInsideTheFrameKeepsIt) {
  DialogWindow w;
  w.app().dialog = Dialog{UninstallDialog{"tool"}};
  w.frames(3);
  const ImVec2 centre(w.ui().io().DisplaySize.x / 2, w.ui().io().DisplaySize.y / 2);
  // The title row sits above the centre; the middle of the frame is text.
  w.click(ImVec2(centre.x, centre.y - 20));
  EXPECT_TRUE(w.app().dialog.has_value());
}

TEST(DialogFrame, EscapeClosesEvenInTheFirstFrame) {
  DialogWindow w;
  w.frame();
  w.app().dialog = Dialog{ReleaseNotesDialog{"tool"}};
  w.ui().key_down(GLFW_KEY_ESCAPE);
  w.frame();
  EXPECT_FALSE(w.app().dialog.has_value());
  EXPECT_TRUE(w.closed_last);
  w.ui().key_up(GLFW_KEY_ESCAPE);
  w.frame();
  EXPECT_FALSE(w.app().dialog.has_value());
}

TEST(DialogFrame, GalleryGivesBackTheDialogItReplaced) {
  DialogWindow w;
  auto previous = std::make_unique<Dialog>(Dialog{UninstallDialog{"tool"}});
  w.app().dialog = Dialog{GalleryDialog{"tool", 0, std::move(previous)}};
  // Without screenshots to show the gallery closes in its first frame.
  w.frame();
  ASSERT_TRUE(w.app().dialog.has_value());
  EXPECT_EQ(dialog_name(*w.app().dialog), "uninstall");

  // A gallery with nothing stored leaves no dialog.
  w.app().dialog = Dialog{GalleryDialog{"tool", 0, nullptr}};
  w.frames(3);
  w.press_key(GLFW_KEY_ESCAPE);
  EXPECT_FALSE(w.app().dialog.has_value());
}

TEST(DialogFrame, DocumentReturnsToTheAppItCameFrom) {
  DialogWindow w;
  AppEntry docker = dialog_test::windows_app("stack", "Stack");
  docker.kind = AppKind::Docker;
  w.app().catalog->packages.push_back(docker);
  struct Case {
    std::optional<std::string> return_to;
    std::vector<std::string> pushed;
  } cases[] = {
      {std::nullopt, {}},
      {"tool", {"OpenDetails tool"}},
      {"stack", {"OpenPackage stack"}},
      {"gone", {"OpenDetails gone"}},
  };
  for (const Case& c : cases) {
    w.actions().clear();
    w.app().dialog = Dialog{DocumentDialog{"Guide", "text", false, c.return_to}};
    w.frames(3);
    w.press_key(GLFW_KEY_ESCAPE);
    EXPECT_FALSE(w.app().dialog.has_value());
    EXPECT_EQ(w.pushed(), c.pushed) << c.return_to.value_or("none");
  }
}

TEST(DialogFrame, OneDialogAtATime) {
  DialogWindow w;
  w.app().dialog = Dialog{UninstallDialog{"tool"}};
  w.frames(3);
  // Opening another dialog replaces the open one: only the new one is drawn
  // and the first frame of it ignores the backdrop again.
  w.app().dialog = Dialog{ReleaseNotesDialog{"tool"}};
  w.frames(2);  // a new frame measures its body in its first frame, unseen
  EXPECT_EQ(dialog_name(*w.app().dialog), "release-notes");
  EXPECT_FALSE(w.ui().find_text("This runs the app's own uninstaller.").has_value());
  EXPECT_TRUE(w.ui().find_text("Release notes").has_value());
  // An empty slot forgets the last draw.
  w.app().dialog.reset();
  w.frame();
  EXPECT_EQ(w.app().dialog_frame, 0u);
}

TEST(DialogFrame, EachBodyHasItsWidth) {
  DialogWindow w;
  AppEntry app = dialog_test::windows_app("tool", "Tool");
  // A long description and an unbroken folder path must wrap, not widen.
  app.description = std::string(400, 'x') + " " + std::string(50, 'y');
  w.app().catalog->apps.push_back(app);
  InstalledApp record = dialog_test::installed("tool", "1.0.0");
  record.install_dir = "/" + std::string(300, 'p');
  w.install(record);
  struct Case {
    Dialog::Kind kind;
    float width;
  } cases[] = {
      {DetailsDialog{"tool"}, 680},       {ReleaseNotesDialog{"tool"}, 580},
      {SelectVersionDialog{"tool"}, 580}, {UninstallDialog{"tool"}, 460},
      {InstallLauncherDialog{}, 470},
  };
  for (Case& c : cases) {
    w.app().dialog = Dialog{std::move(c.kind)};
    const std::string name = "kvx-dialog##" + std::string(dialog_name(*w.app().dialog));
    w.frames(4);
    ImGuiWindow* window = ImGui::FindWindowByName(name.c_str());
    ASSERT_NE(window, nullptr) << name;
    // The frame's margin of 22 on both sides.
    EXPECT_EQ(window->Size.x, c.width + 44) << name;
  }
}

TEST(DialogFrame, ADialogOpensAtTheTopOfItsBody) {
  DialogWindow w;
  auto document = [](const char* name) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += fmt::format("{} row {}\n", name, i);
    return DocumentDialog{name, text, false, std::nullopt};
  };
  auto top_of = [&](const std::string& text) -> std::optional<float> {
    if (auto t = w.ui().find_text(text)) return t->min.y;
    return std::nullopt;
  };
  w.app().dialog = Dialog{document("one")};
  w.frames(4);
  const std::optional<float> first_row = top_of("one row 0");
  ASSERT_TRUE(first_row) << w.ui().all_text().substr(0, 300);
  // The user scrolls the body down.
  for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows)
    if (std::string_view(window->Name).starts_with("kvx-dialog##document/"))
      window->ScrollTarget.y = 300;
  w.frames(2);
  ASSERT_FALSE(top_of("one row 0"));
  // Another document opens at the top of its body, in its very first frame.
  w.app().dialog = Dialog{document("two")};
  w.frame();
  EXPECT_EQ(top_of("two row 0"), first_row) << w.ui().all_text().substr(0, 300);
}

TEST(DialogFrame, DisplayNameFallsBackToTheRecordThenTheId) {
  DialogWindow w;
  w.app().catalog->apps.push_back(dialog_test::windows_app("tool", "Tool"));
  AppEntry nameless = dialog_test::windows_app("blank", "");
  w.app().catalog->android.push_back(nameless);
  w.install(dialog_test::installed("old", "1.0.0"));
  EXPECT_EQ(app_display_name(w.app(), "tool"), "Tool");
  EXPECT_EQ(app_display_name(w.app(), "blank"), "");
  EXPECT_EQ(app_display_name(w.app(), "old"), "Recorded old");
  EXPECT_EQ(app_display_name(w.app(), "nobody"), "nobody");
  w.app().catalog.reset();
  EXPECT_EQ(app_display_name(w.app(), "tool"), "tool");
}

TEST(DialogFrame, FooterPlacesButtonsFromTheRightAndCommandRowCopies) {
  testing::ImGuiHarness ui;
  bool copied = false;
  auto body = [&] {
    ImGui::SetCursorPos(ImVec2(100, 100));
    ImGui::BeginChild("body", ImVec2(400, 200));
    command_row("docker compose up -d", "up", copied);
    dialog_footer([](DialogFooter& footer) {
      footer.button("First", ButtonStyle::plain());
      footer.button("Second", ButtonStyle::plain());
    });
    ImGui::EndChild();
  };
  for (int i = 0; i < 3; ++i) ui.frame_in_window(body);
  auto first = ui.find_text("FIRST");
  auto second = ui.find_text("SECOND");
  ASSERT_TRUE(first && second) << ui.all_text();
  EXPECT_GT(first->min.x, second->max.x);
  // The first button's right edge is the row's: its label is centred in it.
  float first_width = 0;
  ui.frame_in_window([&] {
    body();
    first_width = button_size("First").x;
  });
  EXPECT_NEAR((first->min.x + first->max.x) / 2, 500 - first_width / 2, 1.5);
  ASSERT_TRUE(ui.find_text("docker compose up -d"));
  // The copy button's square is at the row's right edge.
  ui.click(ImVec2(500 - 14, 114), body);
  EXPECT_TRUE(copied);
  EXPECT_STREQ(ImGui::GetClipboardText(), "docker compose up -d");
}

}  // namespace
}  // namespace kvx
