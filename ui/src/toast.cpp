/*
 * Keeps a short list of timed notices and draws them as a stack in the lower right corner.
 * push_toast stamps a new entry with the time that expire_toasts last stored, and show_toasts runs
 * expire_toasts before anything else. It then measures the remaining toasts, sizes one undecorated
 * window to fit them and paints them from the oldest at the top to the newest at the bottom. A
 * click is remembered during painting and removes its toast only afterwards.
 */
#include "ui/src/toast.hpp"

#include <algorithm>
#include <cfloat>
#include <cinttypes>
#include <cstdio>

#include <imgui.h>
#include <imgui_internal.h>

#include "ui/src/fonts.hpp"
#include "ui/src/widgets.hpp"

namespace kvx {
namespace {

// The frame: 340 points wide with its 1-point border; inside, margins of
// 16 left, 12 right and 10 above and below around a 310-point column.
constexpr float kWidth = 340;
// The widths add up to the frame: 1 + 16 + 310 + 12 + 1 = 340.
constexpr float kColumn = 310;
constexpr float kBorder = 1;
constexpr float kLeft = 16, kTop = 10, kBottom = 10;
constexpr float kTextGap = 6;   // between title and text
constexpr float kToastGap = 8;  // between toasts
constexpr float kRounding = 6;
constexpr float kStripe = 3;

FontRef title_font() {
  return heading_font(11.5f);
}
FontRef text_font() {
  return body_font(13);
}

float text_height(const Toast& toast) {
  FontRef font = text_font();
  // Without a font the text counts as one line of the nominal size; show_toasts then leaves that
  // room blank.
  if (font.font == nullptr) return font.size;
  const char* begin = toast.text.c_str();
  // Wraps at kColumn, as the AddText call in show_toasts does; if the two widths differed, the
  // text could outgrow its frame.
  return font.font->CalcTextSizeA(font.size, FLT_MAX, kColumn, begin, begin + toast.text.size()).y;
}

}  // namespace

Color toast_color(ToastKind kind) {
  switch (kind) {
    case ToastKind::Success:
      return SUCCESS;
    case ToastKind::Error:
      return ERROR;
    case ToastKind::Info:
      break;
  }
  return ACCENT;
}

double toast_lifetime(ToastKind kind) {
  return kind == ToastKind::Error ? 14.0 : 7.0;
}

// The age counts from toasts.now, the time last given to expire_toasts, not from a fresh clock
// reading. The id is raised before use, so toasts with equal title and text still differ.
void push_toast(Toasts& toasts, ToastKind kind, std::string title, std::string text) {
  ++toasts.next_id;
  toasts.toasts.push_back(
      Toast{std::move(title), std::move(text), toasts.next_id, toasts.now, kind});
  // One entry is added per call, so dropping the front one, the oldest, is enough to keep the
  // limit.
  if (toasts.toasts.size() > kMaxToasts) toasts.toasts.erase(toasts.toasts.begin());
}

void remove_toasts_with_text(Toasts& toasts, std::string_view title, std::string_view text) {
  std::erase_if(toasts.toasts, [&](const Toast& t) { return t.title == title && t.text == text; });
}

void expire_toasts(Toasts& toasts, double now) {
  toasts.now = now;
  // The limit itself already expires: an Info toast created at 100 is gone at 107, an Error toast
  // at 114.
  std::erase_if(toasts.toasts,
                [&](const Toast& t) { return now - t.created >= toast_lifetime(t.kind); });
}

// A toast without text also goes without the gap: a title 11.5 points high gives 1 + 10 + 11.5 +
// 10 + 1 = 33.5.
float toast_height(const Toast& toast) {
  float inner = title_font().size;
  if (!toast.text.empty()) inner += kTextGap + text_height(toast);
  return kBorder + kTop + inner + kBottom + kBorder;
}

bool show_toasts(Toasts& toasts, float bottom_offset, double now) {
  expire_toasts(toasts, now);
  if (toasts.toasts.empty()) return false;
  // Toasts expire only when this function runs, so a later frame is requested even if there is no
  // input.
  ui_repaint_after(kToastRepaintInterval);

  std::vector<float> heights;
  float total = 0;
  for (const Toast& t : toasts.toasts) {
    heights.push_back(toast_height(t));
    total += heights.back();
  }
  // The early return above guarantees at least one toast, so size() - 1 cannot wrap; three toasts
  // get two gaps, 16 points.
  total += kToastGap * static_cast<float>(heights.size() - 1);

  ImVec2 display = ImGui::GetIO().DisplaySize;
  // The pivot (1, 1) pins the window's bottom right corner, so a taller stack grows upwards.
  ImGui::SetNextWindowPos(ImVec2(display.x - 16, display.y - 12 - bottom_offset), ImGuiCond_Always,
                          ImVec2(1, 1));
  ImGui::SetNextWindowSize(ImVec2(kWidth, total), ImGuiCond_Always);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  constexpr ImGuiWindowFlags kFlags =
      ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoFocusOnAppearing;
  ImGui::Begin("kvx_toasts", nullptr, kFlags);
  // Above the panels, but not above an open menu or dialog.
  if (!ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId))
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());

  const Palette& p = palette();
  ImDrawList* painter = ImGui::GetWindowDrawList();
  ImVec2 origin = ImGui::GetCursorScreenPos();
  float y = origin.y;
  std::optional<std::uint64_t> clicked;
  // heights runs parallel to the list, so the list must not change until this loop is over.
  for (size_t i = 0; i < toasts.toasts.size(); ++i) {
    const Toast& t = toasts.toasts[i];
    ImVec2 min(origin.x, y), max(origin.x + kWidth, y + heights[i]);
    Color kind_color = toast_color(t.kind);

    // The shadow reaches past the area, so it is painted without its clip.
    painter->PushClipRectFullScreen();
    paint_shadow(painter, min, max, kRounding, Shadow{{0, 6}, 18, 0, Color{0, 0, 0, 120}});
    painter->PopClipRect();
    painter->AddRectFilled(min, max, to_imu32(p.surface), kRounding);
    painter->AddRect(min, max, to_imu32(p.strong_line), kRounding, 0, 1);

    ImVec2 at(min.x + kBorder + kLeft, min.y + kBorder + kTop);
    Galley title = text_galley(t.title, title_font(), kind_color);
    paint_galley(painter, at, title);
    if (!t.text.empty()) {
      FontRef font = text_font();
      if (font.font != nullptr) {
        const char* begin = t.text.c_str();
        painter->AddText(font.font, font.size, ImVec2(at.x, at.y + title.size.y + kTextGap),
                         to_imu32(p.body_text), begin, begin + t.text.size(), kColumn);
      }
    }
    // The stripe, then the border again so that the stripe does not cover it.
    painter->AddRectFilled(min, ImVec2(min.x + kStripe, max.y), to_imu32(kind_color));
    painter->AddRect(min, max, to_imu32(p.strong_line), kRounding, 0, 1);

    char id[40];
    // The id comes from the toast and not from its position, so a press stays with its toast when
    // an older one disappears between frames.
    std::snprintf(id, sizeof id, "kvx_toast %" PRIu64, t.id);
    ImGui::SetCursorScreenPos(min);
    // The button is submitted for each toast, as it stands before the &&; only the first click of
    // a frame is kept.
    if (ImGui::InvisibleButton(id, ImVec2(kWidth, heights[i])) && !clicked) clicked = t.id;
    y = max.y + kToastGap;
  }
  ImGui::End();
  // Matches the three PushStyleVar calls above.
  ImGui::PopStyleVar(3);

  if (clicked) std::erase_if(toasts.toasts, [&](const Toast& t) { return t.id == *clicked; });
  // Still true when the click has just removed the last toast, since it was drawn in this frame.
  return true;
}

}  // namespace kvx
