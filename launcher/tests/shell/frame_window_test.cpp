// The frame as the window runs it, one headless ImGui frame after another on
// a shell without a window: the panels' places, the outline, the dialog's
// closing rules, closing while jobs run, handed-over links and the edges.
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/src/texts.hpp"
#include "launcher/src/engine/platform_locks.hpp"
#include "launcher/src/shell/frame_window.hpp"
#include "launcher/src/shell/shell.hpp"
#include "launcher/src/views/catalog_views.hpp"
#include "launcher/tests/shell/headless_shell.hpp"
#include "testing/imgui_harness.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"
#include "ui/src/theme.hpp"
#include "ui/src/widgets.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;

LockFile take_lock(const fs::path& dir) {
  auto lock = try_launcher_lock(dir);
  EXPECT_TRUE(lock && *lock);
  return std::move(**lock);
}

class FrameWindow : public ::testing::Test {
 protected:
  explicit FrameWindow(ImVec2 display = ImVec2(1180, 720))
      : ui_(display), app_(take_lock(tmp_.path())) {
    app_.paths = Paths{tmp_.path(), {}};
    hooks_.apply_actions = [this](LauncherApp&, Shell&, std::vector<UiAction>& actions) {
      for (UiAction& action : actions)
        if (auto* details = std::get_if<UiAction::OpenDetails>(&action.value))
          reopened_.push_back(details->app_id);
    };
    hooks_.open_deep_link = [this](LauncherApp&, Shell&, DeepLink link) {
      links_.push_back(std::move(link));
    };
  }

  // One frame of the real update.
  void frame() {
    ui_.frame([&] {
      shell_.begin_frame();
      update(app_, shell_, hooks_);
      shell_.end_frame();
    });
  }
  // A click of the primary button at `pos`: one frame hovering, one
  // pressed, one released (where ImGui sees the click).
  void click(ImVec2 pos) {
    ui_.move_mouse(pos);
    frame();
    ui_.mouse_down(0);
    frame();
    ui_.mouse_up(0);
    frame();
  }
  void press_escape() {
    ui_.key_down(GLFW_KEY_ESCAPE);
    frame();
    ui_.key_up(GLFW_KEY_ESCAPE);
  }

  testing::TempDir tmp_;
  testing::ImGuiHarness ui_;
  testing::HeadlessShell shell_;
  LauncherApp app_;
  FrameHooks hooks_;
  std::vector<std::string> reopened_;  // the apps whose details the frame asked for
  std::vector<DeepLink> links_;
};

// The window the frame drew for one panel: its top-left corner and size.
std::optional<std::pair<ImVec2, ImVec2>> panel_window(const char* name) {
  const std::string part = std::string("/") + name + "_";
  for (ImGuiWindow* w : GImGui->Windows) {
    if (w->Active && std::strstr(w->Name, part.c_str())) return std::make_pair(w->Pos, w->Size);
  }
  return std::nullopt;
}

TEST_F(FrameWindow, PanelsTakeTheirPlacesAndTheOutlineFramesTheWindow) {
  for (ImVec2 size : {ImVec2(1180, 720), ImVec2(860, 540)}) {
    ui_.io().DisplaySize = size;
    frame();
    const PanelLayout layout = panel_layout(size.y, false);
    EXPECT_EQ(layout.footer.top + layout.footer.height, size.y);
    const std::pair<const char*, PanelRect> panels[] = {{"kvx_title", layout.title},
                                                        {"kvx_toolbar", layout.toolbar},
                                                        {"kvx_central", layout.central},
                                                        {"kvx_footer", layout.footer}};
    for (const auto& [name, rect] : panels) {
      auto drawn = panel_window(name);
      ASSERT_TRUE(drawn) << name;
      EXPECT_EQ(drawn->first.x, 0) << name;
      EXPECT_EQ(drawn->first.y, rect.top) << name;
      EXPECT_EQ(drawn->second.x, size.x) << name;
      EXPECT_EQ(drawn->second.y, rect.height) << name;
    }
    // Without a catalog there is no navigation row.
    EXPECT_FALSE(panel_window("kvx_nav"));

    // The background fills the window; the outline runs along its edge.
    auto fill = ui_.color_bounds(to_imu32(palette().background));
    ASSERT_TRUE(fill);
    EXPECT_LE(fill->first.x, 0.5f);
    EXPECT_GE(fill->second.y, size.y - 0.5f);
    auto outline = ui_.color_bounds(to_imu32(palette().strong_line));
    ASSERT_TRUE(outline);
    EXPECT_NEAR(outline->first.x, 0.0f, 1.5f);
    EXPECT_NEAR(outline->first.y, 0.0f, 1.5f);
    EXPECT_NEAR(outline->second.x, size.x, 1.5f);
    EXPECT_NEAR(outline->second.y, size.y, 1.5f);
    // The turning spinner of the loading list asks for its next frame
    // sooner than the clock that keeps the timers going.
    EXPECT_EQ(shell_.repaint_after, kSpinnerRepaint);
  }
}

