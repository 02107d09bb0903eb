/*
 * Provides building blocks shared by the app views: centred notices and a loading indicator,
 * document rows, category chips and background-rendered markdown. Most of them submit an ImGui
 * item to reserve space or sense the pointer and then paint over it through the window's draw
 * list, which does not move the cursor. Chips run inside the scrolling child window of
 * category_strip; category_chips collects the click there and lets category_after_click turn it
 * into the new filter. Style and id pushes are balanced within each function.
 */
#include "launcher/src/views/view_widgets.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/src/text_case.hpp"
#include "core/src/texts.hpp"
#include "launcher/src/views/view_paint.hpp"
#include "ui/src/fonts.hpp"
#include "ui/src/widgets.hpp"

namespace kvx {

using view::line_galley;
using view::round_32;

namespace {

// Centres the next item of `width` in the window's content region.
void centre_next(float width) {
  float avail = ImGui::GetContentRegionAvail().x;
  // An item wider than the region starts at the left edge instead of being shifted out of it.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail - width) / 2));
}

// Paints a galley centred in the content width at the cursor and allocates
// its height.
void centred_galley(const Galley& g) {
  ImVec2 at = ImGui::GetCursorScreenPos();
  float avail = ImGui::GetContentRegionAvail().x;
  ImDrawList* painter = ImGui::GetWindowDrawList();
  float y = at.y;
  // Each row is measured and painted as a galley of its own, so a short last row is centred too
  // rather than aligned with the widest one.
  for (const std::string& row : g.rows) {
    float w = row_width(row, g.font, g.letter_spacing);
    Galley one = g;
    one.rows = {row};
    paint_galley(painter, ImVec2(at.x + std::max(0.0f, (avail - w) / 2), y), one);
    y += g.font.size;
  }
  // The painting above reserved nothing; this item does, and it is at least 1 by 1 point even for
  // a galley without rows.
  ImGui::Dummy(ImVec2(std::max(1.0f, avail), std::max(1.0f, y - at.y)));
}

void vertical_space(float points) {
  if (points > 0) ImGui::Dummy(ImVec2(1, points));
}

}  // namespace

bool notice_block(Icon icon, Color icon_color, std::string_view title, std::string_view text,
                  std::optional<std::string_view> button_text) {
  const Palette& p = palette();
  ImGuiStyle& style = ImGui::GetStyle();
  // The block's own gaps replace ImGui's item spacing.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(style.ItemSpacing.x, 0));
  // Read before anything is submitted, since the top gap is a share of the full remaining height:
  // 500 points give 150, while 50 would give 15 and are raised to 20.
  float avail_h = ImGui::GetContentRegionAvail().y;
  vertical_space(std::max(20.0f, round_32(std::max(0.0f, avail_h) * 0.30f)));

  centre_next(44);
  ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(44, 44));
  paint_icon(ImGui::GetWindowDrawList(), at, ImVec2(at.x + 44, at.y + 44), icon, icon_color);

  vertical_space(10);
  centred_galley(line_galley(title, heading_font(18), p.text));
  vertical_space(4);
  // Long text wraps at 520 points at most, or at the region's width when that is narrower.
  float wrap = std::min(520.0f, std::max(1.0f, ImGui::GetContentRegionAvail().x));
  centred_galley(clamped_galley(text, body_font(13), p.muted_text, wrap, 1000));

  bool clicked = false;
  if (button_text) {
    vertical_space(14);
    centre_next(button_size(*button_text).x);
    clicked = button(*button_text, ButtonStyle::plain(), true).clicked;
  }
  ImGui::PopStyleVar();
  return clicked;
}

std::string link_host(std::string_view address) {
  while (address.starts_with("https://")) address.remove_prefix(8);
  while (address.starts_with("http://")) address.remove_prefix(7);
  // Without a slash find returns npos and substr keeps the entire rest; a port before the first
  // slash stays in the result.
  return std::string(address.substr(0, address.find('/')));
}

