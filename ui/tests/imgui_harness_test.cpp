// The drawing-test harness itself: keys and typing reach ImGui as the real
// window's backend delivers them, and time advances per frame.
#include "testing/imgui_harness.hpp"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

namespace kvx::testing {
namespace {

TEST(ImGuiHarness, KeysUseTheWindowsKeyCodesAndTypedTextReachesATextField) {
  ImGuiHarness ui;
  int f5 = 0;
  char buffer[64] = "";
  auto body = [&] {
    if (ImGui::IsKeyPressed(GLFW_KEY_F5, false)) ++f5;
    ImGui::SetKeyboardFocusHere();
    ImGui::InputText("##search", buffer, sizeof buffer);
  };
  ui.frame_in_window(body);
  ui.press_key(GLFW_KEY_F5, body);
  ui.frame_in_window(body);
  EXPECT_EQ(f5, 1);

  ui.type_text("Grüße");
  ui.frame_in_window(body);
  EXPECT_STREQ(buffer, "Grüße");
  ui.press_key(GLFW_KEY_BACKSPACE, body);  // ImGui's own key, mapped like the backend does
  EXPECT_STREQ(buffer, "Grüß");
  ui.frame_in_window(body);
  EXPECT_TRUE(ui.find_text("Grüß")) << ui.all_text();
}

TEST(ImGuiHarness, TimeAdvancesByTheDeltaOfEachFrame) {
  ImGuiHarness ui;
  ui.set_delta_time(0.25f);
  ui.frames(4, [] {});
  EXPECT_DOUBLE_EQ(ui.time(), 1.0);
}

}  // namespace
}  // namespace kvx::testing
