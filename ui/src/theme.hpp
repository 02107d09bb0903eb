// The look shared by every screen: the light/dark switch, the palette of each
// mode, the fixed signal colours, small colour functions and the ImGui style
// the program draws with. Drawing code reads `palette()` and `is_light_mode()`
// at the moment it draws, so a change of mode shows on the next frame without
// any other bookkeeping. UI thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include <imgui.h>

namespace kvx {

// An 8-bit sRGB colour with alpha in premultiplied form: "a colour at N %"
// multiplies every channel, alpha included. ImGui draws with straight alpha,
// so colours go through to_imu32 / to_imvec4 on their way to a draw list.
struct Color {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Color&) const = default;
};

// An opaque colour from 0xRRGGBB.
constexpr Color rgb(std::uint32_t hex) {
  return Color{static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8),
               static_cast<std::uint8_t>(hex), 255};
}

inline constexpr Color ACCENT = rgb(0x2F7DF6);
inline constexpr Color SUCCESS = rgb(0x2ECC71);
inline constexpr Color ERROR = rgb(0xEF4444);
inline constexpr Color WARNING = rgb(0xF5A524);
inline constexpr Color LINK = rgb(0x2AB0F8);
inline constexpr Color WHITE = rgb(0xFFFFFF);
inline constexpr Color BLACK = rgb(0x000000);
inline constexpr Color TRANSPARENT = Color{0, 0, 0, 0};

// The colours of one mode, named by role.
struct Palette {
  Color background;   // window and panel background
  Color sunken;       // text fields, recessed areas
  Color surface;      // cards, dialogs, toasts, windows
  Color hover;        // fill under the pointer
  Color line;         // dividers, disabled borders
  Color strong_line;  // borders of controls and frames
  Color text;         // headings, button labels
  Color body_text;    // running text
  Color muted_text;   // secondary text, hovered borders
  Color faint_text;   // captions, disabled labels
};

const Palette& dark_palette();
const Palette& light_palette();

// Whether the light look is active; false (dark) at start.
bool is_light_mode();
// The palette of the current mode.
const Palette& palette();
// Switches the mode and rebuilds the current context's style for it.
void set_light_mode(bool light);
// Rebuilds the current context's style for the current mode.
void apply_styles();
// Overwrites `style` with the program's look for the current mode: ImGui's
// stock dark or light look, then the palette's colours, radii and spacing.
// Sizes are in points (the window works in point coordinates, see fonts.hpp).
void build_style(ImGuiStyle& style);

// The colour at `percent` % (every channel, alpha included, rounded).
Color at_percent(Color c, double percent);
// An opaque colour from "#RRGGBB" (any number of leading '#'); ACCENT for
// anything else.
Color parse_hex_color(std::string_view text);
// The opaque colour between a (t = 0) and b (t = 1); t is clamped.
Color mix_color(Color a, Color b, float t);
// `c` in dark mode; darkened for legibility on light backgrounds in light
// mode.
Color adapt_for_light(Color c);

// Straight-alpha forms for ImGui.
ImU32 to_imu32(Color c);
ImVec4 to_imvec4(Color c);

// Soft shadows under floating frames. ImGui draws none of its own, so the
// code that draws a window, popup or toast frame paints one first with
// paint_shadow (on a draw list behind the frame).
struct Shadow {
  ImVec2 offset{};
  float blur = 0;
  float spread = 0;
  Color color{};
};
// Under windows and dialogs: offset (0, 10), blur 30, black 150 (dark) or 40
// (light).
Shadow window_shadow();
// Under menus and popups: offset (0, 6), blur 18, black 130 (dark) or 30
// (light).
Shadow popup_shadow();
// Paints `shadow` for a frame with the corners min/max and corner radius
// `rounding`: the blur as layers of rounded rectangles fading outwards.
void paint_shadow(ImDrawList* painter, ImVec2 min, ImVec2 max, float rounding,
                  const Shadow& shadow);

// Spacing of menus, which ImGui shares with windows: menu code pushes
// ImGuiStyleVar_WindowPadding with this and ImGuiStyleVar_PopupRounding is
// already kMenuRounding.
inline constexpr float kMenuMargin = 6;
inline constexpr float kMenuRounding = 6;
// The smallest interactive widget (the program's own widgets are larger).
inline constexpr float kMinInteractWidth = 32;
inline constexpr float kMinInteractHeight = 28;

}  // namespace kvx
