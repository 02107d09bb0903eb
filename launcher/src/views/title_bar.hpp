// The window's own title bar. The window has no system frame, so the top
// panel "kvx_title" draws one: a drag area that moves the window (a double
// click maximises or restores it), the logo, brand and subtitle, the four
// window buttons (Settings, Minimize, Maximize/Restore, Close) and, while
// room is left, the Feedback and News buttons.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "launcher/src/views/placed_buttons.hpp"
#include "ui/src/textures.hpp"

namespace kvx {

// The window commands the bar gives the window shell.
struct WindowCommands {
  std::function<void()> close{};
  std::function<void()> begin_move{};
  std::function<void()> minimize{};
  std::function<void()> toggle_maximized{};  // maximise, or restore when maximised
  bool maximized = false;
};

// What the panel gives the bar, and the bar's clicks written back.
struct TitleBarExtras {
  std::optional<std::string> feedback_url{};
  bool feedback_clicked = false;
  bool news_shown = false;
  size_t unread_news = 0;
  bool news_clicked = false;
};

// Where the bar's buttons go in a bar from x0 to x1 (y0 to y1). The
// feedback label's width is given when a feedback address is; the news
// button only when news are shown. A button that does not fit is absent.
struct TitleBarLayout {
  PlacedRect close{}, maximize{}, minimize{}, settings{};
  float divider_x = 0;  // the line left of the window buttons
  float right_limit = 0;
  std::optional<PlacedRect> feedback{};
  std::optional<PlacedRect> news{};
  friend bool operator==(const TitleBarLayout&, const TitleBarLayout&) = default;
};
TitleBarLayout title_bar_layout(float x0, float x1, float y0, float y1, float subtitle_right,
                                std::optional<float> feedback_label_width, bool news_shown);

// The unread count on the News badge: the digit, or "9+" from 10 on.
std::string news_badge_text(size_t unread);
// "News ({} new)" with the count, or "News" when nothing is unread.
std::string news_tooltip(size_t unread);

// Draws the bar across the current window's top 44 points; whether Settings
// was clicked this frame.
bool draw_title_bar(WindowCommands& window, const std::optional<TextureHandle>& logo,
                    std::string_view subtitle, TitleBarExtras& extras);

}  // namespace kvx
