// The frame around the window's one open dialog: the modal area over the
// dimmed window, the dispatcher that draws the body of the open kind, the
// frame's dialog step (what becomes of the dialog after it was drawn), and
// the pieces every body shares: the title row, the footer row of buttons,
// the name to show for an app id, the width of a body and the command line
// with its copy button.
//
// UI thread, inside a frame.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "launcher/src/controller/actions.hpp"
#include "launcher/src/controller/derived.hpp"
#include "launcher/src/controller/launcher_app.hpp"
#include "ui/src/widgets.hpp"

namespace kvx {

// What the modal area reports for one frame.
struct ModalResponse {
  ImVec2 min{}, max{};            // the dialog's frame on the screen
  bool backdrop_clicked = false;  // a primary click landed on the dimmed backdrop
  bool any_popup_open = false;    // a popup of the dialog (a combo box, a menu) is open
  // The modal asks to be closed: the backdrop was clicked, or Escape was
  // pressed with no popup open.
  bool should_close = false;
};

// Draws the open dialog for one frame as a modal: the whole window covered
// with black at alpha 170, the dialog's frame centred above it, the body
// drawn by draw_dialog, whose answer goes to `keep_open`.
ModalResponse show_dialog_area(Dialog& dialog, const LauncherApp& app, ViewCache& cache,
                               std::vector<UiAction>& actions, bool& keep_open);

// Draws the body of the open kind; true while the dialog stays open. The
// body reads the window's state, edits only the dialog's own state, fills
// in the view cache and pushes everything else into `actions`.
bool draw_dialog(const LauncherApp& app, ViewCache& cache, Dialog& dialog,
                 std::vector<UiAction>& actions);

// The frame's dialog step: takes the dialog out of its slot and draws it,
// then closes it on Escape, on a click on the backdrop when a dialog was
// drawn in the frame before too, or when its body closed it; keeps it
// otherwise, unless its body opened another one, which wins. Closing a
// Gallery brings back the dialog it replaced; closing a Document that came
// from an app pushes the action that reopens that app's dialog. `frame` is
// this frame's number (1 for the first frame). True when a dialog closed.
// The step moves the dialog out of the window and back; the body in between
// sees the window as const.
bool dialog_step(LauncherApp& app, uint64_t frame, std::vector<UiAction>& actions);

// ---- Shared pieces of the bodies --------------------------------------------

// Makes the body exactly `width` wide; wrapping texts stop at its right edge.
void set_dialog_width(float width);

// The most rows a header text (a title, a subtitle, an app's name or
// summary) takes: a longer one is cut so the body and the footer keep their
// room in the window.
inline constexpr int kHeaderRows = 3;

// A header text in `font` and `color` that wraps at the body's right edge
// and is cut after kHeaderRows rows with an ellipsis, the whole text then
// shown as a tooltip.
void header_label(std::string_view text, FontRef font, Color color);

// The title in the heading family at 19 and, when given, a subtitle at 13
// in the muted colour; both wrap as header texts. Then 10 points of space.
void dialog_title(std::string_view title, std::optional<std::string_view> subtitle = std::nullopt);

// The buttons of a footer row, placed from its right edge to the left in
// the order they are added, 8 points apart.
class DialogFooter {
 public:
  DialogFooter(ImVec2 min, float right) : top_(min.y), left_(min.x), right_(right) {}
  // A text button of the toolkit; the label is shown as given.
  Response button(std::string_view label, const ButtonStyle& style, bool enabled = true);

 private:
  float top_ = 0, left_ = 0, right_ = 0;
};
// 14 points of space, then a row as wide as the body and 32 high holding
// the buttons that `buttons` adds.
void dialog_footer(const std::function<void(DialogFooter&)>& buttons);
// A footer with "Close" alone; false once it was clicked.
bool close_footer();

// The name to show for an app id: the catalog entry's name (apps, packages,
// Android, Play, upcoming; an empty name as it is), else the installed
// record's name, else the id.
std::string app_display_name(const LauncherApp& app, std::string_view app_id);

// One shell command in the monospace font with a copy button at the row's
// right edge; a click on it puts the command on the clipboard and sets
// `copied`. `key` tells the copy buttons of one dialog apart. The row is
// `width` wide, or as wide as the room left when that is 0.
void command_row(std::string_view command, std::string_view key, bool& copied, float width = 0.0f);

// The height left at the cursor for a body above a footer row before the
// dialog's frame would reach past the window's bottom edge.
float dialog_room_above_footer();

// A vertical scroll area as wide as the rest of the body whose height
// follows its content up to `max_height`, and never more than the room left
// above the footer.
void dialog_scroll_area(const char* id, float max_height, const std::function<void()>& body);

// A label in `font` and `color` that wraps at the body's right edge.
void wrapped_label(std::string_view text, FontRef font, Color color);

// The colour of a light / dark pair for the look in use.
Color light_dark(Color light, Color dark);

// Red error texts: #AC3131 in the light look, #EF4444 in the dark one.
Color error_text_color();

}  // namespace kvx
