/*
 * Exercises the list of short messages: pushing, expiry, removal by text or click, and drawing as
 * a stack above the footer. Time is passed in by the tests and kept in the list, so a new toast is
 * stamped with the time of the last expiry call and no test has to wait. The drawing tests run
 * ImGui frames in a harness and look up the drawn text and colours. The pending repaint request
 * lives outside the list, so tests clear it before they check it.
 */
#include "ui/src/toast.hpp"

#include <gtest/gtest.h>

#include "testing/imgui_harness.hpp"
#include "ui/src/widgets.hpp"

namespace kvx {
namespace {

std::vector<std::uint64_t> ids(const Toasts& t) {
  std::vector<std::uint64_t> out;
  for (const Toast& toast : t.toasts) out.push_back(toast.id);
  return out;
}

TEST(Toasts, AtMostFiveTheOldestGoesAndIdsKeepRising) {
  Toasts t;
  for (int i = 1; i <= 7; ++i) push_toast(t, ToastKind::Info, "Title", std::to_string(i));
  // The sixth and seventh pushes drop toasts 1 and 2; ids are not handed out again.
  EXPECT_EQ(ids(t), (std::vector<std::uint64_t>{3, 4, 5, 6, 7}));
  EXPECT_EQ(t.toasts.front().text, "3");
  // next_id holds the last id given out, not the one to come.
  EXPECT_EQ(t.next_id, 7u);
}

TEST(Toasts, ExpiryByKind) {
  struct Case {
    ToastKind kind;
    // Info and Success last 7 seconds and Error 14. The limit itself counts as expired: a Success
    // pushed at 3 is kept at 9.9 and gone at 10.
    double pushed, now;
    bool kept;
  } cases[] = {
      {ToastKind::Info, 0, 6.99, true},   {ToastKind::Info, 0, 7, false},
      {ToastKind::Success, 3, 9.9, true}, {ToastKind::Success, 3, 10, false},
      {ToastKind::Error, 10, 23.9, true}, {ToastKind::Error, 10, 24, false},
      {ToastKind::Error, 10, 16, true},
  };
  for (const Case& c : cases) {
    Toasts t;
    // push_toast takes no time, so this call sets t.now first; without it created would be 0.
    expire_toasts(t, c.pushed);
    push_toast(t, c.kind, "T", "");
    EXPECT_EQ(t.toasts.front().created, c.pushed);
    expire_toasts(t, c.now);
    EXPECT_EQ(t.toasts.size(), c.kept ? 1u : 0u) << static_cast<int>(c.kind) << " " << c.now;
    EXPECT_EQ(t.now, c.now);
  }
  // Expiry keeps the order of the others.
  Toasts t;
  push_toast(t, ToastKind::Error, "a", "");
  push_toast(t, ToastKind::Info, "b", "");
  push_toast(t, ToastKind::Error, "c", "");
  // At 8 the Info toast is past its 7 seconds, while the errors on both sides of it last until 14.
  expire_toasts(t, 8);
  EXPECT_EQ(ids(t), (std::vector<std::uint64_t>{1, 3}));
}

TEST(Toasts, RemoveWithTextNeedsTitleAndTextToMatch) {
  Toasts t;
  push_toast(t, ToastKind::Error, "Offline", "Cannot reach the server");
  push_toast(t, ToastKind::Info, "Offline", "Other text");
  push_toast(t, ToastKind::Error, "Offline", "Cannot reach the server");
  // One extra full stop is enough to prevent a match.
  remove_toasts_with_text(t, "Offline", "Cannot reach the server.");
  EXPECT_EQ(t.toasts.size(), 3u);
  remove_toasts_with_text(t, "Offline", "Cannot reach the server");
  // Both duplicates go in one call; the toast that shares just the title stays.
  EXPECT_EQ(ids(t), (std::vector<std::uint64_t>{2}));
}

TEST(Toasts, StackSitsAboveTheFooterOldestOnTop) {
  testing::ImGuiHarness ui(ImVec2(1000, 700));
  Toasts t;
  push_toast(t, ToastKind::Success, "Installed", "KVX Notes 1.2 is installed.");
  push_toast(t, ToastKind::Error, "Could not save settings", "");
  // Throws away any request left from before, so the check after the frame sees what show_toasts
  // asked for.
  take_ui_repaint_after();
  bool shown = false;
  ui.frame([&] { shown = show_toasts(t, 30, 1.0); });
  EXPECT_TRUE(shown);
  EXPECT_EQ(take_ui_repaint_after(), 0.5);

  // Titles are drawn in capitals, so the search has to use capitals as well.
  auto first = ui.find_text("INSTALLED");
  auto body = ui.find_text("KVX Notes 1.2 is installed.");
  auto second = ui.find_text("COULD NOT SAVE SETTINGS");
  ASSERT_TRUE(first && body && second) << ui.all_text();
  EXPECT_EQ(first->color, to_imu32(SUCCESS));
  EXPECT_EQ(second->color, to_imu32(ERROR));
  EXPECT_EQ(body->color, to_imu32(palette().body_text));
  EXPECT_NEAR(body->size, 13, 0.01);
  EXPECT_LT(first->max.y, body->min.y);
  EXPECT_LT(body->max.y, second->min.y);
  // Title and text start 17 points inside the frame's left edge; the frame
  // is 340 wide and ends 16 points from the right edge.
  const float left = 1000 - 16 - 340;
  EXPECT_NEAR(first->min.x, left + 17, 1.5);
  // The stripes in the kinds' colours along the left edge; the newest toast
  // ends 12 points above the 30-point footer.
  auto error_stripe = ui.color_bounds(to_imu32(ERROR));
  ASSERT_TRUE(error_stripe);
  EXPECT_NEAR(error_stripe->first.x, left, 0.5);
  EXPECT_NEAR(error_stripe->second.x, left + 3, 0.5);
  // The stack is anchored at the bottom: 700 - 30 - 12 = 658 is the lower edge of the newest
  // toast.
  EXPECT_NEAR(error_stripe->second.y, 700 - 30 - 12, 0.5);
  float second_height = error_stripe->second.y - error_stripe->first.y;
  EXPECT_NEAR(second_height, toast_height(t.toasts[1]), 0.5);
  // Comes to 33.5 points; an empty text adds neither a line nor a gap.
  EXPECT_NEAR(second_height, 1 + 10 + 11.5 + 10 + 1, 0.5);  // a title-only toast
}

TEST(Toasts, ClickRemovesThatToastOnly) {
  testing::ImGuiHarness ui(ImVec2(1000, 700));
  Toasts t;
  push_toast(t, ToastKind::Info, "First", "");
  push_toast(t, ToastKind::Info, "Second", "");
  push_toast(t, ToastKind::Info, "Third", "");
  ui.frame([&] { show_toasts(t, 30, 1); });
  auto second = ui.find_text("SECOND");
  ASSERT_TRUE(second) << ui.all_text();
  ImVec2 at((second->min.x + second->max.x) / 2, second->max.y);
  ui.move_mouse(at);
  auto body = [&] { show_toasts(t, 30, 1.5); };
  // ImGui finds the hovered window from the layout of the frame before, so the pointer gets two
  // frames to settle before the press.
  ui.frame(body);
  ui.frame(body);
  ui.mouse_down();
  ui.frame(body);
  ui.mouse_up();
  ui.frame(body);
  EXPECT_EQ(ids(t), (std::vector<std::uint64_t>{1, 3}));
  // The frame that handled the click may still have drawn the toast, so one more is run before
  // looking for it.
  ui.frame(body);
  EXPECT_FALSE(ui.find_text("SECOND"));
  EXPECT_TRUE(ui.find_text("THIRD"));
}

TEST(Toasts, NothingLeftNothingDrawnAndNoRepaint) {
  testing::ImGuiHarness ui;
  Toasts t;
  push_toast(t, ToastKind::Info, "Old", "");  // pushed before the first frame: created 0
  take_ui_repaint_after();
  // Starts as true so that the false below must have come from show_toasts.
  bool shown = true;
  // At exactly 7.0 the toast reaches its limit, so show_toasts must expire it before it draws or
  // asks for a repaint.
  ui.frame([&] { shown = show_toasts(t, 30, 7.0); });
  EXPECT_FALSE(shown);
  EXPECT_TRUE(t.toasts.empty());
  EXPECT_EQ(take_ui_repaint_after(), std::nullopt);
  EXPECT_TRUE(ui.texts().empty());
}

}  // namespace
}  // namespace kvx