TEST_F(FrameWindow, ADialogClosesOnAClickOutsideOnlyOnceItWasShownAndOnEscape) {
  // The click that opens a dialog (a panel stores it during the frame in
  // which the click completes) does not close it.
  ui_.move_mouse(ImVec2(100, 100));
  frame();
  ui_.mouse_down(0);
  frame();
  ui_.mouse_up(0);
  ui_.frame([&] {
    shell_.begin_frame();
    if (ImGui::IsMouseReleased(0)) app_.dialog = Dialog{SettingsDialog{}};
    update(app_, shell_, hooks_);
    shell_.end_frame();
  });
  ASSERT_TRUE(app_.dialog);
  EXPECT_NE(app_.dialog_frame, 0u);
  // A new dialog is still settling its size: the next frame is asked for at
  // once, so it shows without waiting for the clock.
  EXPECT_EQ(shell_.repaint_after, 0.0);
  frame();
  ASSERT_TRUE(app_.dialog);

  // A click inside keeps it; so does a press inside that ends outside.
  click(ImVec2(590, 360));
  ASSERT_TRUE(app_.dialog);
  ui_.mouse_down(0);
  frame();
  ui_.move_mouse(ImVec2(100, 100));
  frame();
  ui_.mouse_up(0);
  frame();
  ASSERT_TRUE(app_.dialog);
  // One outside closes it when it completes, not on the press.
  ui_.mouse_down(0);
  frame();
  frame();
  ASSERT_TRUE(app_.dialog);
  ui_.mouse_up(0);
  frame();
  EXPECT_FALSE(app_.dialog);
  EXPECT_EQ(app_.dialog_frame, 0u);

  // Escape closes at once, also in the dialog's first frame.
  app_.dialog = Dialog{DetailsDialog{"tool-one"}};
  press_escape();
  EXPECT_FALSE(app_.dialog);
  EXPECT_TRUE(reopened_.empty());
}

TEST_F(FrameWindow, ClosingAGalleryOrADocumentReturnsToWhatWasOpenBefore) {
  auto previous = std::make_unique<Dialog>(Dialog{DetailsDialog{"tool-one"}});
  app_.dialog = Dialog{GalleryDialog{"tool-one", 2, std::move(previous)}};
  // The app has no screenshots here, so the gallery closes in its first
  // frame, as it would on Escape.
  frame();
  ASSERT_TRUE(app_.dialog);
  ASSERT_TRUE(std::holds_alternative<DetailsDialog>(app_.dialog->kind));
  EXPECT_EQ(std::get<DetailsDialog>(app_.dialog->kind).app_id, "tool-one");
  // The details are a dialog of their own again: Escape closes them.
  frame();
  press_escape();
  EXPECT_FALSE(app_.dialog);

  // A document returns to the app it came from (without a catalog: its
  // details).
  app_.dialog = Dialog{DocumentDialog{"Manual", "text", false, "tool-two"}};
  frame();
  press_escape();
  EXPECT_FALSE(app_.dialog);
  EXPECT_EQ(reopened_, std::vector<std::string>{"tool-two"});
}

TEST_F(FrameWindow, CloseWhileJobsRunCancelsThemAndClosesWhenTheLastHasEnded) {
  app_.jobs["tool-one"] = JobView{};
  app_.jobs["tool-two"] = JobView{};
  shell_.close_asked = true;
  frame();
  EXPECT_TRUE(shell_.close_cancelled);
  EXPECT_FALSE(shell_.closed);
  EXPECT_TRUE(app_.closing);
  for (const auto& [id, job] : app_.jobs) EXPECT_TRUE(job.cancel->load()) << id;
  EXPECT_TRUE(ui_.find_text("CLOSING")) << ui_.all_text();  // toast titles are capitals
  EXPECT_TRUE(ui_.find_text(std::string(tr("Cancelling running downloads…")))) << ui_.all_text();

  // One job ended: the window still waits.
  shell_.close_asked = false;
  app_.jobs.erase("tool-one");
  frame();
  EXPECT_FALSE(shell_.closed);
  // The last one ended: it closes by itself.
  app_.jobs.clear();
  frame();
  EXPECT_TRUE(shell_.closed);
  EXPECT_FALSE(shell_.close_cancelled);
}

TEST_F(FrameWindow, AClosedWindowWithoutJobsIsLeftToTheShell) {
  shell_.close_asked = true;
  frame();
  EXPECT_FALSE(shell_.close_cancelled);
  EXPECT_FALSE(app_.closing);
  EXPECT_FALSE(ui_.find_text("CLOSING"));
}

