/*
 * Lays out, paints and senses the window's title bar once per frame. draw_title_bar reserves a
 * 44-point strip at the layout cursor and paints logo, brand and subtitle from the left; the
 * subtitle's right edge then decides in title_bar_layout which of the Feedback and News buttons
 * still fit. Clicks on Close, Maximize and Minimize run the callbacks of WindowCommands at once,
 * while Feedback and News clicks are flagged in TitleBarExtras and a Settings click is the return
 * value. A drag area over the full strip is submitted last.
 */
#include "launcher/src/views/title_bar.hpp"

#include <algorithm>
#include <cstdint>

#include <imgui_internal.h>

#include "core/src/texts.hpp"
#include "ui/src/fonts.hpp"
#include "ui/src/theme.hpp"
#include "ui/src/widgets.hpp"

namespace kvx {

namespace {

// The offsets 46, 92, 138 and 184 in title_bar_layout are multiples of this width written out, so
// they have to change together with it.
constexpr float kWindowButtonWidth = 46;

// One of the four window buttons: square corners, the close button turns red
// under the pointer.
bool window_button(const PlacedRect& rect, std::string_view id, Icon icon, bool danger) {
  const Palette& p = palette();
  Response r = placed_area(rect, placed_id(id));
  ImDrawList* painter = ImGui::GetWindowDrawList();
  Color icon_color = p.body_text;
  if (r.hovered) {
    painter->AddRectFilled(rect.min, rect.max, to_imu32(danger ? ERROR : p.hover));
    icon_color = danger ? WHITE : p.text;
  }
  const ImVec2 c = rect.center();
  paint_icon(painter, ImVec2(c.x - 9, c.y - 9), ImVec2(c.x + 9, c.y + 9), icon, icon_color);
  return r.clicked;
}

// Paints a galley with its left edge at x, centred on cy; its right edge.
float paint_left_centred(ImDrawList* painter, float x, float cy, const Galley& g) {
  paint_galley(painter, ImVec2(x, cy - g.size.y / 2), g);
  return x + g.size.x;
}

}  // namespace

// Works from the right edge inwards and makes no ImGui calls. With x1 = 1000, subtitle_right = 400
// and a label 56 wide, the divider is at 816, the free span runs from 416 to 804, Feedback takes
// 704 to 804 and News 662 to 696.
TitleBarLayout title_bar_layout(float x0, float x1, float y0, float y1, float subtitle_right,
                                std::optional<float> feedback_label_width, bool news_shown) {
  (void)x0;
  TitleBarLayout l;
  const float cy = (y0 + y1) / 2;
  auto window_rect = [&](float right) {
    // The rectangle stops one point above the bar's bottom, so a hover fill leaves the separator
    // line visible.
    return PlacedRect{ImVec2(right - kWindowButtonWidth, y0), ImVec2(right, y1 - 1)};
  };
  l.close = window_rect(x1);
  l.maximize = window_rect(x1 - 46);
  l.minimize = window_rect(x1 - 92);
  l.settings = window_rect(x1 - 138);
  l.divider_x = x1 - 184;
  const float right = x1 - 196;
  const float left = subtitle_right + 16;
  l.right_limit = right;
  // With 40 points or less free both optional buttons stay absent; the window buttons, divider and
  // right_limit are already set by then.
  if (right - left <= 40) return l;
  float w = 0;
  if (feedback_label_width) {
    // The 44 points around the label are 31 before it (icon centre at 17, half the icon 8, gap 6)
    // and 13 after it, matching the offsets that draw_title_bar paints with.
    w = *feedback_label_width + 44;
    if (right - left < w + 8) {
      // A Feedback button that does not fit gives up its width, so News can still take the place
      // at the right.
      w = 0;
    } else {
      l.feedback = PlacedRect{ImVec2(right - w, cy - 13), ImVec2(right, cy + 13)};
    }
  }
  if (news_shown) {
    const float n = right - w - 8;
    if (n - left >= 38) l.news = PlacedRect{ImVec2(n - 34, cy - 14), ImVec2(n, cy + 14)};
  }
  return l;
}

std::string news_badge_text(size_t unread) {
  // Keeps the text to two characters at most, as the badge behind it is a circle of fixed size.
  return unread >= 10 ? std::string("9+") : std::to_string(unread);
}

std::string news_tooltip(size_t unread) {
  // Unlike the badge, the tooltip gives the exact number: 12 unread show "9+" there and 12 here.
  return unread > 0 ? tr_fmt("News ({} new)", unread) : std::string(tr("News"));
}

bool draw_title_bar(WindowCommands& window, const std::optional<TextureHandle>& logo,
                    std::string_view subtitle, TitleBarExtras& extras) {
  const Palette& p = palette();
  ImDrawList* painter = ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0f);
  const float x0 = origin.x, x1 = origin.x + width, y0 = origin.y, y1 = origin.y + 44;
  const float cy = (y0 + y1) / 2;
  // This is the one item that advances the layout; what follows is placed at absolute coordinates
  // computed from origin.
  ImGui::Dummy(ImVec2(width, 44));

