// Small widgets that the app list, its navigation row and the dialogs share:
// the centred notice shown instead of apps, the host part of an address, a
// document's clickable row, the waiting indicator of the first catalog, the
// horizontally scrolling strip of category chips, and the Markdown view of
// news posts. Each draws into the current ImGui window at its cursor (or at
// the rectangle it is given), once per frame on the UI thread, and keeps no
// state of its own between frames.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>

#include "core/src/catalog.hpp"
#include "ui/src/icons.hpp"
#include "ui/src/markdown.hpp"
#include "ui/src/theme.hpp"

namespace kvx {

// The notice the app list shows in place of apps: icon, title, text and an
// optional button, each centred, starting 30 % down the available height.
// True in the frame the button was clicked; always false without one.
bool notice_block(Icon icon, Color icon_color, std::string_view title, std::string_view text,
                  std::optional<std::string_view> button_text = std::nullopt);

// The host part of an address for notices: leading "https://" and then
// "http://" prefixes removed (each as often as it repeats), then the text up
// to the first '/'.
std::string link_host(std::string_view address);

// The tag of a document row: "PDF", "MD", "TXT", "LINK" or "?", followed by
// " · " and the language in capitals when the document names one.
std::string document_tag(const AppDoc& doc);

// One document as a clickable row, kDocumentRowHeight high and at least 240
// wide: icon, title cut to one row, and the tag at the right. True when
// clicked.
inline constexpr float kDocumentRowHeight = 32;
bool document_row(const AppDoc& doc);

// A spinner and "Loading apps…", centred, 38 % down the available height.
void loading_apps_indicator();

// A category the navigation offers: (id, label).
using CategoryOption = std::pair<std::string, std::string>;

// A horizontally scrolling area "kvx-categories" over min..max whose
// content (drawn by `content`) is one row, vertically centred: the content
// starts at the row's left edge with the cursor at the row's top, and items
// keep to one line with 6 points between them.
void category_strip(ImVec2 min, ImVec2 max, const std::function<void()>& content);

// The chips of the category filter in a category_strip over min..max: "All"
// and one chip per category. A click on "All" or on the selected chip
// empties the filter; a click on another chip selects its id. The filter
// after a click in this frame; none without one.
std::optional<std::optional<std::string>> category_chips(
    ImVec2 min, ImVec2 max, const std::optional<std::string>& filter,
    const std::vector<CategoryOption>& categories);

// What a click on a chip makes of the filter (none: "All" was clicked).
std::optional<std::string> category_after_click(const std::optional<std::string>& filter,
                                                const std::optional<std::string>& clicked);

// One chip at the cursor: text width + 24 by 26, fully rounded. True when
// clicked.
bool category_chip(std::string_view text, bool selected);

// A Markdown text at the cursor, `width` wide, its pictures at most
// max(width, 200) whole points wide, parsed and laid out on another thread
// ("Loading…" until its first layout is ready). The result is the address
// of a link clicked in this frame.
std::optional<std::string> markdown_block(float width, MarkdownCache& cache, std::string_view text);
// That picture width.
float markdown_picture_width(float width);

}  // namespace kvx