TEST_F(FrameWindow, HandedOverLinksAreOpenedOrDroppedOncePerSecond) {
  testing::LogCapture log;
  const fs::path pending = tmp_.path() / "pending-url.txt";
  testing::write_file(pending, "kvx://app/tool-one");
  shell_.now = 0.5;
  frame();
  EXPECT_TRUE(fs::exists(pending));  // not a second yet
  shell_.now = 1.01;
  frame();
  EXPECT_FALSE(fs::exists(pending));
  ASSERT_EQ(links_.size(), 1u);
  EXPECT_EQ(std::get<DeepLinkApp>(links_[0]).app_id, "tool-one");

  testing::write_file(pending, "not a link");
  shell_.now = 2.5;
  frame();
  EXPECT_FALSE(fs::exists(pending));
  EXPECT_EQ(links_.size(), 1u);
  EXPECT_TRUE(log.has("WARN [kvx_launcher::app] ignoring the link 'not a link'"))
      << ::testing::PrintToString(log.lines());
}

TEST_F(FrameWindow, APressInTheEdgeBandStartsAResizeUnlessMaximised) {
  struct Case {
    ImVec2 at;
    bool maximized;
    std::optional<ResizeDirection> resize;
    std::optional<CursorKind> cursor;
  };
  const Case cases[] = {
      {{5, 300}, false, ResizeDirection::West, CursorKind::ResizeHorizontal},
      {{6, 300}, false, std::nullopt, std::nullopt},
      {{1175, 300}, false, ResizeDirection::East, CursorKind::ResizeHorizontal},
      {{600, 719}, false, ResizeDirection::South, CursorKind::ResizeVertical},
      {{1179, 2}, false, ResizeDirection::NorthEast, CursorKind::ResizeNeSw},
      {{5, 300}, true, std::nullopt, std::nullopt},
      {{600, 0}, true, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    shell_.is_maximized = c.maximized;
    shell_.resizes.clear();
    ui_.move_mouse(c.at);
    frame();
    EXPECT_EQ(shell_.cursor, c.cursor) << c.at.x << "," << c.at.y;
    ui_.mouse_down(0);
    frame();
    ui_.mouse_up(0);
    frame();
    const std::vector<ResizeDirection> expected =
        c.resize ? std::vector{*c.resize} : std::vector<ResizeDirection>{};
    EXPECT_EQ(shell_.resizes, expected) << c.at.x << "," << c.at.y << " max " << c.maximized;
  }
}

TEST_F(FrameWindow, APressThatStartsAResizeReachesNoWidgetAndTheBandShowsItsCursor) {
  // One app, whose card lies under the left band; the window buttons lie
  // under the top band and the top-right corner.
  app_.state = std::make_shared<SharedState>(State{});
  BuildConfig config;
  config.repository_url = "https://updates.tarnwick.example/kvx";
  app_.config = config;
  Catalog catalog;
  AppEntry tool;
  tool.id = "tool-one";
  tool.name = "Tool One";
  tool.kind = AppKind::App;
  catalog.apps.push_back(tool);
  app_.catalog = std::move(catalog);
  app_.catalog_status.value = CatalogStatus::Loaded{std::nullopt, DateTime::now(), false};
  const float card_y =
      panel_layout(720, false).central.top + kSectionHeadingHeight + kCardHeight / 2;
  // Six points in, the card takes the press (and shows the hand): the band
  // is all that keeps it from the card below.
  ui_.move_mouse(ImVec2(6, card_y));
  frame();
  frame();
  EXPECT_EQ(ui_.mouse_cursor(), ImGuiMouseCursor_Hand);
  click(ImVec2(6, card_y));
  ASSERT_EQ(reopened_, std::vector<std::string>{"tool-one"});
  reopened_.clear();

  struct Case {
    const char* what;
    ImVec2 at;
    ResizeDirection resize;
    ImGuiMouseCursor cursor;
  };
  const Case cases[] = {
      {"top-right corner, over Close",
       {1179, 2},
       ResizeDirection::NorthEast,
       ImGuiMouseCursor_ResizeNESW},
      {"top band, over Minimize",
       {1180 - 92 - 23, 1},
       ResizeDirection::North,
       ImGuiMouseCursor_ResizeNS},
      {"left band, over a card", {2, card_y}, ResizeDirection::West, ImGuiMouseCursor_ResizeEW},
  };
  for (const Case& c : cases) {
    shell_.resizes.clear();
    ui_.move_mouse(c.at);
    frame();
    frame();
    EXPECT_EQ(ui_.mouse_cursor(), c.cursor) << c.what;
    ui_.mouse_down(0);
    frame();
    EXPECT_EQ(ui_.mouse_cursor(), c.cursor) << c.what;
    ui_.mouse_up(0);
    frame();
    frame();
    EXPECT_EQ(shell_.resizes, std::vector{c.resize}) << c.what;
  }
  EXPECT_EQ(shell_.close_requests, 0);
  EXPECT_EQ(shell_.minimizes, 0);
  EXPECT_TRUE(reopened_.empty()) << ::testing::PrintToString(reopened_);
}

}  // namespace
}  // namespace kvx
