// The program's own controls, drawn on ImGui's draw lists and laid out with
// its cursor instead of ImGui's stock buttons: a text button with five looks,
// a square icon button, pills, captions, dividers, clamped texts, app tiles,
// a spinner and the window's outline. Colours come from palette() and
// is_light_mode() at the moment of drawing. UI thread, inside a frame.
//
// "painter" functions draw on the given draw list and allocate no space;
// the others allocate their size at ImGui's cursor in the current window and
// return what the pointer did there.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "ui/src/fonts.hpp"
#include "ui/src/icons.hpp"
#include "ui/src/textures.hpp"
#include "ui/src/theme.hpp"

namespace kvx {

// What the pointer did on an allocated widget this frame.
struct Response {
  ImVec2 min{}, max{};
  bool hovered = false;  // the pointer is over it (and no other widget holds it)
  bool clicked = false;  // released over it after a press on it
  bool pressed = false;  // a pointer button is held down on it
};

// ---- Laid-out text --------------------------------------------------------

// A block of rows laid out in one font, ready to paint.
struct Galley {
  std::vector<std::string> rows;
  FontRef font;
  float letter_spacing = 0;  // extra space between characters
  Color color{};
  ImVec2 size{};
};

// The text in capitals, one row, with letter spacing 0.12 × the font size:
// the look of button labels, pills, captions and toast titles.
Galley text_galley(std::string_view text, FontRef font, Color color);
// The text in capitals as text_galley writes it, upper-cased once for as
// long as the text keeps being drawn. Valid until the next call.
const std::string& upper_cased(std::string_view text);
// The text as given, wrapped at `width` at word boundaries, at most
// `max_rows` rows; text that does not fit ends in "…" on the last row.
Galley clamped_galley(std::string_view text, FontRef font, Color color, float width,
                      int max_rows = 1);
// Paints the galley with its top-left corner at `pos`.
void paint_galley(ImDrawList* painter, ImVec2 pos, const Galley& galley);
// The width of one row of the galley's font and spacing.
float row_width(std::string_view row, FontRef font, float letter_spacing);

enum class Align { Start, Center, End };
// Lays the text out with text_galley and paints it with its anchor point at
// (x, y); returns the painted rectangle as min/max.
struct TextRect {
  ImVec2 min{}, max{};
};
TextRect paint_text(ImDrawList* painter, float x, float y, Align h, Align v, std::string_view text,
                    FontRef font, Color color);

// ---- Buttons --------------------------------------------------------------

enum class ButtonKind { Plain, Solid, Tinted, Danger, DangerSolid };
struct ButtonStyle {
  ButtonKind kind = ButtonKind::Plain;
  Color color{};  // Solid and Tinted only
  static ButtonStyle plain() { return {ButtonKind::Plain, {}}; }
  static ButtonStyle solid(Color c) { return {ButtonKind::Solid, c}; }
  static ButtonStyle tinted(Color c) { return {ButtonKind::Tinted, c}; }
  static ButtonStyle danger() { return {ButtonKind::Danger, {}}; }
  static ButtonStyle danger_solid() { return {ButtonKind::DangerSolid, {}}; }
};

// The colours of a button in one state; no fill or border when absent.
struct ButtonLook {
  std::optional<Color> fill;
  std::optional<Color> border;
  Color label{};
};
ButtonLook button_look(const ButtonStyle& style, bool enabled, bool hovered, bool pressed);

// The font of button labels.
FontRef button_label_font();
// Width: label width + 32, at least 84; height 32.
ImVec2 button_size(std::string_view label);

// A text button at the cursor. Its ImGui id is the label (push an id when
// the same label appears twice in a window). A disabled button only reports
// hovering.
Response button(std::string_view label, const ButtonStyle& style, bool enabled = true);
void paint_button(ImDrawList* painter, ImVec2 min, ImVec2 max, std::string_view label,
                  const ButtonStyle& style, bool enabled, bool hovered, bool pressed);

// A square icon button of `side` points at the cursor; its id comes from
// "icon_button" and the square's position.
Response icon_button(Icon icon, float side);

// ---- Small pieces -----------------------------------------------------------

// A small tag with its left edge at x, centred vertically on y.
TextRect pill(ImDrawList* painter, float x, float y, std::string_view text, Color color);
// A pill at the cursor (hover only).
Response pill_label(std::string_view text, Color color);
// The size pill_label takes.
ImVec2 pill_label_size(std::string_view text);
// A small capitalised heading above a group of controls.
void caption(std::string_view text);
// A horizontal line across the available width, 9 points high.
void divider();
// ACCENT arcs turning around the centre of a `size` square; keeps the
// window repainting while shown.
Response spinner(float size);
// A 1-point outline along the inside of the whole display, square corners,
// drawn over everything else.
void paint_window_border();

// An app's tile: its picture stretched over the rectangle, or without one
// its initials on a tinted square in the app's colour.
void paint_app_tile(ImDrawList* painter, ImVec2 min, ImVec2 max, std::optional<TextureId> picture,
                    std::string_view app_name, Color app_color);
// The tile's initials: the first characters of the first two words that are
// not "kvx", in capitals; else the first two characters of the name.
std::string app_initials(std::string_view name);

// ---- Repaints -------------------------------------------------------------

// Widgets that animate or expire (the spinner, the toasts) ask for the next
// frame here; the shell takes the request after each frame.
void ui_repaint_after(double seconds);
// How often a turning spinner is drawn again: smooth enough to the eye at a
// fraction of the work of every display refresh.
inline constexpr double kSpinnerRepaint = 1.0 / 30.0;
// The shortest delay asked for since the last call, then forgets it.
std::optional<double> take_ui_repaint_after();

}  // namespace kvx
