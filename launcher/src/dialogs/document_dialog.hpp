// The document dialog: a Markdown or plain-text document of an app, opened by
// the window once the file has arrived. Markdown goes through the window's
// Markdown viewer; plain text is shown in the monospace font, wrapped, and
// only the rows in view are drawn, so a long text costs nothing per frame.
// "Copy text" copies the source text.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>

#include "launcher/src/controller/dialog_state.hpp"

namespace kvx {

struct UiAction;
struct ViewCache;

// The dialog's width for a window width: width − 140 within 420 … 860.
float document_width(float window_width);
// The scroll area's height limit: height − 260 within 200 … 640.
float document_height(float window_height);

// A text's rows when at most `columns` characters fit on a row: split at
// line breaks, long lines broken after the last blank that fits, else after
// `columns` characters; a "\r" before a line break is left out. (offset,
// length) pairs into `text`.
std::vector<std::pair<size_t, size_t>> wrap_rows(std::string_view text, size_t columns);

// One frame of the dialog; false once "Close" was clicked. "Copy text" puts
// the whole text on the clipboard and keeps the dialog open; a click on a
// link of a Markdown text pushes OpenUrl.
bool document_dialog(ViewCache& cache, DocumentDialog& document, std::vector<UiAction>& actions);

}  // namespace kvx
