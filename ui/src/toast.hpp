// Toasts: the short notices in the bottom-right corner above the footer.
// Any UI code pushes one; the window draws the stack once per frame after
// everything else. A toast leaves by itself after 7 s (14 s for errors), at
// once when clicked, or when a sixth one pushes it out. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/src/theme.hpp"

namespace kvx {

enum class ToastKind : std::uint8_t { Info, Success, Error };

struct Toast {
  std::string title;  // shown in capitals
  std::string text;   // empty for a title-only toast
  std::uint64_t id = 0;
  double created = 0;  // the frame clock as show_toasts last saw it
  ToastKind kind = ToastKind::Info;
};

struct Toasts {
  std::vector<Toast> toasts;  // oldest first, at most kMaxToasts
  std::uint64_t next_id = 0;  // the last id given
  double now = 0;             // the frame clock at the last show_toasts
};

inline constexpr size_t kMaxToasts = 5;
// While toasts are shown the window repaints this often, so that they leave
// on time without any input.
inline constexpr double kToastRepaintInterval = 0.5;

// The stripe and title colour, and how long a toast of the kind stays.
Color toast_color(ToastKind kind);
double toast_lifetime(ToastKind kind);

// Titles and texts are given translated and filled in.
void push_toast(Toasts& toasts, ToastKind kind, std::string title, std::string text);
// Removes every toast whose title and text both equal the given ones.
void remove_toasts_with_text(Toasts& toasts, std::string_view title, std::string_view text);
// Sets the clock and removes the toasts whose lifetime has passed.
void expire_toasts(Toasts& toasts, double now);

// Once per frame, after everything else: expires toasts at `now` (the
// shell's frame time in seconds), draws the stack with its bottom-right
// corner 16 points from the display's right edge and 12 points above
// `bottom_offset`, and removes a clicked toast. While toasts are shown it
// asks for a repaint in kToastRepaintInterval (ui_repaint_after). Returns
// whether anything was drawn.
bool show_toasts(Toasts& toasts, float bottom_offset, double now);

// The outer height of one toast's frame (title row, text wrapped at the
// column width, margins and border).
float toast_height(const Toast& toast);

}  // namespace kvx
