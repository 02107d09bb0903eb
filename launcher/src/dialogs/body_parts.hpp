// Small drawing pieces shared by the settings, news, sets, gallery and
// document dialogs: coloured labels in a given font, the dialogs' hint line,
// a scroll area that grows with its content up to a limit, a text field on a
// std::string, a link-like text and a spinner in a chosen colour. They draw
// at the cursor of the current ImGui window, UI thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "ui/src/fonts.hpp"
#include "ui/src/theme.hpp"
#include "ui/src/widgets.hpp"

namespace kvx::dialog_parts {

// `value` limited to lo…hi.
float clamp_to(float value, float lo, float hi);

// The colour of a light / dark pair for the look in use.
Color by_mode(Color light, Color dark);

// A label in `font` and `color`; wraps at the body's right edge when
// `wrap`.
void label(std::string_view text, FontRef font, Color color, bool wrap = false);
// A label that wraps at `wrap_x` (window-local x), each row on whole
// pixels. With `max_rows` above 0 it shows at most that many rows, the last
// one ending in an ellipsis when text was left out; true when it was.
bool wrapped_label(std::string_view text, FontRef font, Color color, float wrap_x,
                   int max_rows = 0);
// A label that wraps at the body's right edge (or at `wrap_x`, window-local,
// when above 0) and shows at most `max_rows` rows; when text was left out
// the last row ends in an ellipsis and the whole text shows as a tooltip
// while the label is hovered. True when cut.
bool clipped_label(std::string_view text, FontRef font, Color color, int max_rows,
                   float wrap_x = 0);
// A label of the same look, horizontally centred in the available width.
void centered_label(std::string_view text, FontRef font, Color color);

// The width of a one-line text in `font`.
float text_width(std::string_view text, FontRef font);

// The dialogs' hint line: size 12, wrapping, in the faint text colour.
void hint_label(std::string_view text);

// Reserves the content width of a dialog body: the body is exactly `width`
// wide and wraps its texts there, from the frame in which it opens on.
void fix_content_width(float width);

// The room from the cursor to the body's right edge as fix_content_width set
// it in this frame; the window's own room where it was not called.
float body_room();

// A row of items that wraps where the body is too narrow for it: each item
// goes beside the one before when it fits before the right edge that
// body_room() gives where the row starts, else at the start of a new line.
class WrapRow {
 public:
  explicit WrapRow(float gap = 8);
  // Places the cursor for the next item, `width` wide.
  void next(float width);

 private:
  float gap_ = 8;
  float right_ = 0;  // screen x
  bool first_ = true;
};

// A vertical scroll area `width` wide whose height follows its content up to
// `max_height`, already in the frame in which it first shows.
void bounded_scroll_area(const char* id, float width, float max_height,
                         const std::function<void()>& body);

// A single-line text field on `text`, `width` wide; a password field hides
// its characters. True when the text changed.
bool text_field(const char* id, std::string& text, float width, std::string_view hint = {},
                bool password = false, std::optional<Color> text_color = std::nullopt);

// A text that reacts like a link: underlined while hovered, pointing-hand
// cursor. True when clicked.
bool link_text(const char* id, std::string_view text, FontRef font, Color color);

// A turning arc in `color` in a `size` square at the cursor.
void spinner_in(float size, Color color);
// The same painted centred on `center` without taking layout space.
void paint_spinner(ImDrawList* painter, ImVec2 center, float size, Color color);

}  // namespace kvx::dialog_parts