  painter->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y1), to_imu32(p.sunken));
  painter->AddLine(ImVec2(x0, y1 - 0.5f), ImVec2(x1, y1 - 0.5f), to_imu32(p.line));

  // Logo, brand, divider, subtitle.
  float text_x = x0 + 16;
  if (logo) {
    painter->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(logo->id())),
                      ImVec2(x0 + 16, cy - 13), ImVec2(x0 + 42, cy + 13));
    text_x = x0 + 52;
  }
  const float brand_right =
      paint_left_centred(painter, text_x, cy, text_galley("TARNWICK", heading_font(15), p.text));
  const float line_x = brand_right + 18;
  painter->AddLine(ImVec2(line_x, y0), ImVec2(line_x, y1), to_imu32(p.line));
  const float subtitle_right = paint_left_centred(
      painter, line_x + 18, cy, text_galley(subtitle, mono_font(10.5f), p.muted_text));

  std::optional<float> feedback_width;
  const FontRef label_font = mono_font(10);
  // Measured with the same text and font that paint the label further down, or the button would
  // not match its content. Without an address the width stays empty and the layout leaves the
  // button out.
  if (extras.feedback_url) feedback_width = text_galley(tr("Feedback"), label_font, p.text).size.x;
  const TitleBarLayout layout =
      title_bar_layout(x0, x1, y0, y1, subtitle_right, feedback_width, extras.news_shown);

  // The window buttons.
  if (window_button(layout.close, "kvx_close", Icon::Close, true) && window.close) window.close();
  // The button call stands first in the condition, so the button is drawn and sensed even when its
  // callback is empty.
  if (window_button(layout.maximize, "kvx_max", window.maximized ? Icon::Restore : Icon::Maximize,
                    false) &&
      window.toggle_maximized)
    window.toggle_maximized();
  if (window_button(layout.minimize, "kvx_min", Icon::Minimize, false) && window.minimize)
    window.minimize();
  const bool settings = window_button(layout.settings, "kvx_settings", Icon::Settings, false);
  painter->AddLine(ImVec2(layout.divider_x, y0), ImVec2(layout.divider_x, y1), to_imu32(p.line));

  if (layout.feedback) {
    const PlacedRect& rect = *layout.feedback;
    Response r = placed_area(rect, placed_id("kvx_feedback"));
    if (r.hovered) {
      ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      painter->AddRectFilled(rect.min, rect.max, to_imu32(p.hover), 13);
    }
    painter->AddRect(rect.min, rect.max, to_imu32(r.hovered ? p.muted_text : p.strong_line), 13, 0,
                     1);
    const Color c = r.hovered ? p.text : p.body_text;
    const float icon_cx = rect.min.x + 17;
    paint_icon(painter, ImVec2(icon_cx - 8, cy - 8), ImVec2(icon_cx + 8, cy + 8), Icon::Feedback,
               c);
    paint_left_centred(painter, icon_cx + 8 + 6, cy, text_galley(tr("Feedback"), label_font, c));
    tooltip(r, fmt::format("{}\n{}", tr("Report a bug or suggest a feature"),
                           extras.feedback_url.value_or("")));
    // The click flags are only ever set here, so the caller has to clear them once it has handled
    // a click.
    if (r.clicked) extras.feedback_clicked = true;
  }

  if (layout.news) {
    const PlacedRect& rect = *layout.news;
    Response r = placed_area(rect, placed_id("kvx_news"));
    if (r.hovered) {
      ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      painter->AddRectFilled(rect.min, rect.max, to_imu32(p.hover), 14);
      painter->AddRect(rect.min, rect.max, to_imu32(p.strong_line), 14, 0, 1);
    }
    const Color c = (r.hovered || extras.unread_news > 0) ? p.text : p.body_text;
    const ImVec2 center = rect.center();
    paint_icon(painter, ImVec2(center.x - 8.5f, center.y - 8.5f),
               ImVec2(center.x + 8.5f, center.y + 8.5f), Icon::Bell, c);
    if (extras.unread_news > 0) {
      const ImVec2 badge(center.x + 8, center.y - 7);
      painter->AddCircleFilled(badge, 7.5f, to_imu32(ERROR), 20);
      const std::string count = news_badge_text(extras.unread_news);
      const FontRef f = heading_font(9);
      // The huge maximum width and the wrap width of 0 measure the count as one unbroken row,
      // whose half size then centres it on the badge.
      const ImVec2 size = f.font->CalcTextSizeA(f.size, 1e9f, 0, count.c_str());
      painter->AddText(f.font, f.size, ImVec2(badge.x - size.x / 2, badge.y - size.y / 2),
                       to_imu32(WHITE), count.c_str());
    }
    tooltip(r, news_tooltip(extras.unread_news));
    if (r.clicked) extras.news_clicked = true;
  }

  // The drag area comes last so that the buttons above keep their own
  // clicks: ImGui gives the pointer to the first item that claims it.
  const ImGuiID drag_id = placed_id("kvx_title_drag");
  const ImRect bar(ImVec2(x0, y0), ImVec2(x1, y1));
  if (ImGui::ItemAdd(bar, drag_id)) {
    bool hovered = false, held = false;
    ImGui::ButtonBehavior(bar, drag_id, &hovered, &held,
                          ImGuiButtonFlags_PressedOnClick | ImGuiButtonFlags_PressedOnDoubleClick);
    // The double click is tested before the drag, and giving up the active id makes held false in
    // the following frames. Otherwise moving the pointer during the second press would also start
    // a window move.
    if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
      if (window.toggle_maximized) window.toggle_maximized();
      ImGui::ClearActiveID();
    } else if (held && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
      // The window manager follows the pointer from here on; the bar lets go
      // so that the move starts once.
      ImGui::ClearActiveID();
      if (window.begin_move) window.begin_move();
    }
  }
  return settings;
}

}  // namespace kvx