std::string document_tag(const AppDoc& doc) {
  std::string tag = "?";
  // The tag stays "?" when the document has both a file and an address, has neither, or has a file
  // whose name gives no known kind.
  if (doc.file && !doc.url) {
    if (auto kind = document_kind_of(doc.file->name)) {
      switch (*kind) {
        case DocKind::Pdf:
          tag = "PDF";
          break;
        case DocKind::Markdown:
          tag = "MD";
          break;
        case DocKind::Text:
          tag = "TXT";
          break;
        case DocKind::Link:
          tag = "LINK";
          break;
      }
    }
  } else if (!doc.file && doc.url) {
    tag = "LINK";
  }
  // The language is appended to the "?" tag as well; a PDF with language "en" becomes "PDF · EN".
  if (!doc.language.empty()) tag = fill_placeholders("{} · {}", tag, unicode_upper(doc.language));
  return tag;
}

bool document_row(const AppDoc& doc) {
  const Palette& p = palette();
  ImVec2 min = ImGui::GetCursorScreenPos();
  // The lower bound lets a row in a very narrow region extend beyond it instead of squeezing icon,
  // title and tag together.
  ImVec2 size(std::max(ImGui::GetContentRegionAvail().x, 240.0f), kDocumentRowHeight);
  ImVec2 max(min.x + size.x, min.y + size.y);
  ImGui::PushID("doc");
  // The document's id enters the ImGui id because the button is named "##row" in every row;
  // without it the rows would share one id and their clicks would collide.
  ImGui::PushID(doc.id.data(), doc.id.data() + doc.id.size());
  bool clicked = ImGui::InvisibleButton("##row", size);
  bool hovered = ImGui::IsItemHovered();
  ImGui::PopID();
  ImGui::PopID();

  ImDrawList* painter = ImGui::GetWindowDrawList();
  if (hovered) {
    painter->AddRectFilled(min, max, to_imu32(p.hover), 4);
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  float cy = (min.y + max.y) / 2;
  ImVec2 icon_min(min.x + 18 - 8, cy - 8), icon_max(min.x + 18 + 8, cy + 8);
  paint_icon(painter, icon_min, icon_max, doc.url ? Icon::ExternalLink : Icon::Document,
             p.muted_text);

  Galley tag = text_galley(document_tag(doc), mono_font(9.5f), p.faint_text);
  // The tag is measured first because the title gets what is left. In a row 400 wide starting at
  // 0, a tag of 40 starts at 350, and the title is clamped to 350 - 26 - 20 = 304, so it runs from
  // 36 to at most 340, 10 points before the tag.
  float tag_left = max.x - 10 - tag.size.x;
  paint_galley(painter, ImVec2(tag_left, cy - tag.size.y / 2), tag);

  float title_width = std::max(tag_left - icon_max.x - 20, 60.0f);
  Galley title = clamped_galley(doc.title, body_font(13.5f), p.text, title_width, 1);
  paint_galley(painter, ImVec2(min.x + 36, cy - title.size.y / 2), title);
  return clicked;
}

void loading_apps_indicator() {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
  vertical_space(round_32(std::max(0.0f, ImGui::GetContentRegionAvail().y) * 0.38f));
  centre_next(28);
  spinner(28);
  vertical_space(10);
  centred_galley(
      line_galley(tr("Loading apps…"), text_style(TextStyle::Body), palette().muted_text));
  ImGui::PopStyleVar();
}

void category_strip(ImVec2 min, ImVec2 max, const std::function<void()>& content) {
  constexpr float kChipHeight = 26;
  // BeginChild reads a size of 0 as "use the remaining space" and a negative one as an offset from
  // it, so a collapsed rectangle is raised to 1 point.
  ImVec2 size(std::max(1.0f, max.x - min.x), std::max(1.0f, max.y - min.y));
  // Puts the layout cursor back when the function returns, after EndChild has moved it.
  view::CursorKeeper keep;
  ImGui::SetCursorScreenPos(min);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 3);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 0));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
  if (ImGui::BeginChild(
          "kvx-categories", size, false,
          ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoScrollWithMouse)) {
    // The row has no vertical extent to scroll: the wheel moves it sideways.
    if (ImGui::IsWindowHovered()) {
      float wheel = ImGui::GetIO().MouseWheel + ImGui::GetIO().MouseWheelH;
      // Each wheel unit scrolls 40 points; a positive value moves back towards the first chip.
      if (wheel != 0) ImGui::SetScrollX(ImGui::GetScrollX() - wheel * 40);
    }
    ImGui::SetCursorPosY(std::max(0.0f, (size.y - kChipHeight) / 2));
    content();
  }
  // ImGui requires EndChild whatever BeginChild returned, so it stands outside the condition.
  ImGui::EndChild();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
}

std::optional<std::string> category_after_click(const std::optional<std::string>& filter,
                                                const std::optional<std::string>& clicked) {
  // A click on "All" or on the category already selected clears the filter; a click on another
  // category replaces it.
  if (!clicked || filter == clicked) return std::nullopt;
  return clicked;
}

std::optional<std::optional<std::string>> category_chips(
    ImVec2 min, ImVec2 max, const std::optional<std::string>& filter,
    const std::vector<CategoryOption>& categories) {
  // Two levels of optional: the outer one is empty when no chip was clicked, the inner one when
  // the clicked chip was "All". The same holds for the return value, where an empty inner value
  // means that the filter is to be cleared.
  std::optional<std::optional<std::string>> click;
  category_strip(min, max, [&] {
    ImGui::PushID("chips");
    if (category_chip(tr("All"), !filter)) click = std::optional<std::string>{};
    for (const auto& [id, label] : categories) {
      ImGui::SameLine();
      // Category ids keep two chips with equal labels apart, as category_chip itself only adds its
      // text to the id.
      ImGui::PushID(id.data(), id.data() + id.size());
      if (category_chip(label, filter == id)) click = id;
      ImGui::PopID();
    }
    ImGui::PopID();
  });
  if (!click) return std::nullopt;
  return category_after_click(filter, *click);
}

bool category_chip(std::string_view text, bool selected) {
  const Palette& p = palette();
  // Measured before the button because its width sets the chip's size, 12 points of padding on
  // each side. The colour is provisional and is replaced once hovering is known, which does not
  // change the size.
  Galley label = line_galley(text, body_font(12.5f), p.text);
  ImVec2 min = ImGui::GetCursorScreenPos();
  ImVec2 size(label.size.x + 24, 26);
  ImVec2 max(min.x + size.x, min.y + size.y);
  ImGui::PushID(text.data(), text.data() + text.size());
  bool clicked = ImGui::InvisibleButton("##chip", size);
  bool hovered = ImGui::IsItemHovered();
  ImGui::PopID();
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);

  ImDrawList* painter = ImGui::GetWindowDrawList();
  if (selected) {
    painter->AddRectFilled(min, max, to_imu32(at_percent(ACCENT, 56.0 * 100 / 255)), 13);
    painter->AddRect(min, max, to_imu32(ACCENT), 13, 0, 1);
  } else {
    if (hovered) painter->AddRectFilled(min, max, to_imu32(p.hover), 13);
    painter->AddRect(min, max, to_imu32(p.strong_line), 13, 0, 1);
  }
  label.color = selected || hovered ? p.text : p.body_text;
  paint_galley(painter, ImVec2(min.x + 12, min.y + (26 - label.size.y) / 2), label);
  return clicked;
}

float markdown_picture_width(float width) {
  // An infinite or NaN width counts as 0 and so ends at the minimum of 200; finite widths are cut
  // to whole points, 640.7 to 640.
  return std::floor(std::max(std::isfinite(width) ? width : 0.0f, 200.0f));
}

std::optional<std::string> markdown_block(float width, MarkdownCache& cache,
                                          std::string_view text) {
  // Parsed and laid out on another thread: the text comes from the
  // repository, and its size must never hold a frame up.
  const auto shown = markdown_view_in_background(cache, markdown_key("block", text), text, width,
                                                 markdown_picture_width(width));
  // An empty outer value means the view is not ready yet: one placeholder row is shown and nothing
  // is reported to the caller. Later frames ask again with the same key, which is built from the
  // text.
  if (!shown) {
    const FontRef font = text_style(TextStyle::Body);
    const Galley label = line_galley(tr("Loading…"), font, palette().muted_text);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(label.size);
    paint_galley(ImGui::GetWindowDrawList(), at, label);
    return std::nullopt;
  }
  return *shown;
}

}  // namespace kvx
